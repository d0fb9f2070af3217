// The head of an HTTP/1.x request, read as its bytes arrive and judged
// against fixed bounds before any of it is kept beyond them: a line longer
// than the line bound, a head longer than the head bound or more headers than
// allowed end the request, however the rest would have looked.
//
// Plain functions and a small scanner with no I/O, so the rules are tested
// (and fuzzed) apart from sockets.
#pragma once

#include <cstddef>
#include <string_view>

#include "http_message.h"

namespace oq::webview {

struct HeadLimits {
    std::size_t maxLineBytes = 8 * 1024;  // the request line and each header line, without CR LF
    std::size_t maxHeadBytes = 16 * 1024; // the whole head, blank line included
    std::size_t maxHeaders = 64;
};

enum class HeadState {
    incomplete,   // no blank line yet, and nothing out of bounds
    complete,     // headLength() bytes hold the head
    lineTooLong,  // the request line is longer than allowed (414)
    headTooLarge, // a header line, the whole head or the header count is past its bound (431)
};

// Follows the bytes received on one connection for one request head. The
// same growing buffer is handed in each time; each byte is looked at once.
class HeadScanner {
  public:
    explicit HeadScanner(HeadLimits limits) : limits_(limits) {}

    HeadState scan(std::string_view received);
    // The head's length, blank line included, once complete.
    std::size_t headLength() const { return end_; }

  private:
    HeadLimits limits_;
    std::size_t at_ = 0;        // next byte to look at
    std::size_t lineStart_ = 0; // where the current line began
    std::size_t lines_ = 0;     // complete lines so far (request line included)
    std::size_t end_ = 0;
    HeadState state_ = HeadState::incomplete;
};

// Parses a complete head (as HeadScanner delimited it) into `out`'s method,
// target, version and headers. False when it is not an HTTP/1.0 or 1.1
// request head: a bad request line, a header without a name or colon, a
// folded header line, control characters where none may be.
bool parseRequestHead(std::string_view head, HttpRequest& out);

} // namespace oq::webview
