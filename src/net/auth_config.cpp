/*
 * Builds the sign-in configuration by laying environment variables over built-in defaults. Issuer
 * and API base overrides pass an address check that reads the scheme and the extracted host; a
 * refused one leaves its default in place. The result is cached once per process, while the
 * injected variable reader and warning sink let the same path run without the real environment.
 */
#include "auth_config.h"

#include "address.h"

#include <cstdlib>

namespace oq::net {

namespace {

// Host part of "scheme://[userinfo@]host[:port][/...]", lower-cased; IPv6
// literals keep their brackets.
juce::String hostOf(const juce::String& address) {
    auto rest = address.fromFirstOccurrenceOf("://", false, false);
    auto authority = rest.upToFirstOccurrenceOf("/", false, false)
                         .upToFirstOccurrenceOf("?", false, false)
                         .upToFirstOccurrenceOf("#", false, false);
    if (authority.containsChar('@')) authority = authority.fromLastOccurrenceOf("@", false, false);
    // "[::1]:8080" gives "[::1]"; cutting at the first colon would leave only "[".
    if (authority.startsWithChar('[')) return authority.upToFirstOccurrenceOf("]", true, false).toLowerCase();
    return authority.upToFirstOccurrenceOf(":", false, false).toLowerCase();
}

} // namespace

bool isLoopbackAddress(const juce::String& address) {
    const auto lower = address.toLowerCase();
    if (!lower.startsWith("http://") && !lower.startsWith("https://")) return false;
    return isThisMachine(hostOf(address));
}

bool isSafeServiceAddress(const juce::String& address) {
    const auto lower = address.toLowerCase();
    if (lower.startsWith("https://")) return hostOf(address).isNotEmpty();
    if (lower.startsWith("http://")) return isThisMachine(hostOf(address));
    return false;
}

AuthConfig AuthConfig::defaults() {
    AuthConfig c;
    c.issuer = "https://id.orquilo.com/oidc";
    c.resource = "https://api.orquilo.com";
    c.apiBase = "https://orquilo.com";
    c.clientId = "k7tmwz2rdh5nacf3xlu9j";
    c.scopes = "openid profile email offline_access";
    return c;
}

AuthConfig AuthConfig::fromEnvironment(const std::function<juce::String(const char*)>& getEnv,
                                       const std::function<void(const juce::String&)>& warn) {
    auto c = defaults();
    juce::StringArray refused;

    // An empty variable counts as unset, so it cannot blank a default.
    if (auto v = getEnv("ORQUILO_LOGTO_CLIENT_ID"); v.isNotEmpty()) c.clientId = v;

    if (auto v = getEnv("ORQUILO_LOGTO_ISSUER"); v.isNotEmpty()) {
        if (isSafeServiceAddress(v))
            c.issuer = v;
        else
            refused.add("ORQUILO_LOGTO_ISSUER");
    }

    // The resource indicator names the API to the identity provider; it is
    // never contacted, so it is taken as it stands.
    if (auto v = getEnv("ORQUILO_API_RESOURCE"); v.isNotEmpty()) c.resource = v;

    if (auto v = getEnv("ORQUILO_API_BASE"); v.isNotEmpty()) {
        while (v.endsWithChar('/')) v = v.dropLastCharacters(1);
        if (isSafeServiceAddress(v))
            c.apiBase = v;
        else
            refused.add("ORQUILO_API_BASE");
    }

    // Calling an empty std::function would throw, so a missing `warn` just drops the text.
    if (!refused.isEmpty() && warn)
        warn("Ignoring " + refused.joinIntoString(" and ") +
             ": service addresses must use https (http only for loopback hosts); using the built-in address.");
    return c;
}

AuthConfig AuthConfig::current() {
    return fromEnvironment(
        [](const char* name) {
            const char* v = std::getenv(name);
            return v != nullptr ? juce::String::fromUTF8(v) : juce::String();
        },
        [](const juce::String& text) { juce::Logger::writeToLog("Orquilo: " + text); });
}

const AuthConfig& AuthConfig::shared() {
    // Concurrent first callers wait for one initialisation, so current() logs its warning at most
    // once through here.
    static const AuthConfig config = current();
    return config;
}

} // namespace oq::net
