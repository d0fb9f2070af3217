#include "transfer.h"

#include <curl/curl.h>

#include <memory>
#include <string>

namespace oq::net::detail {

namespace {

constexpr int kWaitSliceMs = 50;

bool cancelRequested(const Request& r) {
    return (r.cancel != nullptr && r.cancel->load()) || (r.group != nullptr && r.group->closing.load());
}

Response failed(const char* error) {
    Response out;
    out.error = error;
    return out;
}

// What the callbacks gather.
struct Received {
    std::string body;
    bool tooLarge = false;
    juce::StringPairArray headers{true};
};

size_t onBody(char* data, size_t one, size_t count, void* user) {
    auto* r = static_cast<Received*>(user);
    const size_t size = one * count;
    if (r->body.size() + size > kMaxAnswerBytes) {
        r->tooLarge = true;
        return 0; // ends the transfer
    }
    r->body.append(data, size);
    return size;
}

size_t onHeader(char* data, size_t one, size_t count, void* user) {
    auto* r = static_cast<Received*>(user);
    const size_t size = one * count;
    const auto line = juce::String::fromUTF8(data, static_cast<int>(size)).trimEnd();
    // A new status line (after an interim 1xx answer) starts the headers afresh.
    if (line.startsWith("HTTP/")) {
        r->headers.clear();
    } else if (const int colon = line.indexOfChar(':'); colon > 0) {
        const auto name = line.substring(0, colon).trim();
        const auto value = line.substring(colon + 1).trim();
        const auto previous = r->headers.getValue(name, {});
        r->headers.set(name, previous.isEmpty() ? value : previous + "," + value);
    }
    return size;
}

// The handles of one transfer, released in the right order.
struct Handles {
    CURL* easy = curl_easy_init();
    CURLM* multi = curl_multi_init();
    curl_slist* headers = nullptr;
    curl_mime* mime = nullptr;
    bool added = false;

    ~Handles() {
        if (added) curl_multi_remove_handle(multi, easy);
        if (easy != nullptr) curl_easy_cleanup(easy);
        if (multi != nullptr) curl_multi_cleanup(multi);
        if (headers != nullptr) curl_slist_free_all(headers);
        if (mime != nullptr) curl_mime_free(mime);
    }
};

// The request's method and data. Data goes as a POST body whatever the method
// (the method itself is then named as it stands), uploads as a multipart form:
// the form fields in order, one "tags" field per tag, then the file.
bool setMethodAndData(Handles& h, const Request& request) {
    const auto method = request.effectiveMethod();
    const bool named = method != "GET" && method != "POST";
    if (request.hasUpload()) {
        h.mime = curl_mime_init(h.easy);
        const auto add = [&](const juce::String& name, const juce::String& value) {
            auto* part = curl_mime_addpart(h.mime);
            curl_mime_name(part, name.toRawUTF8());
            curl_mime_data(part, value.toRawUTF8(), value.getNumBytesAsUTF8());
        };
        const auto keys = request.form.getAllKeys();
        const auto values = request.form.getAllValues();
        for (int i = 0; i < keys.size(); ++i) add(keys[i], values[i]);
        for (const auto& tag : request.tags) add("tags", tag);
        auto* file = curl_mime_addpart(h.mime);
        curl_mime_name(file, "file");
        if (curl_mime_filedata(file, request.uploadFile.getFullPathName().toRawUTF8()) != CURLE_OK) return false;
        curl_mime_type(file,
                       (request.uploadMime.isNotEmpty() ? request.uploadMime : juce::String("application/octet-stream"))
                           .toRawUTF8());
        curl_easy_setopt(h.easy, CURLOPT_MIMEPOST, h.mime);
    } else if (request.hasData() || method == "POST" || method == "PUT" || method == "PATCH") {
        // Without data the length is still sent (0): a server may otherwise
        // wait for a body that never comes.
        const auto* bytes = request.body.toRawUTF8();
        curl_easy_setopt(h.easy, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(request.body.getNumBytesAsUTF8()));
        curl_easy_setopt(h.easy, CURLOPT_COPYPOSTFIELDS, bytes);
    } else if (!named) {
        curl_easy_setopt(h.easy, CURLOPT_HTTPGET, 1L);
    }
    if (named) curl_easy_setopt(h.easy, CURLOPT_CUSTOMREQUEST, method.toRawUTF8());
    return true;
}

// The header lines: the request's own, the user agent, the content type
// where there is a plain body (curl's own form type and Expect are left out).
void setHeaders(Handles& h, const Request& request) {
    juce::StringArray lines(request.headers);
    lines.add("User-Agent: " + userAgent());
    if (!request.hasUpload()) {
        const bool typed = request.body.isNotEmpty() && request.contentType.isNotEmpty();
        lines.add(typed ? "Content-Type: " + request.contentType : juce::String("Content-Type:"));
    }
    lines.add("Expect:");
    for (const auto& line : lines) h.headers = curl_slist_append(h.headers, line.toRawUTF8());
    curl_easy_setopt(h.easy, CURLOPT_HTTPHEADER, h.headers);
}

} // namespace

void Transfer::cancel() {
    cancelled_.store(true);
    std::lock_guard<std::mutex> guard(lock_);
    if (multi_ != nullptr) curl_multi_wakeup(static_cast<CURLM*>(multi_));
}

Response Transfer::perform(const Request& request, Deadline deadline) {
    if (cancelRequested(request)) return failed(kCancelled);
    const auto now = std::chrono::steady_clock::now();
    if (deadline != kNoDeadline && now >= deadline) return failed(kTimedOut);

    Handles h;
    if (h.easy == nullptr || h.multi == nullptr) return failed(kNoConnection);
    Received received;
    const auto address = request.url.toString(true);
    auto* easy = h.easy;
    curl_easy_setopt(easy, CURLOPT_URL, address.toRawUTF8());
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    const long timeoutMs = std::max(1, request.timeoutMs);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, timeoutMs);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 100L);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, std::max(1L, (timeoutMs + 999) / 1000));
    if (deadline != kNoDeadline) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
        curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<long long>(1, left)));
    }
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &received);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &received);
    setHeaders(h, request);
    if (!setMethodAndData(h, request)) return failed(kNoConnection);

    Transfer transfer;
    if (request.group != nullptr) {
        std::lock_guard<std::mutex> lock(request.group->mutex);
        if (request.group->closing.load()) return failed(kCancelled);
        request.group->streams.push_back(&transfer);
    }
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
        if (curl_multi_perform(h.multi, &running) != CURLM_OK) break;
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(h.multi, &left)) {
            if (msg->msg == CURLMSG_DONE) {
                result = msg->data.result;
                done = true;
            }
        }
        if (!done) curl_multi_poll(h.multi, nullptr, 0, kWaitSliceMs, nullptr);
    }
    {
        std::lock_guard<std::mutex> guard(transfer.lock_);
        transfer.multi_ = nullptr;
    }

    if (cancelled) return failed(kCancelled);
    if (received.tooLarge) return failed(kAnswerTooLarge);
    if (result == CURLE_OPERATION_TIMEDOUT && deadline != kNoDeadline &&
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitSliceMs) >= deadline)
        return failed(kTimedOut);
    // No answer, or one that broke off: a cut body is not an answer.
    if (!done || result != CURLE_OK) return failed(kNoConnection);

    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    if (status <= 0) return failed(kNoConnection);
    Response out;
    out.status = static_cast<int>(status);
    out.headers = received.headers;
    out.body = juce::String::fromUTF8(received.body.data(), static_cast<int>(received.body.size()));
    return out;
}

} // namespace oq::net::detail
