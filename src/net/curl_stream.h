// One HTTP exchange over libcurl, its answer read as a stream: the one
// transport of the account client. Plain requests (send), uploads, downloads
// and event streams all go through it, so every exchange is set up in one
// place: http and https only, TLS peer and host verified, the client's user
// agent, the connection time-out, the request's cancel flag and group, and an
// optional deadline for the whole exchange. It takes the place of JUCE 7's
// stream over curl, which sleeps 100 ms at the start of every exchange (it
// waits on curl before curl has a socket to wait on), turns the connection
// time-out into a low-speed limit and has no total time-out. This one waits
// in curl's own poll, which a cancel wakes at once.
//
// A stream is one hop: it follows no redirect (redirect_chain.h does, with
// each target checked). What it sends comes from a Request: the method as
// sent on the wire (Request::effectiveMethod), the request's header lines,
// and either its body (with its media type; a POST, PUT or PATCH without one
// still declares an empty body, so no server waits for one) or, for an
// upload, a multipart form whose file part is read from disk as the
// connection takes it, so memory stays flat whatever the file's size.
//
// Threads: one thread uses a stream; cancel() may come from any other, and
// so may the request's flag and group.
#pragma once

#include "http.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace oq::net::detail {

using Deadline = std::chrono::steady_clock::time_point;
inline constexpr Deadline kNoDeadline = Deadline::max();

class CurlStream {
  public:
    struct Limits {
        // When the exchange must be over, reading included (timedOut()).
        Deadline deadline = kNoDeadline;
        // Whether an answer that moves fewer than 100 bytes a second for the
        // request's time-out ends the exchange. An event stream may stay
        // quiet between events for as long as its server keeps it open.
        bool cutWhenQuiet = true;
    };

    CurlStream(const Request& request, Limits limits);
    ~CurlStream();
    CurlStream(const CurlStream&) = delete;
    CurlStream& operator=(const CurlStream&) = delete;

    // Sends the request and waits for the answer's head and first bytes (or
    // its end). False when no answer came: no connection, the deadline, a
    // cancel (nothing is sent when the flag is already set or the group is
    // closing).
    bool connect();

    int statusCode() const { return status_; }
    // The final answer's headers; a name given twice has its values joined
    // with ",".
    const juce::StringPairArray& responseHeaders() const { return headers_; }
    // The declared length of the body; -1 when not declared.
    int64_t totalLength() const { return length_; }

    // Up to `bytes` bytes of the body, waiting for them; 0 at its end, on an
    // error or once cancelled.
    int read(void* destination, int bytes);
    // Reads the rest of the body onto `out`, which holds at most `limit`
    // bytes. False when the body goes on past that: `out` is then full and
    // the rest unread (the caller decides whether to cancel).
    bool readRest(std::string& out, std::size_t limit);
    bool isExhausted() const;
    // The transfer ended in an error (a cut body, a time-out, a cancel).
    bool isError() const;
    // Ended by cancel(), the request's cancel flag or its group's closing.
    bool wasCancelled() const { return cancelled_.load(); }
    // Ended because the deadline passed.
    bool timedOut() const { return timedOut_; }

    // Ends the exchange; a blocked connect or read returns at once. Any thread.
    void cancel();

  private:
    struct Handles;

    bool cancelRequested() const;
    bool joinGroup();
    void leaveGroup();
    void step();
    void headerLine(const char* data, std::size_t size);

    const std::atomic<bool>* cancelFlag_;
    CancelGroup* group_;
    Limits limits_;
    std::unique_ptr<Handles> handles_;
    std::string received_; // body bytes not yet read
    std::size_t readAt_ = 0;
    juce::StringPairArray headers_{true};
    int status_ = 0;
    int64_t length_ = -1;
    bool started_ = false;
    bool joined_ = false;
    bool finished_ = false;
    bool failed_ = false;
    bool timedOut_ = false;
    std::atomic<bool> cancelled_{false};
};

} // namespace oq::net::detail
