#include "http.h"

#include "auth_config.h"
#include "cancel_watch.h"
#include "curl_stream.h"
#include "multipart_upload.h"

#include <sys/utsname.h>

#include <chrono>
#include <thread>

namespace oq::net {

void CancelGroup::closeAndCancel() {
    std::lock_guard<std::mutex> lock(mutex);
    closing.store(true);
    for (auto* s : streams) s->cancel();
}

juce::String Request::effectiveMethod() const {
    if (method.isEmpty() || method == "GET") return hasData() ? "POST" : "GET";
    return method;
}

namespace {

bool cancelRequested(const Request& r) {
    return (r.cancel != nullptr && r.cancel->load()) || (r.group != nullptr && r.group->closing.load());
}

// Keeps the stream in the request's group for the exchange.
class GroupMembership {
  public:
    GroupMembership(CancelGroup* group, detail::CurlStream* stream) : group_(group), stream_(stream) {}
    bool join() {
        if (group_ == nullptr) return true;
        std::lock_guard<std::mutex> lock(group_->mutex);
        if (group_->closing.load()) return false;
        group_->streams.push_back(stream_);
        joined_ = true;
        return true;
    }
    ~GroupMembership() {
        if (!joined_) return;
        std::lock_guard<std::mutex> lock(group_->mutex);
        std::erase(group_->streams, stream_);
    }
    GroupMembership(const GroupMembership&) = delete;
    GroupMembership& operator=(const GroupMembership&) = delete;

