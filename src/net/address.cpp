#include "address.h"

#include "auth_config.h"

namespace oq::net {

namespace {

struct Parts {
    juce::String scheme;    // lower case
    juce::String authority; // as written, without userinfo
    juce::String host;      // lower case
    juce::String port;
    juce::String rest; // from the first "/", "?" or "#" on
};

bool split(const juce::String& address, Parts& out) {
    const int colon = address.indexOf("://");
    if (colon <= 0) return false;
    out.scheme = address.substring(0, colon).toLowerCase();
    auto tail = address.substring(colon + 3);
    int end = tail.length();
    for (auto stop : {'/', '?', '#'}) {
        const int at = tail.indexOfChar(stop);
        if (at >= 0) end = std::min(end, at);
    }
    auto authority = tail.substring(0, end);
    out.rest = tail.substring(end);
    // libcurl ends the authority at "/", "?" or "#" only and takes what comes
    // before an "@" for user information, so "a\@b" connects to b while a
    // browser would read host a. Such an address is nobody's origin.
    if (authority.containsChar('\\')) return false;
    if (authority.containsChar('@')) authority = authority.fromLastOccurrenceOf("@", false, false);
    out.authority = authority;
    if (authority.startsWithChar('[')) {
        out.host = authority.upToFirstOccurrenceOf("]", true, false).toLowerCase();
        out.port = authority.fromFirstOccurrenceOf("]", false, false).fromFirstOccurrenceOf(":", false, false);
    } else {
        out.host = authority.upToFirstOccurrenceOf(":", false, false).toLowerCase();
        out.port = authority.fromFirstOccurrenceOf(":", false, false);
    }
    if (out.host.isEmpty()) return false;
    if (out.port.isEmpty()) out.port = out.scheme == "https" ? "443" : out.scheme == "http" ? "80" : "";
    return out.port.containsOnly("0123456789");
}

} // namespace

juce::String originOf(const juce::String& address) {
    Parts p;
    if (!split(address.trim(), p) || (p.scheme != "http" && p.scheme != "https")) return {};
    return p.scheme + "://" + p.host + ":" + juce::String(p.port.getIntValue());
}

bool isSameOrigin(const juce::String& address, const juce::String& base) {
    const auto a = originOf(address);
    return a.isNotEmpty() && a == originOf(base);
}

bool isFetchableAddress(const juce::String& address) {
    const auto origin = originOf(address);
    if (origin.startsWith("https://")) return true;
    return origin.startsWith("http://") && isLoopbackAddress(address);
}

bool isFetchableRedirect(const juce::String& first, const juce::String& target) {
    return isFetchableAddress(target) && (isLoopbackAddress(first) || !isLoopbackAddress(target));
}

juce::String resolveLocation(const juce::String& current, const juce::String& location) {
    const auto loc = location.trim();
    if (loc.indexOf("://") > 0 &&
        loc.upToFirstOccurrenceOf("://", false, false)
            .containsOnly("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-."))
        return loc;
    Parts p;
    if (!split(current, p)) return loc;
    const auto root = p.scheme + "://" + p.authority;
    if (loc.startsWith("//")) return p.scheme + ":" + loc;
    if (loc.startsWithChar('/')) return root + loc;
    auto path = p.rest.upToFirstOccurrenceOf("?", false, false).upToFirstOccurrenceOf("#", false, false);
    if (loc.startsWithChar('?')) return root + path + loc;
    path = path.upToLastOccurrenceOf("/", true, false);
    if (path.isEmpty()) path = "/";
    return root + path + loc;
}

} // namespace oq::net
