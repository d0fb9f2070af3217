/*
 * Opens a request and follows its redirects hop by hop until an answer, a failed connection or a
 * refused target ends the chain. Each hop gets a new stream, and the request is rewritten in place
 * for the next one. The last stream is handed to the caller with its body unread.
 */
#include "redirect_chain.h"

#include "address.h"

namespace oq::net::detail {

namespace {

bool isRedirectStatus(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

juce::StringArray withoutAuthorization(const juce::StringArray& lines) {
    juce::StringArray kept;
    for (const auto& line : lines)
        if (!line.upToFirstOccurrenceOf(":", false, false).trim().equalsIgnoreCase("Authorization")) kept.add(line);
    return kept;
}

} // namespace

Chain openChain(Request request, CurlStream::Limits limits, const HopHeaders& hopHeaders, const HopRule& mayFollow) {
    const auto first = request.url.toString(true);
    const auto firstOrigin = originOf(first);
    bool leftOrigin = false;
    for (int redirects = 0;; ++redirects) {
        const auto address = request.url.toString(true);
        if (hopHeaders) request.headers = hopHeaders(address);
        // Has to follow hopHeaders, which may have put an Authorization line back.
        if (leftOrigin) request.headers = withoutAuthorization(request.headers);

        Chain out;
        out.stream = std::make_unique<CurlStream>(request, limits);
        out.connected = out.stream->connect();
        const int status = out.stream->statusCode();
        // With kMaxRedirects used up, the next redirect is returned as the answer itself.
        if (!out.connected || !isRedirectStatus(status) || request.hasUpload() || redirects == kMaxRedirects)
            return out;
        const auto location = out.stream->responseHeaders().getValue("Location", {});
        if (location.isEmpty()) return out;
        const auto target = resolveLocation(address, location);
        // Judged against the chain's first address, not the previous hop.
        if (!isFetchableRedirect(first, target) || (mayFollow && !mayFollow(target))) {
            out.refused = true;
            return out;
        }

        // 307 and 308 keep method and body. A "GET" with a body counts as POST here, because that
        // is how it was sent.
        if (status == 303 || ((status == 301 || status == 302) && request.effectiveMethod() == "POST")) {
            request.method = "GET";
            request.body = {};
            request.contentType = {};
        }
        // Never reset: a chain from origin A to B and back to A stays without the header.
        leftOrigin = leftOrigin || originOf(target) != firstOrigin;
        request.url = juce::URL::createWithoutParsing(target);
    }
}

} // namespace oq::net::detail
