// The client's one rule for redirects, for every exchange over the transport
// (curl_stream.h): plain requests, uploads, downloads and event streams.
//
// 301, 302, 303, 307 and 308 are followed here, at most kMaxRedirects times,
// each target checked first: it must be https, or http on this machine,
// and an exchange that started off this machine is never sent to it
// (isFetchableRedirect); a caller may add a rule of its own (downloads do).
// A refused target leaves the redirect itself as the answer. Once a redirect
// leaves the first address's origin, the request goes on without its
// Authorization header for the rest of the chain, even should a later hop
// lead back, so a token reaches only the origin it was meant for. A 303, and
// a 301 or 302 after a POST, go on as a GET without data; 307 and 308 repeat
// the method and data.
//
// An upload follows no redirect: the redirect is its answer, so its file is
// never sent a second time, to another origin or anywhere else.
//
// A deadline in the limits holds for the whole chain.
//
// Threads: blocks; worker threads only.
#pragma once

#include "curl_stream.h"

#include <functional>
#include <memory>

namespace oq::net::detail {

inline constexpr int kMaxRedirects = 5;

struct Chain {
    std::unique_ptr<CurlStream> stream; // the last exchange's; never null
    bool connected = false;             // it answered (CurlStream::connect)
    bool refused = false;               // its answer is a redirect to a target that may not be fetched
};

// Header lines for one exchange of the chain, by its address.
using HopHeaders = std::function<juce::StringArray(const juce::String& address)>;

// A rule of the caller's own that every redirect target must pass as well.
using HopRule = std::function<bool(const juce::String& target)>;

// Sends `request` and follows its redirects. With `hopHeaders`, each exchange
// sends the lines it gives for its address instead of the request's; with
// `mayFollow`, a target it refuses is refused like one the client's rule
// refuses.
Chain openChain(Request request, CurlStream::Limits limits, const HopHeaders& hopHeaders = {},
                const HopRule& mayFollow = {});

} // namespace oq::net::detail
