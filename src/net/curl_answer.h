// What the client's own libcurl transfers (transfer.h, multipart_upload.h)
// share: curl's one-time set-up, and the answer as it arrives, read into a
// Response the same way for both: the body bounded by kMaxAnswerBytes, the
// headers of the last answer (after any interim 1xx), and a transfer that
// broke off counted as no answer at all.
//
// Threads: a CurlAnswer belongs to one transfer on one thread.
#pragma once

#include "http.h"

#include <curl/curl.h>

#include <string>

namespace oq::net::detail {

// curl's global set-up, once per process, before the first handle.
void ensureCurl();

// A Response carrying only `error` (status 0).
Response failedWith(const char* error);

class CurlAnswer {
  public:
    // Makes `easy` write the body and the headers here.
    void attach(CURL* easy);
    // The answer of a transfer on `easy` that ended with `result`:
    // kAnswerTooLarge when the body passed the bound, kNoConnection when the
    // transfer failed or nothing answered, else status, headers and body.
    Response finish(CURL* easy, CURLcode result) const;

  private:
    static size_t onBody(char* data, size_t one, size_t count, void* self);
    static size_t onHeader(char* data, size_t one, size_t count, void* self);

    std::string body_;
    bool tooLarge_ = false;
    juce::StringPairArray headers_{true};
};

} // namespace oq::net::detail
