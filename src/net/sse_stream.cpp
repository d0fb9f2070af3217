#include "sse_stream.h"

#include <curl/curl.h>

#include <memory>

namespace oq::net {

namespace {

constexpr const char* kSseNoConnection = "Couldn't reach Orquilo.";

} // namespace

struct SseStream::Transfer {
    CURL* easy = nullptr;
    CURLM* multi = nullptr;
    curl_slist* headers = nullptr;
    long status = 0;
    bool sawBody = false;
    std::string errorBody;

    ~Transfer() {
        if (multi != nullptr && easy != nullptr) curl_multi_remove_handle(multi, easy);
        if (easy != nullptr) curl_easy_cleanup(easy);
        if (multi != nullptr) curl_multi_cleanup(multi);
        if (headers != nullptr) curl_slist_free_all(headers);
    }
};

SseStream::SseStream(Request request, EventCallback onEvent, EndCallback onEnd)
    : juce::Thread("Orquilo SSE"), request_(std::move(request)), onEvent_(std::move(onEvent)),
      onEnd_(std::move(onEnd)) {}

SseStream::~SseStream() {
    cancel();
    // The reader returns promptly once cancelled (the wait is woken), and it
    // uses members of this object until it does: wait for it, however long.
    waitForThreadToExit(-1);
}

void SseStream::cancel() {
    cancelled_.store(true);
    signalThreadShouldExit();
    std::lock_guard<std::mutex> guard(lock_);
    if (transfer_ != nullptr) curl_multi_wakeup(transfer_->multi);
}

void SseStream::run() {
    auto transfer = std::make_unique<Transfer>();
    transfer->easy = curl_easy_init();
    transfer->multi = curl_multi_init();
    if (transfer->easy == nullptr || transfer->multi == nullptr) {
        if (onEnd_) onEnd_(0, kSseNoConnection);
        return;
    }

    juce::StringArray lines(request_.headers);
    lines.add("Accept: text/event-stream");
    lines.add("Cache-Control: no-cache");
    lines.add("User-Agent: " + userAgent());
    for (auto& l : lines) transfer->headers = curl_slist_append(transfer->headers, l.toRawUTF8());

    struct Context {
        SseStream* self;
        Transfer* transfer;
    } context{this, transfer.get()};

    auto* easy = transfer->easy;
    const auto address = request_.url.toString(true);
    curl_easy_setopt(easy, CURLOPT_URL, address.toRawUTF8());
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, transfer->headers);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 5L);
    // The bearer token goes no further than the first host, port and scheme:
    // curl drops an Authorization header on a redirect elsewhere unless told
    // otherwise, and it is told so here in so many words.
    curl_easy_setopt(easy, CURLOPT_UNRESTRICTED_AUTH, 0L);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    // Only the connection is bounded; an open stream may be quiet for long.
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::max(1, request_.timeoutMs)));
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &context);
    curl_easy_setopt(
        easy, CURLOPT_WRITEFUNCTION, +[](char* data, size_t one, size_t count, void* user) -> size_t {
            auto* c = static_cast<Context*>(user);
            const size_t size = one * count;
            if (c->self->cancelled_.load()) return 0;
            if (!c->transfer->sawBody) {
                c->transfer->sawBody = true;
                curl_easy_getinfo(c->transfer->easy, CURLINFO_RESPONSE_CODE, &c->transfer->status);
            }
            if (c->transfer->status < 200 || c->transfer->status > 299) {
                const auto room = kMaxErrorBodyBytes - std::min(kMaxErrorBodyBytes, c->transfer->errorBody.size());
                c->transfer->errorBody.append(data, std::min(room, size));
                return size;
            }
            c->self->handleBytes(data, size);
            return c->self->overLimit_ ? 0 : size;
        });

    {
        std::lock_guard<std::mutex> guard(lock_);
        curl_multi_add_handle(transfer->multi, easy);
        transfer_ = transfer.get();
    }

    CURLcode result = CURLE_OK;
    bool done = false;
    while (!done && !cancelled_.load()) {
        int running = 0;
        if (curl_multi_perform(transfer->multi, &running) != CURLM_OK) break;
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(transfer->multi, &left)) {
            if (msg->msg == CURLMSG_DONE) {
                result = msg->data.result;
                done = true;
            }
        }
        if (done || running == 0) break;
        curl_multi_poll(transfer->multi, nullptr, 0, 1000, nullptr);
    }
    (void)result;

    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    const bool wasCancelled = cancelled_.load();
    {
        std::lock_guard<std::mutex> guard(lock_);
        transfer_ = nullptr;
    }
    const auto errorBody = transfer->errorBody;
    transfer.reset();

    if (!onEnd_) return;
    if (status == 0) {
        onEnd_(0, kSseNoConnection);
    } else if (status < 200 || status > 299) {
        onEnd_(static_cast<int>(status), juce::String::fromUTF8(errorBody.data(), static_cast<int>(errorBody.size())));
    } else if (wasCancelled) {
        onEnd_(0, kCancelled);
    } else {
        // The server closed the stream. Data after the last blank line is dropped.
        onEnd_(static_cast<int>(status), {});
    }
}

void SseStream::handleBytes(const char* data, size_t size) {
    for (size_t i = 0; i < size && !overLimit_; ++i) {
        const char c = data[i];
        if (c == '\r') continue;
        if (c == '\n') {
            handleLine();
            line_.clear();
            if (cancelled_.load()) return;
            continue;
        }
        if (line_.size() >= kMaxLineBytes) {
            overLimit_ = true;
            return;
        }
        line_.push_back(c);
    }
}

void SseStream::handleLine() {
    const auto text = juce::String::fromUTF8(line_.data(), static_cast<int>(line_.size()));
    if (text.isEmpty()) {
        if (hasData_ && onEvent_) {
            onEvent_(eventName_.isEmpty() ? juce::String("message") : eventName_,
                     juce::String::fromUTF8(data_.data(), static_cast<int>(data_.size())));
        }
        eventName_.clear();
        data_.clear();
        hasData_ = false;
        return;
    }
    if (text.startsWithChar(':')) {
        if (onEvent_) onEvent_("keepalive", {});
        return;
    }
    if (text.startsWith("event:")) {
        eventName_ = text.substring(6).trim();
        return;
    }
    if (text.startsWith("data:")) {
        const auto rest = text.substring(5).trimStart();
        if (hasData_) data_.push_back('\n');
        data_.append(rest.toRawUTF8(), rest.getNumBytesAsUTF8());
        // A data line whose rest is empty still makes the data non-empty
        // only when it adds bytes; an event of only empty data lines is not
        // dispatched.
        hasData_ = !data_.empty();
        if (data_.size() > kMaxDataBytes) overLimit_ = true;
    }
}

} // namespace oq::net
