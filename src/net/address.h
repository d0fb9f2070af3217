// Address rules of the account client: which origin may receive the bearer
// token, which addresses a download may fetch, and how a redirect's Location
// is resolved. Addresses from the service are outside input.
#pragma once

#include <juce_core/juce_core.h>

namespace oq::net {

// "scheme://host:port" in lower case with the scheme's default port made
// explicit; empty when `address` is not an http or https address with a host.
juce::String originOf(const juce::String& address);

// True when `address` has the same origin as `base` (both non-empty).
bool isSameOrigin(const juce::String& address, const juce::String& base);

// True for https addresses, and for http addresses on a loopback host (tests).
// Every other scheme (ftp, file, ...) is refused.
bool isFetchableAddress(const juce::String& address);

// True when a download that started at `first` may follow a redirect to
// `target`: the target must be fetchable, and a download that started off
// the local machine may not be sent to a loopback host (a remote server must
// not be able to make the plug-in fetch from local services).
bool isFetchableRedirect(const juce::String& first, const juce::String& target);

// The absolute address a "Location" header names, relative to `current`.
juce::String resolveLocation(const juce::String& current, const juce::String& location);

} // namespace oq::net
