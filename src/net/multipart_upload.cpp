/*
 * Runs one blocking multipart upload on a libcurl handle of its own. sendMultipart builds the form
 * and header list, sets the options and performs the transfer; meanwhile libcurl calls back into
 * an Exchange on the stack, which gathers body and headers and passes on cancellation. Afterwards
 * the Exchange's flags are read before libcurl's result, because they explain why a transfer was
 * broken off. Concurrent uploads share only the one-time library set-up.
 */
#include "multipart_upload.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <string>

namespace oq::net::detail {

namespace {

// State of one transfer, handed to the callbacks as a plain pointer. It refers to the caller's
// request, so both must outlive curl_easy_perform.
struct Exchange {
    const Request& request;
    std::string body;
    juce::StringPairArray headers{true};
    bool tooLarge = false;

    bool cancelRequested() const {
        return (request.cancel != nullptr && request.cancel->load()) ||
               (request.group != nullptr && request.group->closing.load());
    }
};

size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto& x = *static_cast<Exchange*>(user);
    const size_t n = size * count;
    // An answer of exactly kMaxAnswerBytes still passes. Returning less than n makes libcurl fail
    // the transfer, and the flag tells this apart from a lost connection.
    if (x.body.size() + n > kMaxAnswerBytes) {
        x.tooLarge = true;
        return 0; // ends the transfer
    }
    x.body.append(data, n);
    return n;
}

size_t onHeader(char* data, size_t size, size_t count, void* user) {
    auto& x = *static_cast<Exchange*>(user);
    const size_t n = size * count;
    const auto line = juce::String::fromUTF8(data, static_cast<int>(n)).trim();
    // A new status line (after a "100 Continue") starts the headers afresh.
    if (line.startsWith("HTTP/")) {
        x.headers.clear();
    } else if (line.containsChar(':')) {
        // Split at the first colon only, so values such as addresses keep theirs. A repeated
        // header keeps its last value.
        x.headers.set(line.upToFirstOccurrenceOf(":", false, false).trim(),
                      line.fromFirstOccurrenceOf(":", false, false).trim());
    }
    // Lines that were not stored count as taken too; any other number would abort the transfer.
    return n;
}

// Called at least once a second while the transfer runs.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    // A non-zero answer makes libcurl abort.
    return static_cast<Exchange*>(user)->cancelRequested() ? 1 : 0;
}

// libcurl copies both name and value, so the caller's temporaries may go afterwards.
void addText(curl_mime* form, const char* name, const juce::String& value) {
    auto* part = curl_mime_addpart(form);
    curl_mime_name(part, name);
    curl_mime_data(part, value.toRawUTF8(), value.getNumBytesAsUTF8());
}

Response failed(const char* error) {
    Response out;
    out.error = error;
    return out;
}

struct CurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
    void operator()(curl_mime* m) const { curl_mime_free(m); }
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

} // namespace

Response sendMultipart(const Request& request) {
    static std::once_flag initialised;
    // Other threads wait here until the first has finished the set-up.
    std::call_once(initialised, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

    Exchange x{request, {}, {}, false};
    if (x.cancelRequested()) return failed(kCancelled);

    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (curl == nullptr) return failed(kNoConnection);
    auto* c = curl.get();

    // Declared after the handle, and so freed before it on every return path.
    std::unique_ptr<curl_mime, CurlDeleter> form(curl_mime_init(c));
    const auto keys = request.form.getAllKeys();
    const auto values = request.form.getAllValues();
    for (int i = 0; i < keys.size(); ++i) addText(form.get(), keys[i].toRawUTF8(), values[i]);
    for (const auto& tag : request.tags) addText(form.get(), "tags", tag);
    auto* file = curl_mime_addpart(form.get());
    curl_mime_name(file, "file");
    // Read from disk block by block while sending; named after the file.
    if (curl_mime_filedata(file, request.uploadFile.getFullPathName().toRawUTF8()) != CURLE_OK)
        return failed(kNoConnection);
    curl_mime_type(
        file,
        (request.uploadMime.isNotEmpty() ? request.uploadMime : juce::String("application/octet-stream")).toRawUTF8());

    curl_slist* lines = nullptr;
    for (const auto& line : request.headers) lines = curl_slist_append(lines, line.toRawUTF8());
    // Owned only after the loop, since the list's head is not known until the first line is
    // appended.
    std::unique_ptr<curl_slist, CurlDeleter> headerList(lines);

    const auto url = request.url.toString(true);
    const auto agent = userAgent();
    // Rounded up to whole seconds: 1500 ms gives 2 and 1 ms gives 1, while 0 stays 0 and sets no
    // limits below.
    const long seconds = (static_cast<long>(request.timeoutMs) + 999) / 1000;
    curl_easy_setopt(c, CURLOPT_URL, url.toRawUTF8());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    // Keeps libcurl from using signals for time-outs, which does not suit a process with several
    // threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_USERAGENT, agent.toRawUTF8());
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headerList.get());
    curl_easy_setopt(c, CURLOPT_MIMEPOST, form.get());
    const auto method = request.effectiveMethod();
    // The form already makes this a POST; the option only replaces the method's name, so a PUT
    // still carries the form.
    if (method != "POST") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.toRawUTF8());
    if (seconds > 0) {
        curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, seconds);
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 100L);
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, seconds);
    }
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &x);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &x);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &x);
    // Progress calls are off by default; without this onProgress would not run and a cancel would
    // go unnoticed during the transfer.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);

    const auto result = curl_easy_perform(c);
    // Both tests come before the result, since an abort by a callback also fails the transfer and
    // would read as kNoConnection. A cancel that arrives just after completion discards the
    // answer.
    if (x.cancelRequested()) return failed(kCancelled);
    if (x.tooLarge) return failed(kAnswerTooLarge);
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    // A transfer that broke off is not an answer, whatever status came first.
    if (result != CURLE_OK || status <= 0) return failed(kNoConnection);

    Response out;
    out.status = static_cast<int>(status);
    out.headers = x.headers;
    out.body = juce::String::fromUTF8(x.body.data(), static_cast<int>(x.body.size()));
    return out;
}

} // namespace oq::net::detail
