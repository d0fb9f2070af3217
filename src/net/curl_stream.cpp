/*
 * Runs one HTTP exchange on a curl multi handle driven by the calling thread. The constructor sets
 * the options, connect() starts the transfer, and connect() and read() call step() until body
 * bytes are waiting or the transfer has ended. Curl's callbacks run inside step(), filling
 * received_ and the header fields, so these need no lock. The atomic cancel flag and curl's wakeup
 * are what another thread may use.
 */
#include "curl_stream.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>

namespace oq::net::detail {

struct CurlStream::Handles {
    CURL* easy = nullptr;
    CURLM* multi = nullptr;
    curl_slist* headers = nullptr;
    bool added = false;

    // The order matters: the easy handle leaves the multi handle before either is cleaned up, and
    // the header list goes last because curl uses it without copying it.
    ~Handles() {
        if (added) curl_multi_remove_handle(multi, easy);
        if (easy != nullptr) curl_easy_cleanup(easy);
        if (multi != nullptr) curl_multi_cleanup(multi);
        if (headers != nullptr) curl_slist_free_all(headers);
    }
};

CurlStream::CurlStream(Exchange exchange) : exchange_(std::move(exchange)), handles_(std::make_unique<Handles>()) {
    auto& h = *handles_;
    h.easy = curl_easy_init();
    h.multi = curl_multi_init();
    // connect() tests the same handles and returns false, so a failed set-up shows up there.
    if (h.easy == nullptr || h.multi == nullptr) return;

    juce::StringArray lines(exchange_.headers);
    // No "100 Continue" round trip before a large body.
    if (exchange_.hasBody) lines.add("Expect:");
    for (const auto& line : lines)
        if (line.isNotEmpty()) h.headers = curl_slist_append(h.headers, line.toRawUTF8());

    CURL* easy = h.easy;
    curl_easy_setopt(easy, CURLOPT_URL, exchange_.address.toRawUTF8());
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, h.headers);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, exchange_.maxRedirects > 0 ? 1L : 0L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, static_cast<long>(std::max(0, exchange_.maxRedirects)));
    if (exchange_.hasBody) {
        curl_easy_setopt(easy, CURLOPT_POST, 1L);
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(exchange_.body.getSize()));
        // Curl keeps this pointer without copying the bytes, so the body has to stay unchanged in
        // exchange_ until the transfer is over. handles_ is declared after exchange_ and is
        // therefore destroyed first.
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, exchange_.body.getData());
        if (exchange_.method != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, exchange_.method.toRawUTF8());
    } else {
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
        if (exchange_.method != "GET") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, exchange_.method.toRawUTF8());
    }
    if (exchange_.timeoutMs > 0) {
        // Rounds up to whole seconds: 1500 ms gives 2 and 1 ms gives 1. Rounding down could give
        // 0, which curl takes as its default connection time-out and as no low-speed limit.
        const long seconds = (static_cast<long>(exchange_.timeoutMs) + 999) / 1000;
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, seconds);
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 100L);
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, seconds);
    }
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(
        easy, CURLOPT_WRITEFUNCTION, +[](char* data, size_t one, size_t count, void* user) -> size_t {
            auto* self = static_cast<CurlStream*>(user);
            // Taking fewer bytes than offered makes curl end the transfer with a write error.
            if (self->cancelled_.load()) return 0;
            self->received_.append(data, one * count);
            return one * count;
        });
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(
        easy, CURLOPT_HEADERFUNCTION, +[](char* data, size_t one, size_t count, void* user) -> size_t {
            static_cast<CurlStream*>(user)->headerLine(data, one * count);
            return one * count;
        });
}

CurlStream::~CurlStream() = default;

