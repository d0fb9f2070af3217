// Request heads as the bridge's server reads them: where the bounds fall, and
// which heads are not HTTP/1.x requests at all.
#include <gtest/gtest.h>

#include "webview/request_head.h"

namespace {

using oq::webview::HeadLimits;
using oq::webview::HeadScanner;
using oq::webview::HeadState;

// Scans `text` as it would arrive, in pieces of `piece` bytes.
HeadState scanInPieces(const std::string& text, std::size_t piece, std::size_t* length = nullptr) {
    // One scanner lives through all the calls, and each call passes the whole text received so
    // far, not just the new piece. The state must therefore come out the same however the head
    // grows.
    HeadScanner scanner(HeadLimits{});
    HeadState state = HeadState::incomplete;
    // Stops at the first state other than incomplete. A text that runs out while still incomplete
    // leaves through the break, so the caller gets incomplete and not an endless loop.
    for (std::size_t end = piece; state == HeadState::incomplete; end += piece) {
        state = scanner.scan(std::string_view(text).substr(0, std::min(end, text.size())));
        if (end >= text.size()) break;
    }
    if (length != nullptr) *length = scanner.headLength();
    return state;
}

// Gives each line its own name and adds no closing blank line; callers append that. With 15 lines
// of 1000 value bytes, X-0 to X-9 take 1007 bytes each and X-10 to X-14 take 1008, 15110 in all.
std::string headers(int count, std::size_t valueBytes) {
    std::string out;
    for (int i = 0; i < count; ++i) out += "X-" + std::to_string(i) + ": " + std::string(valueBytes, 'v') + "\r\n";
    return out;
}

TEST(RequestHead, BoundsFallWhereTheyAreSet) {
    const std::string get = "GET / HTTP/1.1\r\n";
    // A line of exactly 8 KiB, its CR LF not counted, and a byte more.
    const std::string lineAtLimit = "GET /" + std::string(8192 - 5 - 9, 'a') + " HTTP/1.1\r\n";
    // The fixed parts are 5 bytes before the letters and 9 after them, so 8178 letters make a line
    // of 8192 bytes and the 8179 here make 8193.
    const std::string lineOver = "GET /" + std::string(8192 - 5 - 8, 'a') + " HTTP/1.1\r\n";
    ASSERT_EQ(lineAtLimit.size(), 8192u + 2);
    // A head of exactly 16 KiB, its blank line included, and a byte more.
    std::string headAtLimit = get + headers(15, 1000) + "X-last: ";
    // Before the fill there are 16 + 15110 + 8 bytes, and 4 are kept for the two line ends. That
    // leaves 1246 bytes of value, far below the line bound, so only the head's size is put to the
    // test.
    headAtLimit += std::string(16384 - headAtLimit.size() - 4, 'v') + "\r\n\r\n";
    ASSERT_EQ(headAtLimit.size(), 16384u);
    // Offset 100 lies inside the value of X-0, so the extra byte changes the size but neither the
    // number of headers nor the syntax.
    const std::string headOver = headAtLimit.substr(0, 100) + "v" + headAtLimit.substr(100);
    struct Case {
        const char* name;
        std::string text;
        HeadState state;
    };
    // An overlong request line gives lineTooLong, but an overlong header line gives headTooLarge.
    // The header line of 3 + 8190 = 8193 bytes shows this, as its whole head is still well under
    // 16 KiB.
    const std::vector<Case> cases{
        {"plain", get + "Host: a\r\n\r\n", HeadState::complete},
        {"bare LF line ends", "GET / HTTP/1.1\nHost: a\n\n", HeadState::complete},
        {"empty lines before the request", "\r\n\r\n" + get + "\r\n", HeadState::complete},
        {"not finished", get + "Host: a\r\n", HeadState::incomplete},
        {"request line at the limit", lineAtLimit + "\r\n", HeadState::complete},
        {"request line one byte over", lineOver + "\r\n", HeadState::lineTooLong},
        {"request line without an end", "GET /" + std::string(20000, 'a'), HeadState::lineTooLong},
        {"header line without an end", get + "X: " + std::string(20000, 'a'), HeadState::headTooLarge},
        {"header line of 8 KiB and a byte", get + "X: " + std::string(8190, 'a') + "\r\n\r\n", HeadState::headTooLarge},
        {"64 headers", get + headers(64, 1) + "\r\n", HeadState::complete},
        {"65 headers", get + headers(65, 1) + "\r\n", HeadState::headTooLarge},
        {"head of 16 KiB", headAtLimit, HeadState::complete},
        {"head one byte over", headOver, HeadState::headTooLarge},
        {"empty lines without end", std::string(20000, '\n'), HeadState::headTooLarge},
    };
    // Small pieces split line ends between calls. 100000 is more than any text here, so everything
    // arrives at once and a bound must be noticed even when the head's end is already in view.
    for (const auto& c : cases)
        for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{100000}})
            EXPECT_EQ(scanInPieces(c.text, piece), c.state) << c.name << ", pieces of " << piece;

    std::size_t length = 0;
    const std::string pipelined = get + "\r\nGET /next HTTP/1.1\r\n\r\n";
    ASSERT_EQ(scanInPieces(pipelined, 3, &length), HeadState::complete);
    // 16 bytes of request line with its CR LF, and 2 for the blank line: 18.
    EXPECT_EQ(length, get.size() + 2) << "the next request is not part of this head";
}

