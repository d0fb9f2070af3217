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

// True when `host` (lower case; an IPv6 literal in its brackets) names this
// machine as libcurl reaches it: "localhost" and every name below
// ".localhost" (which libcurl answers itself), and the loopback and
// unspecified addresses in every spelling it takes: IPv4 in the forms
// inet_aton reads (127.1, 2130706433, 0x7f.0.0.1, 0177.0.0.1, 0.0.0.0, 0)
// and IPv6 (::1, ::, their IPv4-mapped forms). A trailing dot changes
// nothing.
bool isThisMachine(const juce::String& host);

// Whether a download may fetch `address`, an address from outside (a page,
// a service answer): https to any host but this machine; on this machine
// only the exact origin of `serviceBase` (scheme, host and port), when the
// configured service itself is there (the tests' account fake), never
// another port, host or scheme. An address with user information is never
// fetched, nor one whose host libcurl might read otherwise than this rule
// does (percent escapes, anything but letters, digits, ".", "-" and "_"
// outside an IPv6 literal). Every other scheme (ftp, file, ...) is refused.
bool isFetchableAddress(const juce::String& address, const juce::String& serviceBase);

// True when an exchange that started at `first` may follow a redirect to
// `target`: https, or http on this machine, and an exchange that started off
// this machine is never sent to it (a remote server must not be able to
// make the plug-in fetch from local services). Downloads add their own rule
// for every hop (isFetchableAddress).
bool isFetchableRedirect(const juce::String& first, const juce::String& target);

// The absolute address a "Location" header names, relative to `current`.
juce::String resolveLocation(const juce::String& current, const juce::String& location);

} // namespace oq::net