void CurlStream::headerLine(const char* data, std::size_t size) {
    std::string_view line(data, size);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
        // A new answer (a redirect's next hop, or the one after "100
        // Continue"): only the last one's headers count.
        headers_.clear();
        return;
    }
    // The blank line ends a header block. Status and length are taken again for each block, so a
    // redirect's values are overwritten by those of the next answer, and a missing length resets
    // length_ to -1.
    if (line.empty()) {
        long code = 0;
        curl_easy_getinfo(handles_->easy, CURLINFO_RESPONSE_CODE, &code);
        status_ = static_cast<int>(code);
        curl_off_t length = -1;
        curl_easy_getinfo(handles_->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        length_ = length >= 0 ? static_cast<int64_t>(length) : -1;
        return;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return;
    const auto key = juce::String::fromUTF8(line.data(), static_cast<int>(colon)).trim();
    const auto value =
        juce::String::fromUTF8(line.data() + colon + 1, static_cast<int>(line.size() - colon - 1)).trim();
    const auto previous = headers_[key];
    headers_.set(key, previous.isEmpty() ? value : previous + "," + value);
}

// Makes one round of progress: lets curl work, notes whether the transfer ended, and waits up to
// 1000 ms if there is still nothing to read. Callers loop on it.
void CurlStream::step() {
    auto& h = *handles_;
    if (cancelled_.load()) {
        finished_ = failed_ = true;
        return;
    }
    int running = 0;
    if (curl_multi_perform(h.multi, &running) != CURLM_OK) {
        finished_ = failed_ = true;
        return;
    }
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(h.multi, &left)) {
        if (message->msg != CURLMSG_DONE) continue;
        finished_ = true;
        failed_ = message->data.result != CURLE_OK;
    }
    // Nothing is running and no end was reported. Counting this as a failure keeps the loops in
    // connect() and read() from spinning forever.
    if (!finished_ && running == 0) finished_ = failed_ = true;
    // Waits for the socket or curl's next timer; a cancel wakes it.
    if (!finished_ && received_.size() == readAt_) curl_multi_poll(h.multi, nullptr, 0, 1000, nullptr);
}

bool CurlStream::connect() {
    auto& h = *handles_;
    if (h.easy == nullptr || h.multi == nullptr) return false;
    // A second connect() must not add the easy handle again.
    if (!started_) {
        started_ = true;
        if (curl_multi_add_handle(h.multi, h.easy) != CURLM_OK) return false;
        h.added = true;
    }
    while (!finished_ && received_.size() == readAt_) step();
    // status_ is still 0 when no blank header line was seen, so curl is asked directly; it answers
    // 0 if no status line came.
    if (status_ == 0 && !cancelled_.load()) {
        long code = 0;
        curl_easy_getinfo(h.easy, CURLINFO_RESPONSE_CODE, &code);
        status_ = static_cast<int>(code);
    }
    // A received status is enough: a 404 returns true, and so does an answer whose body broke off
    // later, which isError() then reports.
    return status_ > 0 && !cancelled_.load();
}

int CurlStream::read(void* destination, int bytes) {
    if (bytes <= 0 || !started_) return 0;
    while (!finished_ && received_.size() == readAt_) step();
    // A cancel drops bytes still in the buffer, while a failed transfer lets those already
    // received be read first.
    if (cancelled_.load()) return 0;
    const auto n = std::min(static_cast<std::size_t>(bytes), received_.size() - readAt_);
    std::memcpy(destination, received_.data() + readAt_, n);
    readAt_ += n;
    // What was read goes once it is most of the buffer.
    if (readAt_ == received_.size()) {
        received_.clear();
        readAt_ = 0;
    } else if (readAt_ > received_.size() / 2) {
        // Moving the rest down only past the halfway mark keeps small reads cheap. With 16,384
        // bytes buffered, readAt_ at 4,096 leaves them alone; at 12,288 the last 4,096 move to the
        // front.
        received_.erase(0, readAt_);
        readAt_ = 0;
    }
    return static_cast<int>(n);
}

bool CurlStream::isExhausted() const {
    return cancelled_.load() || (finished_ && received_.size() == readAt_);
}

bool CurlStream::isError() const {
    return cancelled_.load() || failed_;
}

void CurlStream::cancel() {
    // The flag is set before the wakeup so that the woken thread sees it. A wakeup sent just
    // before the poll begins still ends that poll, so a cancel between the two is not lost.
    cancelled_.store(true);
    if (handles_->multi != nullptr) curl_multi_wakeup(handles_->multi);
}

} // namespace oq::net::detail
