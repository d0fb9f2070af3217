// The one HTTP client of the plug-ins: a request record, one blocking
// exchange (send) and the exchange under the retry policy (sendWithRetry),
// over libcurl (curl_stream.h); addresses are JUCE URLs.
//
// Threads: send and sendWithRetry block and run on worker threads only, never
// on the message thread or the audio thread. Any number run in parallel.
// They never throw for network trouble and never turn statuses into errors:
// Response::status 0 means nothing answered.
#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

namespace oq::net {

// Error texts of a Response.
inline constexpr const char* kCancelled = "cancelled";
inline constexpr const char* kNoConnection = "Couldn't reach Orquilo. Check your connection.";
inline constexpr const char* kHeadUnsupported = "HEAD requests are not supported.";
inline constexpr const char* kAnswerTooLarge = "The answer from Orquilo was too large.";
inline constexpr const char* kTimedOut = "Orquilo took too long to answer.";

// Most bytes of a response body read into memory. A longer answer is not
// read on: the exchange ends with status 0 and kAnswerTooLarge (not retried).
inline constexpr size_t kMaxAnswerBytes = 32u << 20;

namespace detail {
class CurlStream;
}

// Open exchanges of one owner, so that the owner's shut-down can cancel them.
// The group does not own them; each exchange of a request with a group joins
// it before connecting and leaves when it ends. closeAndCancel() is the
// shut-down.
struct CancelGroup {
    std::atomic<bool> closing{false};
    std::mutex mutex;
    std::vector<detail::CurlStream*> streams;

    // Sets `closing` and cancels every open stream, under the mutex. Any thread.
    void closeAndCancel();
};

struct Request {
    juce::String method = "GET"; // compared case-sensitively
    juce::URL url;
    juce::String body;                // sent as UTF-8 bytes
    juce::String contentType;         // media type of body; sent only with a body
    juce::StringArray headers;        // whole header lines ("Name: value")
    int timeoutMs = 30000;            // connection time-out, and the low-speed cut (under 100 B/s that long)
    int deadlineMs = 0;               // > 0: the most one exchange may take in all (kTimedOut)
    juce::File uploadFile;            // when set: multipart upload of this file as part "file"
    juce::String uploadMime;          // media type of the file part (octet-stream when empty)
    juce::StringPairArray form{true}; // multipart form fields, in order
    juce::StringArray tags;           // repeated multipart fields "tags"
    const std::atomic<bool>* cancel = nullptr;
    CancelGroup* group = nullptr;

    bool hasUpload() const { return uploadFile != juce::File(); }
    bool hasData() const { return hasUpload() || body.isNotEmpty(); }
    // The method that goes on the wire: a "GET" with data goes out as "POST".
    juce::String effectiveMethod() const;
};

struct Response {
    int status = 0;
    juce::String body;
    juce::StringPairArray headers{true};
    juce::String error; // "", kCancelled, kNoConnection, kTimedOut, kHeadUnsupported or kAnswerTooLarge
};

using RetryCallback = std::function<void(int seconds, int status)>;
using CancelPredicate = std::function<bool()>;

// Seams of the retry loop: the exchange and the wait of one 100 ms slice.
// Tests replace them so that the policy runs without the network or real waits.
struct RetryHooks {
    std::function<Response(const Request&)> exchange; // default: send
    std::function<void(int milliseconds)> sleep;      // default: real sleep
};

// One blocking exchange. HEAD is refused (status 0, kHeadUnsupported)
// without connecting.
//
// Redirects follow the client's one rule (redirect_chain.h): at most 5, each
// target checked, the Authorization header left behind once the chain leaves
// the first origin; an upload follows none (the redirect is its answer).
// Uploads stream their file from disk.
//
// With a deadline, connecting, redirects and reading together end at it:
// status 0 and kTimedOut.
Response send(const Request& request);

// send() under the retry policy: retries by the method actually sent; 429 and
// the other statuses have separate budgets of 3 retries each (a time-out
// counts as a lost connection; the deadline holds for each attempt); waits
// in 100 ms slices, ending at once (with the last response) when
// shouldCancel answers true, the request's cancel flag is set or its group
// is closing.
Response sendWithRetry(const Request& request, RetryCallback onRetry, CancelPredicate shouldCancel);
Response sendWithRetry(const Request& request, RetryCallback onRetry, CancelPredicate shouldCancel,
                       const RetryHooks& hooks);

// Whether a response to `method` (as sent) with `status` may be retried.
bool isRetryable(const juce::String& method, int status);

// Seconds to wait before retrying a 429: "Retry-After" as a decimal integer
// when 1..60, else 8.
int retryAfterSeconds(const juce::StringPairArray& headers);

// application/x-www-form-urlencoded text of the pairs, in order; bytes other
// than ASCII letters, digits and "_-.~()" become %XX (space is %20).
juce::String formEncode(const juce::StringPairArray& pairs);

// A form-encoded POST of `fields` to `address` with the 30 s time-out of the
// identity provider's endpoints (device authorisation, token, revocation).
Request formPost(const juce::String& address, const juce::StringPairArray& fields, CancelGroup* group);

// True for a 2xx status.
bool isSuccess(int status);

// "Linux <kernel release>": the system as requests and pages name it.
juce::String systemDescription();

// The plug-ins' version, the project's (the bundles carry it too), e.g.
// "1.0.0".
const char* productVersion();

// "OrquiloPlugin/<version> (Linux <kernel release>)".
juce::String userAgent();

// Address of an API path: a path starting with "https://" (any case) as it
// stands, else apiBase + "/" + path (no doubled "/"); each property of a
// `query` object that is not void/undefined becomes a parameter (arrays give
// one parameter per element). The first form uses the process configuration.
juce::URL apiUrl(const juce::String& path, const juce::var& query);
juce::URL apiUrl(const juce::String& apiBase, const juce::String& path, const juce::var& query);

} // namespace oq::net
