#include "curl_stream.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

namespace oq::net::detail {

namespace {

// Longest wait in curl's poll. A cancel or the group wakes the poll at once;
// a cancel flag cannot, so while one is watched the wait is cut into slices.
constexpr int kWaitMs = 1000;
constexpr int kFlagSliceMs = 50;

void ensureCurl() {
    static std::once_flag done;
    std::call_once(done, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

void addText(curl_mime* form, const char* name, const juce::String& value) {
    auto* part = curl_mime_addpart(form);
    curl_mime_name(part, name);
    curl_mime_data(part, value.toRawUTF8(), value.getNumBytesAsUTF8());
}

} // namespace

struct CurlStream::Handles {
    CURL* easy = nullptr;
    CURLM* multi = nullptr;
    curl_slist* headers = nullptr;
    curl_mime* form = nullptr;
    bool added = false;
    bool ready = false; // every option set: the exchange may start

    ~Handles() {
        if (added) curl_multi_remove_handle(multi, easy);
        if (easy != nullptr) curl_easy_cleanup(easy);
        if (multi != nullptr) curl_multi_cleanup(multi);
        // The form outlives the handle that sends it.
        if (form != nullptr) curl_mime_free(form);
        if (headers != nullptr) curl_slist_free_all(headers);
    }

    // The upload's form: its fields in order, one "tags" part per tag, then
    // the file as the part "file", named after the file and read from disk
    // block by block while sending. False when the file cannot be read.
    bool setForm(const Request& request) {
        form = curl_mime_init(easy);
        if (form == nullptr) return false;
        const auto keys = request.form.getAllKeys();
        const auto values = request.form.getAllValues();
        for (int i = 0; i < keys.size(); ++i) addText(form, keys[i].toRawUTF8(), values[i]);
        for (const auto& tag : request.tags) addText(form, "tags", tag);
        auto* file = curl_mime_addpart(form);
        curl_mime_name(file, "file");
        if (curl_mime_filedata(file, request.uploadFile.getFullPathName().toRawUTF8()) != CURLE_OK) return false;
        const auto type =
            request.uploadMime.isNotEmpty() ? request.uploadMime : juce::String("application/octet-stream");
        curl_mime_type(file, type.toRawUTF8());
        curl_easy_setopt(easy, CURLOPT_MIMEPOST, form);
        return true;
    }

    // The method as sent and what goes with it: the upload's form, or the
    // body (data goes as a POST body whatever the method; the method itself
    // is then named as it stands). Adds the body's header lines to `lines`.
    bool setMethodAndBody(const Request& request, juce::StringArray& lines) {
        const auto method = request.effectiveMethod();
        const bool named = method != "GET" && method != "POST";
        if (request.hasUpload()) {
            if (!setForm(request)) return false;
        } else if (request.hasData() || method == "POST" || method == "PUT" || method == "PATCH") {
            // Without data the length is still sent (0): a server may
            // otherwise wait for a body that never comes.
            curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                             static_cast<curl_off_t>(request.body.getNumBytesAsUTF8()));
            curl_easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, request.body.toRawUTF8());
            // A body is labelled only with its own type (never curl's form
            // type), and goes without a "100 Continue" round trip first.
            const bool typed = request.body.isNotEmpty() && request.contentType.isNotEmpty();
            lines.add(typed ? "Content-Type: " + request.contentType : juce::String("Content-Type:"));
            lines.add("Expect:");
        } else if (!named) {
            curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
        }
        if (named) curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.toRawUTF8());
        return true;
    }
};