  private:
    CancelGroup* group_;
    detail::CurlStream* stream_;
    bool joined_ = false;
};

juce::String escapeFormText(const juce::String& text) {
    static const char* hex = "0123456789ABCDEF";
    juce::String out;
    const char* p = text.toRawUTF8();
    const auto n = text.getNumBytesAsUTF8();
    juce::MemoryOutputStream stream;
    for (size_t i = 0; i < n; ++i) {
        const auto c = static_cast<unsigned char>(p[i]);
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                          c == '-' || c == '.' || c == '~' || c == '(' || c == ')';
        if (keep) {
            stream.writeByte(static_cast<char>(c));
        } else {
            stream.writeByte('%');
            stream.writeByte(hex[c >> 4]);
            stream.writeByte(hex[c & 15]);
        }
    }
    return stream.toString();
}

// Reads the rest of `stream` into `data`, at most kMaxAnswerBytes; false when
// the answer goes on past that bound.
bool readBounded(detail::CurlStream& stream, const Request& request, juce::MemoryBlock& data) {
    std::vector<char> chunk(16384);
    while (!stream.isExhausted()) {
        if (cancelRequested(request)) break;
        const int n = stream.read(chunk.data(), static_cast<int>(chunk.size()));
        if (n <= 0) break;
        if (data.getSize() + static_cast<size_t>(n) > kMaxAnswerBytes) return false;
        data.append(chunk.data(), static_cast<size_t>(n));
    }
    return true;
}

Response tooLarge(detail::CurlStream& stream) {
    stream.cancel();
    Response out;
    out.error = kAnswerTooLarge;
    return out;
}

juce::String varToText(const juce::var& v) {
    if (v.isBool()) return static_cast<bool>(v) ? "true" : "false";
    return v.toString();
}

} // namespace

Response send(const Request& request) {
    Response out;
    if (request.method == "HEAD") {
        // JUCE 7's curl transport waits for the body a HEAD answer announces
        // but never sends, so a HEAD would hang until the time-out.
        out.error = kHeadUnsupported;
        return out;
    }

    // JUCE's URL would build the whole multipart body, file and all, in memory:
    // an upload streams its file from disk through a transfer of its own.
    if (request.hasUpload()) return detail::sendMultipart(request);

    detail::CurlStream::Exchange exchange;
    juce::StringArray lines(request.headers);
    lines.add("User-Agent: " + userAgent());
    exchange.method = request.effectiveMethod();
    exchange.address = request.url.toString(true);
    if (request.body.isNotEmpty()) {
        exchange.body.append(request.body.toRawUTF8(), request.body.getNumBytesAsUTF8());
        exchange.hasBody = true;
        if (request.contentType.isNotEmpty())
            lines.add("Content-Type: " + request.contentType);
        else if (!lines.joinIntoString("\n").containsIgnoreCase("Content-Type"))
            lines.add("Content-Type: application/x-www-form-urlencoded");
    } else if (exchange.method == "POST" || exchange.method == "PUT" || exchange.method == "PATCH") {
        // Without data curl sends no length, and a server may then wait
        // for a body that never comes.
        lines.add("Content-Length: 0");
    }
    exchange.headers = lines;
    exchange.timeoutMs = request.timeoutMs;
    exchange.maxRedirects = 5;
    detail::CurlStream stream(std::move(exchange));

    if (request.cancel != nullptr && request.cancel->load()) {
        out.error = kCancelled;
        return out;
    }
    GroupMembership membership(request.group, &stream);
    if (!membership.join()) {
        out.error = kCancelled;
        return out;
    }
    detail::CancelWatch watch(request.cancel, &stream);

    const bool connected = stream.connect();
    const int status = stream.statusCode();
    if (!connected || status <= 0) {
        if (cancelRequested(request)) {
            out.error = kCancelled;
        } else if (status <= 0) {
            out.error = kNoConnection;
        } else {
            juce::MemoryBlock rest;
            if (!readBounded(stream, request, rest)) return tooLarge(stream);
            out.status = status;
            out.body = rest.toString();
        }
        return out;
    }

    out.status = status;
    out.headers = stream.responseHeaders();
    juce::MemoryBlock data;
    const bool bounded = readBounded(stream, request, data);
    if (!bounded && !cancelRequested(request)) return tooLarge(stream);
    if (cancelRequested(request)) {
        stream.cancel();
        out.error = kCancelled;
        return out;
    }
    if (stream.isError()) {
        // The connection broke before the body was complete: a cut body is
        // not an answer, so the exchange counts as not connected.
        out = Response{};
        out.error = kNoConnection;
        return out;
    }
    out.body = juce::String::fromUTF8(static_cast<const char*>(data.getData()), static_cast<int>(data.getSize()));
    return out;
}

bool isRetryable(const juce::String& method, int status) {
    if (method == "GET" || method == "HEAD") return status == 0 || status == 429 || (status >= 500 && status != 501);
    return status == 429 || status == 503;
}

int retryAfterSeconds(const juce::StringPairArray& headers) {
    juce::String value;
    const auto keys = headers.getAllKeys();
    for (int i = 0; i < keys.size(); ++i)
        if (keys[i].equalsIgnoreCase("Retry-After")) value = headers.getAllValues()[i].trim();
    if (value.isEmpty() || !value.containsOnly("0123456789")) return 8;
    // Leading zeros do not change the number; past them, more than two
    // digits is over 60 (and could overflow an int).
    while (value.length() > 1 && value.startsWithChar('0')) value = value.substring(1);
    if (value.length() > 2) return 8;
    const int seconds = value.getIntValue();
    return (seconds >= 1 && seconds <= 60) ? seconds : 8;
}

Response sendWithRetry(const Request& request, RetryCallback onRetry, CancelPredicate shouldCancel) {
    return sendWithRetry(request, std::move(onRetry), std::move(shouldCancel), RetryHooks{});
}

Response sendWithRetry(const Request& request, RetryCallback onRetry, CancelPredicate shouldCancel,
                       const RetryHooks& hooks) {
    const auto exchange = hooks.exchange ? hooks.exchange : [](const Request& r) { return send(r); };
    const auto sleep =
        hooks.sleep ? hooks.sleep : [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
    const auto stop = [&] { return (shouldCancel && shouldCancel()) || cancelRequested(request); };
    // Retries follow the method that goes on the wire: a GET with a body is
    // sent as a POST and must not be repeated on a 500 or a lost connection.
    const auto method = request.effectiveMethod();

    int retries429 = 0;
    int retriesOther = 0;
    for (;;) {
        auto response = exchange(request);
        if (!isRetryable(method, response.status)) return response;
        if (response.error.isNotEmpty() && response.error != kNoConnection)
            return response; // cancelled, or refused without connecting

        int seconds = 0;
        if (response.status == 429) {
            if (retries429 >= 3) return response;
            ++retries429;
            seconds = retryAfterSeconds(response.headers);
        } else {
            if (retriesOther >= 3) return response;
            seconds = 1 << retriesOther;
            ++retriesOther;
        }
        if (onRetry) onRetry(seconds, response.status);
        for (int slice = 0; slice < seconds * 10; ++slice) {
            if (stop()) return response;
            sleep(100);
        }
        if (stop()) return response;
    }
}

juce::String formEncode(const juce::StringPairArray& pairs) {
    juce::StringArray pieces;
    const auto keys = pairs.getAllKeys();
    const auto values = pairs.getAllValues();
    for (int i = 0; i < keys.size(); ++i) pieces.add(escapeFormText(keys[i]) + "=" + escapeFormText(values[i]));
    return pieces.joinIntoString("&");
}

Request formPost(const juce::String& address, const juce::StringPairArray& fields, CancelGroup* group) {
    Request r;
    r.method = "POST";
    r.url = juce::URL(address);
    r.body = formEncode(fields);
    r.contentType = "application/x-www-form-urlencoded";
    r.timeoutMs = 30000;
    r.group = group;
    return r;
}

bool isSuccess(int status) {
    return status >= 200 && status <= 299;
}

juce::String systemDescription() {
    struct utsname info {};
    juce::String release = "unknown";
    if (::uname(&info) == 0) release = juce::String::fromUTF8(info.release);
    return "Linux " + release;
}

juce::String userAgent() {
    return "OrquiloPlugin/1.0.0 (" + systemDescription() + ")";
}

juce::URL apiUrl(const juce::String& path, const juce::var& query) {
    return apiUrl(AuthConfig::shared().apiBase, path, query);
}

juce::URL apiUrl(const juce::String& apiBase, const juce::String& path, const juce::var& query) {
    juce::String address;
    if (path.startsWithIgnoreCase("https://"))
        address = path;
    else
        address = apiBase + (path.startsWithChar('/') ? "" : "/") + path;

    juce::URL url(address);
    if (auto* object = query.getDynamicObject(); object != nullptr && !query.isArray()) {
        for (auto& property : object->getProperties()) {
            const auto& value = property.value;
            if (value.isVoid() || value.isUndefined()) continue;
            const auto name = property.name.toString();
            if (auto* items = value.getArray()) {
                for (auto& item : *items) url = url.withParameter(name, varToText(item));
            } else {
                url = url.withParameter(name, varToText(value));
            }
        }
    }
    return url;
}

} // namespace oq::net
