/*
 * Builds requests for the service's API and sends them with the signed-in user's bearer token.
 * callApi and uploadToLibrary first check that the address has the API base's origin, then fill in
 * a Request and pass it to withToken, which gets the token and repeats the request at most once
 * after a 401. The cancel flag is only borrowed and must stay valid until the call returns.
 */
#include "api_call.h"

#include "address.h"

namespace oq::net {

namespace {

Response unauthenticated(const juce::String& body) {
    Response r;
    r.status = 401;
    r.body = body;
    return r;
}

Response refused() {
    Response r;
    r.error = kForeignAddress;
    return r;
}

void addApiHeaders(Request& r, const juce::String& token) {
    r.headers.add("Authorization: Bearer " + token);
    r.headers.add("Accept: application/json");
    r.headers.add("X-Orquilo-Client: plugin");
}

// Sends `base` with the token, and once more after a forced refresh when the
// service answers 401.
Response withToken(AuthManager& auth, const Request& base, RetryCallback onRetry, std::atomic<bool>* cancel,
                   const juce::String& noTokenBody) {
    const CancelPredicate shouldCancel = [cancel] { return cancel != nullptr && cancel->load(); };
    auto token = auth.accessToken(false);
    for (int attempt = 0;; ++attempt) {
        if (token.isEmpty()) return unauthenticated(noTokenBody);
        // A fresh copy each round, since addApiHeaders appends: reusing the request would send the
        // old token beside the new one.
        auto request = base;
        addApiHeaders(request, token);
        auto response = sendWithRetry(request, onRetry, shouldCancel);
        // Only a 401 leads to a second round; other answers and failures go back as they are.
        if (response.status != 401) return response;
        // The token from the forced refresh was refused too; the service's own body is dropped for
        // an empty one.
        if (attempt == 1) return unauthenticated({});
        token = auth.accessToken(true);
    }
}

} // namespace

Response callApi(const ApiCall& call, RetryCallback onRetry, std::atomic<bool>* cancel) {
    return callApi(AuthManager::get(), call, std::move(onRetry), cancel);
}

Response callApi(AuthManager& auth, const ApiCall& call, RetryCallback onRetry, std::atomic<bool>* cancel) {
    const auto url = apiUrl(auth.config.apiBase, call.path, call.query);
    // call.path may be a whole address, so the origin is checked before a token is even asked for.
    if (!isSameOrigin(url.toString(true), auth.config.apiBase)) return refused();

    Request request;
    request.method = call.method.toUpperCase();
    request.url = url;
    request.timeoutMs = call.timeoutMs;
    request.deadlineMs = call.deadlineMs;
    request.cancel = cancel;
    if (!call.body.isVoid() && !call.body.isUndefined()) {
        // A string is taken as finished text, not quoted as a JSON value.
        request.body = call.body.isString() ? call.body.toString() : juce::JSON::toString(call.body, true);
        request.contentType = "application/json";
    }
    return withToken(auth, request, std::move(onRetry), cancel, kUnauthenticatedBody);
}

Response uploadToLibrary(const juce::File& file, const juce::String& mimeType, const juce::StringPairArray& form,
                         const juce::StringArray& tags, std::atomic<bool>* cancel) {
    return uploadToLibrary(AuthManager::get(), file, mimeType, form, tags, cancel);
}

Response uploadToLibrary(AuthManager& auth, const juce::File& file, const juce::String& mimeType,
                         const juce::StringPairArray& form, const juce::StringArray& tags, std::atomic<bool>* cancel) {
    const auto url = apiUrl(auth.config.apiBase, "/api/library/upload", juce::var());
    if (!isSameOrigin(url.toString(true), auth.config.apiBase)) return refused();

    Request request;
    request.method = "POST";
    request.url = url;
    request.timeoutMs = 120000;
    request.uploadFile = file;
    request.uploadMime = mimeType.isNotEmpty() ? mimeType : juce::String("application/octet-stream");
    request.form = form;
    request.tags = tags;
    request.cancel = cancel;
    // The empty last argument makes a missing token look the same to the caller as a second 401.
    return withToken(auth, request, {}, cancel, {});
}

} // namespace oq::net
