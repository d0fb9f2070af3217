// Where the account service and the identity provider are, and which client
// identifier and scopes sign-in uses. Built from built-in defaults replaced by
// the environment; immutable afterwards. Addresses that would carry tokens or
// device codes in the clear (http to anything but a loopback host) are not
// taken from the environment: the default stays and one warning is logged.
#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace oq::net {

struct AuthConfig {
    juce::String issuer;   // identity provider; endpoints are issuer + "/device/auth", "/token", "/token/revocation"
    juce::String resource; // resource indicator of the API, sent with every grant
    juce::String apiBase;  // account service's API base, without a trailing "/"
    juce::String clientId; // empty: sign-in not configured
    juce::String scopes;

    // Defaults replaced by the process environment. Any thread.
    static AuthConfig current();

    // The process-wide configuration, built by current() on first use and
    // never changed afterwards. Any thread.
    static const AuthConfig& shared();

    // current() with its inputs injected: `getEnv` answers a variable's value
    // (empty when unset) and `warn` receives the warning text (no secrets).
    static AuthConfig fromEnvironment(const std::function<juce::String(const char*)>& getEnv,
                                      const std::function<void(const juce::String&)>& warn);

    static AuthConfig defaults();
};

// True for "https://..." addresses, and for "http://..." ones whose host is
// this machine (address.h, isThisMachine).
bool isSafeServiceAddress(const juce::String& address);

// True when the host part of an http or https address is this machine, in
// any spelling (address.h, isThisMachine).
bool isLoopbackAddress(const juce::String& address);

} // namespace oq::net
