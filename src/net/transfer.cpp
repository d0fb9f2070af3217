/*
 * Runs one HTTP request to its end on the calling thread, through a curl multi handle so that the
 * wait can be broken off. perform sets up the handles, enters a Transfer in the request's group,
 * then alternates between letting curl work and short polls until the transfer is done or
 * cancelled. cancel, from another thread, sets a flag and wakes the poll. The multi handle's
 * pointer is shared under lock_ and cleared before the handle is freed, so a wake never reaches a
 * freed handle.
 */
#include "transfer.h"

#include "curl_answer.h"

#include <memory>
#include <string>

namespace oq::net::detail {

namespace {

constexpr int kWaitSliceMs = 50;

bool cancelRequested(const Request& r) {
    return (r.cancel != nullptr && r.cancel->load()) || (r.group != nullptr && r.group->closing.load());
}

// The handles of one transfer, released in the right order.
struct Handles {
    CURL* easy = curl_easy_init();
    CURLM* multi = curl_multi_init();
    curl_slist* headers = nullptr;
    bool added = false;

    // The easy handle must leave the multi handle before either is cleaned up. curl does not copy
    // the header list, so it is freed only after the easy handle that refers to it.
    ~Handles() {
        if (added) curl_multi_remove_handle(multi, easy);
        if (easy != nullptr) curl_easy_cleanup(easy);
        if (multi != nullptr) curl_multi_cleanup(multi);
        if (headers != nullptr) curl_slist_free_all(headers);
    }
};

// The request's method and data. Data goes as a POST body whatever the
// method (the method itself is then named as it stands).
void setMethodAndData(Handles& h, const Request& request) {
    const auto method = request.effectiveMethod();
    // A PUT with data "abc" is set up as a POST of 3 bytes and then renamed PUT; a DELETE without
    // data only gets its name.
    const bool named = method != "GET" && method != "POST";
    if (request.hasData() || method == "POST" || method == "PUT" || method == "PATCH") {
        // Without data the length is still sent (0): a server may otherwise
        // wait for a body that never comes.
        curl_easy_setopt(h.easy, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(request.body.getNumBytesAsUTF8()));
        // curl copies the body during this call, using the length set just before; without that
        // length it would stop at the first zero byte.
        curl_easy_setopt(h.easy, CURLOPT_COPYPOSTFIELDS, request.body.toRawUTF8());
    } else if (!named) {
        curl_easy_setopt(h.easy, CURLOPT_HTTPGET, 1L);
    }
    if (named) curl_easy_setopt(h.easy, CURLOPT_CUSTOMREQUEST, method.toRawUTF8());
}

// The header lines: the request's own, the user agent and the content type
// where there is a body (curl's own form type and Expect are left out).
void setHeaders(Handles& h, const Request& request) {
    juce::StringArray lines(request.headers);
    lines.add("User-Agent: " + userAgent());
    const bool typed = request.body.isNotEmpty() && request.contentType.isNotEmpty();
    // A name with nothing after the colon makes curl leave out its own header of that name.
    lines.add(typed ? "Content-Type: " + request.contentType : juce::String("Content-Type:"));
    lines.add("Expect:");
    for (const auto& line : lines) h.headers = curl_slist_append(h.headers, line.toRawUTF8());
    curl_easy_setopt(h.easy, CURLOPT_HTTPHEADER, h.headers);
}

} // namespace

void Transfer::cancel() {
    // The flag is set before the wake, so the woken loop sees it. If the multi handle is not
    // published yet, the loop's first pass finds the flag.
    cancelled_.store(true);
    std::lock_guard<std::mutex> guard(lock_);
    if (multi_ != nullptr) curl_multi_wakeup(static_cast<CURLM*>(multi_));
}

Response Transfer::perform(const Request& request, Deadline deadline) {
    if (cancelRequested(request)) return failedWith(kCancelled);
    const auto now = std::chrono::steady_clock::now();
    if (deadline != kNoDeadline && now >= deadline) return failedWith(kTimedOut);

    ensureCurl();
    Handles h;
    if (h.easy == nullptr || h.multi == nullptr) return failedWith(kNoConnection);
    CurlAnswer answer;
    const auto address = request.url.toString(true);
    auto* easy = h.easy;
    curl_easy_setopt(easy, CURLOPT_URL, address.toRawUTF8());
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    // At least 1, because curl takes a connection time-out of 0 as its own default.
    const long timeoutMs = std::max(1, request.timeoutMs);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, timeoutMs);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 100L);
    // Whole seconds, rounded up: 1500 ms gives (1500 + 999) / 1000 = 2.
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, std::max(1L, (timeoutMs + 999) / 1000));
    if (deadline != kNoDeadline) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
        // Less than a millisecond left truncates to 0, which curl reads as no time-out, so it is
        // raised to 1.
        curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<long long>(1, left)));
    }
    answer.attach(easy);
    setHeaders(h, request);
    setMethodAndData(h, request);

    Transfer transfer;
    if (request.group != nullptr) {
        std::lock_guard<std::mutex> lock(request.group->mutex);
        // Tested and joined under one hold of the mutex, so a close that takes the same mutex
        // cannot fall between the two.
        if (request.group->closing.load()) return failedWith(kCancelled);
        request.group->streams.push_back(&transfer);
    }
    // Declared after `transfer`, so it is destroyed first: on every later return the group drops
    // the pointer while the transfer still exists.
    struct Leave {
        const Request& request;
        Transfer* transfer;
        ~Leave() {
            if (request.group == nullptr) return;
            std::lock_guard<std::mutex> lock(request.group->mutex);
            std::erase(request.group->streams, transfer);
        }
    } leave{request, &transfer};

    {
        std::lock_guard<std::mutex> guard(transfer.lock_);
        curl_multi_add_handle(h.multi, easy);
        h.added = true;
        transfer.multi_ = h.multi;
    }
    CURLcode result = CURLE_OK;
    bool done = false;
    bool cancelled = false;
    while (!done) {
        if (transfer.cancelled_.load() || cancelRequested(request)) {
            cancelled = true;
            break;
        }
        int running = 0;
        // Leaving here keeps `done` false, and the last line then reports a receive error.
        if (curl_multi_perform(h.multi, &running) != CURLM_OK) break;
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(h.multi, &left)) {
            if (msg->msg == CURLMSG_DONE) {
                result = msg->data.result;
                done = true;
            }
        }
        // Activity on a socket or a wake ends the poll early. Nothing wakes it for the request's
        // own cancel flag, so the slice bounds how late that is seen.
        if (!done) curl_multi_poll(h.multi, nullptr, 0, kWaitSliceMs, nullptr);
    }
    {
        std::lock_guard<std::mutex> guard(transfer.lock_);
        transfer.multi_ = nullptr;
    }

    if (cancelled) return failedWith(kCancelled);
    // curl gives this same code for the connection, low-speed and total time-outs, so the clock
    // decides. With a deadline at 1000 ms, a stop at 999 counts as the deadline (999 + 50 >=
    // 1000); one at 300 goes to the answer as an ordinary failure.
    if (result == CURLE_OPERATION_TIMEDOUT && deadline != kNoDeadline &&
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitSliceMs) >= deadline)
        return failedWith(kTimedOut);
    return answer.finish(easy, done ? result : CURLE_RECV_ERROR);
}

} // namespace oq::net::detail
