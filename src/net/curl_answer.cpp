/*
 * Collects one libcurl transfer's body and headers through callbacks and turns them into a
 * Response. attach() must come before the transfer and finish() after it, on the same easy handle;
 * the object must stay in place meanwhile, because curl holds its address.
 */
#include "curl_answer.h"

#include <mutex>

namespace oq::net::detail {

void ensureCurl() {
    static std::once_flag done;
    std::call_once(done, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

Response failedWith(const char* error) {
    Response out;
    out.error = error;
    return out;
}

void CurlAnswer::attach(CURL* easy) {
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
}

size_t CurlAnswer::onBody(char* data, size_t one, size_t count, void* self) {
    auto& a = *static_cast<CurlAnswer*>(self);
    const size_t size = one * count;
    // Tested before appending, so body_ stays within the bound; a body of exactly kMaxAnswerBytes
    // still passes.
    if (a.body_.size() + size > kMaxAnswerBytes) {
        a.tooLarge_ = true;
        return 0; // ends the transfer
    }
    a.body_.append(data, size);
    return size;
}

size_t CurlAnswer::onHeader(char* data, size_t one, size_t count, void* self) {
    auto& a = *static_cast<CurlAnswer*>(self);
    const size_t size = one * count;
    const auto line = juce::String::fromUTF8(data, static_cast<int>(size)).trimEnd();
    // A new status line (after an interim 1xx answer) starts the headers afresh.
    if (line.startsWith("HTTP/")) {
        a.headers_.clear();
    } else if (const int colon = line.indexOfChar(':'); colon > 0) {
        const auto name = line.substring(0, colon).trim();
        const auto value = line.substring(colon + 1).trim();
        // Repeated headers are joined in order of arrival: "a" and then "b" gives "a,b". Names
        // match without regard to case.
        const auto previous = a.headers_.getValue(name, {});
        a.headers_.set(name, previous.isEmpty() ? value : previous + "," + value);
    }
    return size;
}

Response CurlAnswer::finish(CURL* easy, CURLcode result) const {
    // Must come first: the refused write also makes curl report a failed transfer, which the test
    // below would turn into kNoConnection.
    if (tooLarge_) return failedWith(kAnswerTooLarge);
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    // A transfer that broke off is not an answer, whatever status came first.
    if (result != CURLE_OK || status <= 0) return failedWith(kNoConnection);
    Response out;
    out.status = static_cast<int>(status);
    out.headers = headers_;
    out.body = juce::String::fromUTF8(body_.data(), static_cast<int>(body_.size()));
    return out;
}

} // namespace oq::net::detail
