/*
 * Sends requests to the service and turns what comes back into a Response. send runs one exchange
 * through detail::openChain and reads the body whole; failures come back as an error text in the
 * Response rather than as exceptions. sendWithRetry repeats such exchanges under limits and looks
 * for a cancel between them. The other functions prepare what is sent: form bodies, addresses with
 * query parameters and the user agent.
 */
#include "http.h"

#include "auth_config.h"
#include "redirect_chain.h"

#include <sys/utsname.h>

#include <chrono>
#include <string>
#include <thread>

namespace oq::net {

// `closing` is set before the streams are cancelled and is not reset here, so cancelRequested also
// stops a retry wait that has no open stream. The lock keeps the list unchanged while it is
// walked.
void CancelGroup::closeAndCancel() {
    std::lock_guard<std::mutex> lock(mutex);
    closing.store(true);
    for (auto* s : streams) s->cancel();
}

// A body turns an empty method or "GET" into "POST"; any other method, such as "PUT", stays as
// given with or without one.
juce::String Request::effectiveMethod() const {
    if (method.isEmpty() || method == "GET") return hasData() ? "POST" : "GET";
    return method;
}

namespace {

bool cancelRequested(const Request& r) {
    return (r.cancel != nullptr && r.cancel->load()) || (r.group != nullptr && r.group->closing.load());
}

juce::String escapeFormText(const juce::String& text) {
    static const char* hex = "0123456789ABCDEF";
    juce::String out;
    const char* p = text.toRawUTF8();
    const auto n = text.getNumBytesAsUTF8();
    juce::MemoryOutputStream stream;
    for (size_t i = 0; i < n; ++i) {
        // Works on UTF-8 bytes, not characters, so "é" becomes "%C3%A9" and a space "%20". The
        // cast to unsigned matters: a byte of 0x80 or more could otherwise be negative and index
        // outside `hex`.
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

juce::String varToText(const juce::var& v) {
    // JUCE writes a bool var as "1" or "0", so the words are produced here.
    if (v.isBool()) return static_cast<bool>(v) ? "true" : "false";
    return v.toString();
}

Response failedWith(const char* error) {
    Response out;
    out.error = error;
    return out;
}

// The answer on an exchange's stream: its body read whole, at most
// kMaxAnswerBytes of it. A transfer that broke off is not an answer,
// whatever status came first.
Response answerOf(detail::CurlStream& stream, bool connected) {
    if (connected) {
        std::string body;
        if (!stream.readRest(body, kMaxAnswerBytes)) {
            stream.cancel();
            return failedWith(kAnswerTooLarge);
        }
        if (!stream.isError()) {
            Response out;
            out.status = stream.statusCode();
            out.headers = stream.responseHeaders();
            out.body = juce::String::fromUTF8(body.data(), static_cast<int>(body.size()));
            return out;
        }
    }
    // Cancellation is tested first, so that a stopped exchange is not reported as kNoConnection,
    // which sendWithRetry may repeat.
    if (stream.wasCancelled()) return failedWith(kCancelled);
    return failedWith(stream.timedOut() ? kTimedOut : kNoConnection);
}

} // namespace

Response send(const Request& request) {
    if (request.method == "HEAD") {
        // Refused without connecting, as the client always has: no caller
        // needs one, and the answer's announced body never comes.
        return failedWith(kHeadUnsupported);
    }
    detail::CurlStream::Limits limits;
    // The deadline is a point in time taken once, before the chain opens, not a span that starts
    // over. A deadlineMs of 0 or less leaves the limits at their defaults.
    if (request.deadlineMs > 0)
        limits.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(request.deadlineMs);
    auto chain = detail::openChain(request, limits);
    // The stream is needed even without a connection, because answerOf asks it why the exchange
    // failed.
    return answerOf(*chain.stream, chain.connected);
}

// A status of 0 stands for no answer. GET and HEAD may be repeated after it and after 5xx except
// 501; for other methods a 500 or a lost connection may mean the work was already done, so only
// 429 and 503 count.
bool isRetryable(const juce::String& method, int status) {
    if (method == "GET" || method == "HEAD") return status == 0 || status == 429 || (status >= 500 && status != 501);
    return status == 429 || status == 503;
}

// Gives 1 to 60 seconds, and 8 for anything else: "30" gives 30 and "007" gives 7, while "0",
// "90", a date or a missing header give 8.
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

    // The two kinds are counted apart, with 3 retries each, so a call makes at most 1 + 3 + 3 = 7
    // exchanges.
    int retries429 = 0;
    int retriesOther = 0;
    for (;;) {
        auto response = exchange(request);
        if (!isRetryable(method, response.status)) return response;
        if (response.error.isNotEmpty() && response.error != kNoConnection && response.error != kTimedOut)
            return response; // cancelled, too large, or refused without connecting

        int seconds = 0;
        if (response.status == 429) {
            if (retries429 >= 3) return response;
            ++retries429;
            seconds = retryAfterSeconds(response.headers);
        } else {
            if (retriesOther >= 3) return response;
            // Waits 1, 2 and then 4 seconds, whatever 429 answers came in between.
            seconds = 1 << retriesOther;
            ++retriesOther;
        }
        if (onRetry) onRetry(seconds, response.status);
        // Waits in slices of 100 ms, so 4 seconds are 40 slices with a look at the cancel
        // conditions before each. A stop returns the last response as it is, not a kCancelled one.
        for (int slice = 0; slice < seconds * 10; ++slice) {
            if (stop()) return response;
            sleep(100);
        }
        if (stop()) return response;
    }
}

// Escaping both sides before joining keeps "&" and "=" inside a value from splitting it: the pair
// "a b" and "1&2" gives "a%20b=1%262".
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
    // Only the pointer is stored, so the group must outlive the request and its sending.
    r.group = group;
    return r;
}

bool isSuccess(int status) {
    return status >= 200 && status <= 299;
}

juce::String systemDescription() {
    struct utsname info {};
    juce::String release = "unknown";
    // If uname fails, the text is "Linux unknown", so the user agent keeps its form.
    if (::uname(&info) == 0) release = juce::String::fromUTF8(info.release);
    return "Linux " + release;
}

const char* productVersion() {
    return OQ_VERSION;
}

juce::String userAgent() {
    return juce::String("OrquiloPlugin/") + productVersion() + " (" + systemDescription() + ")";
}

juce::URL apiUrl(const juce::String& path, const juce::var& query) {
    return apiUrl(AuthConfig::shared().apiBase, path, query);
}

juce::URL apiUrl(const juce::String& apiBase, const juce::String& path, const juce::var& query) {
    juce::String address;
    // A full https address is used as it stands and apiBase is ignored. Otherwise exactly one
    // slash is put in when the path has none, so "a/b" and "/a/b" give the same address.
    if (path.startsWithIgnoreCase("https://"))
        address = path;
    else
        address = apiBase + (path.startsWithChar('/') ? "" : "/") + path;

    juce::URL url(address);
    if (auto* object = query.getDynamicObject(); object != nullptr && !query.isArray()) {
        for (auto& property : object->getProperties()) {
            const auto& value = property.value;
            // Void and undefined values leave the parameter out, whereas false, 0 and an empty
            // string are still sent.
            if (value.isVoid() || value.isUndefined()) continue;
            const auto name = property.name.toString();
            if (auto* items = value.getArray()) {
                // An array repeats the name once per item, so "tag" with the items a and b gives
                // tag=a&tag=b, and an empty array adds nothing.
                for (auto& item : *items) url = url.withParameter(name, varToText(item));
            } else {
                url = url.withParameter(name, varToText(value));
            }
        }
    }
    return url;
}

} // namespace oq::net
