// One request on the wire, internal to the account client: libcurl driven
// directly, as the event-stream reader is. JUCE 7's stream on Linux sleeps
// 100 ms before every request (its first wait comes before curl has a
// socket), turns the connection time-out into a low-speed limit and offers
// no total time-out; every API call of every plug-in paid for that.
//
// A transfer carries a plain body, never an upload (multipart_upload.h),
// follows no redirect (send() follows them, checking each target) and keeps
// the client's limits: the connection time-out, a low-speed cut
// (under 100 B/s for as long) as before, an optional deadline for the whole
// transfer, kMaxAnswerBytes of body, http and https only, TLS verified.
//
// Threads: perform() blocks on the calling worker thread; cancel() may be
// called from any thread while it runs (through the request's group) and
// ends it at once. The request's cancel flag is read every 50 ms.
#pragma once

#include "http.h"

#include <atomic>
#include <chrono>
#include <mutex>

namespace oq::net::detail {

using Deadline = std::chrono::steady_clock::time_point;
inline constexpr Deadline kNoDeadline = Deadline::max();

class Transfer {
  public:
    // The answer to `request` as it stands: status, headers and body, or
    // status 0 with kCancelled, kTimedOut (the deadline passed),
    // kAnswerTooLarge or kNoConnection (nothing answered, or the answer
    // broke off).
    static Response perform(const Request& request, Deadline deadline);

    void cancel();

  private:
    Transfer() = default;

    std::atomic<bool> cancelled_{false};
    std::mutex lock_;       // guards multi_
    void* multi_ = nullptr; // the CURLM while it is open
};

} // namespace oq::net::detail
