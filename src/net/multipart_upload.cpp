#include "multipart_upload.h"

#include "curl_answer.h"

#include <memory>
#include <string>

namespace oq::net::detail {

namespace {

struct Exchange {
    const Request& request;
    CurlAnswer answer;

    bool cancelRequested() const {
        return (request.cancel != nullptr && request.cancel->load()) ||
               (request.group != nullptr && request.group->closing.load());
    }
};

// Called at least once a second while the transfer runs.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<Exchange*>(user)->cancelRequested() ? 1 : 0;
}

void addText(curl_mime* form, const char* name, const juce::String& value) {
    auto* part = curl_mime_addpart(form);
    curl_mime_name(part, name);
    curl_mime_data(part, value.toRawUTF8(), value.getNumBytesAsUTF8());
}

struct CurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
    void operator()(curl_mime* m) const { curl_mime_free(m); }
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

} // namespace

Response sendMultipart(const Request& request) {
    ensureCurl();
    Exchange x{request, {}};
    if (x.cancelRequested()) return failedWith(kCancelled);

    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (curl == nullptr) return failedWith(kNoConnection);
    auto* c = curl.get();

    std::unique_ptr<curl_mime, CurlDeleter> form(curl_mime_init(c));
    const auto keys = request.form.getAllKeys();
    const auto values = request.form.getAllValues();
    for (int i = 0; i < keys.size(); ++i) addText(form.get(), keys[i].toRawUTF8(), values[i]);
    for (const auto& tag : request.tags) addText(form.get(), "tags", tag);
    auto* file = curl_mime_addpart(form.get());
    curl_mime_name(file, "file");
    // Read from disk block by block while sending; named after the file.
    if (curl_mime_filedata(file, request.uploadFile.getFullPathName().toRawUTF8()) != CURLE_OK)
        return failedWith(kNoConnection);
    curl_mime_type(
        file,
        (request.uploadMime.isNotEmpty() ? request.uploadMime : juce::String("application/octet-stream")).toRawUTF8());

    curl_slist* lines = nullptr;
    for (const auto& line : request.headers) lines = curl_slist_append(lines, line.toRawUTF8());
    std::unique_ptr<curl_slist, CurlDeleter> headerList(lines);

    const auto url = request.url.toString(true);
    const auto agent = userAgent();
    const long seconds = (static_cast<long>(request.timeoutMs) + 999) / 1000;
    curl_easy_setopt(c, CURLOPT_URL, url.toRawUTF8());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_USERAGENT, agent.toRawUTF8());
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headerList.get());
    curl_easy_setopt(c, CURLOPT_MIMEPOST, form.get());
    const auto method = request.effectiveMethod();
    if (method != "POST") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.toRawUTF8());
    if (seconds > 0) {
        curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, seconds);
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 100L);
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, seconds);
    }
    x.answer.attach(c);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &x);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);

    const auto result = curl_easy_perform(c);
    if (x.cancelRequested()) return failedWith(kCancelled);
    return x.answer.finish(c, result);
}

} // namespace oq::net::detail
