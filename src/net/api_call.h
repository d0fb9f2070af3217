// Authenticated calls to the account service's API on behalf of the signed-in
// user: the bearer token of the sign-in manager, the retry policy, and one
// forced token refresh after a 401.
//
// The token goes only to the API base's origin: an absolute address on any
// other origin is refused without sending anything (status 0, error
// kForeignAddress). Redirects to another origin never carry it (send()
// drops the Authorization header there).
//
// Threads: block; worker threads only.
#pragma once

#include "auth_manager.h"
#include "http.h"

namespace oq::net {

inline constexpr const char* kUnauthenticatedBody =
    "{\"error\":\"unauthenticated\",\"friendlyMessage\":\"Sign in to Orquilo to continue.\"}";
inline constexpr const char* kForeignAddress = "This address is not part of the Orquilo service.";

struct ApiCall {
    juce::String method; // any letter case
    juce::String path;   // relative to the API base, or a whole https address on it
    juce::var query;     // object whose properties become parameters; void for none
    juce::var body;      // void/undefined: none; a string as it stands; else one-line JSON
    int timeoutMs = 30000;
    int deadlineMs = 0; // > 0: the most each attempt may take in all (Request::deadlineMs)
};

Response callApi(const ApiCall& call, RetryCallback onRetry, std::atomic<bool>* cancel);
Response callApi(AuthManager& auth, const ApiCall& call, RetryCallback onRetry, std::atomic<bool>* cancel);

// POST of `file` as the multipart part "file" (with `form` fields and one
// "tags" field per tag before it) to the API's "/api/library/upload".
// No token, or a 401 after one forced refresh: status 401 with an empty body.
Response uploadToLibrary(const juce::File& file, const juce::String& mimeType, const juce::StringPairArray& form,
                         const juce::StringArray& tags, std::atomic<bool>* cancel);
Response uploadToLibrary(AuthManager& auth, const juce::File& file, const juce::String& mimeType,
                         const juce::StringPairArray& form, const juce::StringArray& tags, std::atomic<bool>* cancel);

} // namespace oq::net