TEST(RequestHead, OnlyHttp1RequestHeadsParse) {
    struct Case {
        const char* name;
        std::string head;
        bool parses;
    };
    // The NUL case passes an explicit length because a string made from a bare literal would end
    // at the NUL.
    const std::vector<Case> cases{
        {"GET", "GET /a?b=1 HTTP/1.1\r\nHost: x\r\nX-Empty:\r\n\r\n", true},
        {"HTTP/1.0", "POST /m HTTP/1.0\r\n\r\n", true},
        {"spaces around a value", "GET / HTTP/1.1\r\nHost: \t x \t\r\n\r\n", true},
        {"HTTP/2", "GET / HTTP/2\r\n\r\n", false},
        {"lower-case version", "GET / http/1.1\r\n\r\n", false},
        {"no version", "GET /\r\n\r\n", false},
        {"two spaces", "GET  / HTTP/1.1\r\n\r\n", false},
        {"space in the target", "GET /a b HTTP/1.1\r\n\r\n", false},
        {"control in the target", "GET /a\x01 HTTP/1.1\r\n\r\n", false},
        {"method not a token", "G(T / HTTP/1.1\r\n\r\n", false},
        {"folded header", "GET / HTTP/1.1\r\nX: a\r\n b\r\n\r\n", false},
        {"space before the colon", "GET / HTTP/1.1\r\nHost : x\r\n\r\n", false},
        {"no colon", "GET / HTTP/1.1\r\nHost\r\n\r\n", false},
        {"empty name", "GET / HTTP/1.1\r\n: x\r\n\r\n", false},
        {"bare CR in a value", "GET / HTTP/1.1\r\nX: a\rb\r\n\r\n", false},
        {"NUL in a value", std::string("GET / HTTP/1.1\r\nX: a\0b\r\n\r\n", 27), false},
    };
    for (const auto& c : cases) {
        // A new request for each case, so nothing parsed from one head can show up in the next.
        oq::webview::HttpRequest request;
        EXPECT_EQ(oq::webview::parseRequestHead(c.head, request), c.parses) << c.name;
    }
    oq::webview::HttpRequest request;
    // Spaces and tabs around a value are trimmed, and names match without regard to case. Of two
    // headers with the same name, header() gives the first while headerCount() counts both.
    ASSERT_TRUE(oq::webview::parseRequestHead("GET /a?b=1 HTTP/1.1\r\nHost: \t x \t\r\nhOST: y\r\n\r\n", request));
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.target, "/a?b=1");
    EXPECT_EQ(request.header("host"), "x");
    EXPECT_EQ(request.headerCount("Host"), 2);
}

} // namespace