CurlStream::CurlStream(const Request& request, Limits limits)
    : cancelFlag_(request.cancel), group_(request.group), limits_(limits), handles_(std::make_unique<Handles>()) {
    ensureCurl();
    auto& h = *handles_;
    h.easy = curl_easy_init();
    h.multi = curl_multi_init();
    if (h.easy == nullptr || h.multi == nullptr) return;

    juce::StringArray lines(request.headers);
    if (!h.setMethodAndBody(request, lines)) return;
    for (const auto& line : lines)
        if (line.isNotEmpty()) h.headers = curl_slist_append(h.headers, line.toRawUTF8());

    CURL* easy = h.easy;
    curl_easy_setopt(easy, CURLOPT_URL, request.url.toString(true).toRawUTF8());
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, h.headers);
    curl_easy_setopt(easy, CURLOPT_USERAGENT, userAgent().toRawUTF8());
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    if (request.timeoutMs > 0) {
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.timeoutMs));
        if (limits_.cutWhenQuiet) {
            curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 100L);
            curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, (static_cast<long>(request.timeoutMs) + 999) / 1000);
        }
    }
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(
        easy, CURLOPT_WRITEFUNCTION, +[](char* data, size_t one, size_t count, void* user) -> size_t {
            auto* self = static_cast<CurlStream*>(user);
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
    h.ready = true;
}

CurlStream::~CurlStream() {
    // Out of the group first: once this returns, closeAndCancel() never
    // reaches the handles destroyed next.
    leaveGroup();
}

bool CurlStream::cancelRequested() const {
    return (cancelFlag_ != nullptr && cancelFlag_->load()) || (group_ != nullptr && group_->closing.load());
}

bool CurlStream::joinGroup() {
    if (group_ == nullptr) return true;
    std::lock_guard<std::mutex> lock(group_->mutex);
    if (group_->closing.load()) return false;
    group_->streams.push_back(this);
    joined_ = true;
    return true;
}

void CurlStream::leaveGroup() {
    if (!joined_) return;
    std::lock_guard<std::mutex> lock(group_->mutex);
    std::erase(group_->streams, this);
    joined_ = false;
}

void CurlStream::headerLine(const char* data, std::size_t size) {
    std::string_view line(data, size);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
        // A new answer (the one after "100 Continue"): only the last one's
        // headers count.
        headers_.clear();
        return;
    }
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

void CurlStream::step() {
    auto& h = *handles_;
    if (cancelled_.load() || cancelRequested()) {
        cancelled_.store(true);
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
        // curl names its connection time-out and low-speed cut the same
        // way: only an end at the deadline counts as the deadline's.
        timedOut_ = message->data.result == CURLE_OPERATION_TIMEDOUT && limits_.deadline != kNoDeadline &&
                    std::chrono::steady_clock::now() + std::chrono::milliseconds(kFlagSliceMs) >= limits_.deadline;
    }
    if (!finished_ && running == 0) finished_ = failed_ = true;
    // Waits for the socket or curl's next timer.
    if (!finished_ && received_.size() == readAt_)
        curl_multi_poll(h.multi, nullptr, 0, cancelFlag_ != nullptr ? kFlagSliceMs : kWaitMs, nullptr);
}

bool CurlStream::connect() {
    auto& h = *handles_;
    if (!started_) {
        started_ = true;
        if (cancelRequested() || !joinGroup()) {
            cancelled_.store(true);
            return false;
        }
        if (!h.ready) {
            finished_ = failed_ = true;
            return false;
        }
        if (limits_.deadline != kNoDeadline) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(limits_.deadline -
                                                                                    std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                timedOut_ = finished_ = failed_ = true;
                return false;
            }
            curl_easy_setopt(h.easy, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
        }
        if (curl_multi_add_handle(h.multi, h.easy) != CURLM_OK) {
            finished_ = failed_ = true;
            return false;
        }
        h.added = true;
    }
    while (!finished_ && received_.size() == readAt_) step();
    if (status_ == 0 && !cancelled_.load()) {
        long code = 0;
        curl_easy_getinfo(h.easy, CURLINFO_RESPONSE_CODE, &code);
        status_ = static_cast<int>(code);
    }
    return status_ > 0 && !cancelled_.load();
}

int CurlStream::read(void* destination, int bytes) {
    if (bytes <= 0 || !started_) return 0;
    while (!finished_ && received_.size() == readAt_) step();
    if (cancelled_.load()) return 0;
    const auto n = std::min(static_cast<std::size_t>(bytes), received_.size() - readAt_);
    std::memcpy(destination, received_.data() + readAt_, n);
    readAt_ += n;
    // What was read goes once it is most of the buffer.
    if (readAt_ == received_.size()) {
        received_.clear();
        readAt_ = 0;
    } else if (readAt_ > received_.size() / 2) {
        received_.erase(0, readAt_);
        readAt_ = 0;
    }
    return static_cast<int>(n);
}

bool CurlStream::readRest(std::string& out, std::size_t limit) {
    std::vector<char> chunk(16384);
    while (!isExhausted()) {
        const int n = read(chunk.data(), static_cast<int>(chunk.size()));
        if (n <= 0) break;
        const auto room = limit - std::min(limit, out.size());
        const auto got = static_cast<std::size_t>(n);
        out.append(chunk.data(), std::min(room, got));
        if (got > room) return false;
    }
    return true;
}

bool CurlStream::isExhausted() const {
    return cancelled_.load() || (finished_ && received_.size() == readAt_);
}

bool CurlStream::isError() const {
    return cancelled_.load() || failed_;
}

void CurlStream::cancel() {
    cancelled_.store(true);
    if (handles_->multi != nullptr) curl_multi_wakeup(handles_->multi);
}

} // namespace oq::net::detail
