/*
 * Splits addresses into scheme, host, port and rest, and bases the fetch and redirect decisions on
 * those parts. split() feeds originOf, which gives a comparable origin, while kindOf sorts the
 * host into this machine, elsewhere or unreadable. The fetch rules combine the two and refuse what
 * cannot be parsed. The functions keep no state, so they can be called in any order.
 */
#include "address.h"

#include "auth_config.h"

#include <arpa/inet.h>
#include <netinet/in.h>

namespace oq::net {

namespace {

struct Parts {
    juce::String scheme;    // lower case
    juce::String authority; // as written, without userinfo
    juce::String host;      // lower case
    juce::String port;
    juce::String rest; // from the first "/", "?" or "#" on
    bool userInfo = false;
};

// On false, out may be partly filled, so its fields count only after true. Schemes other than http
// and https pass too, with an empty port if none is written; limiting the scheme is left to
// originOf.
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
    out.userInfo = authority.containsChar('@');
    if (out.userInfo) authority = authority.fromLastOccurrenceOf("@", false, false);
    out.authority = authority;
    if (authority.startsWithChar('[')) {
        // The brackets stay in the host, because kindOf tells an IPv6 literal by them, and the
        // colons inside must not be taken for the start of a port.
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
    // Going through an integer gives the ports "0443" and "443" the same origin.
    return p.scheme + "://" + p.host + ":" + juce::String(p.port.getIntValue());
}

bool isSameOrigin(const juce::String& address, const juce::String& base) {
    const auto a = originOf(address);
    // Two unusable addresses both give an empty origin; without this test they would count as the
    // same.
    return a.isNotEmpty() && a == originOf(base);
}

namespace {

enum class Host { elsewhere, thisMachine, unreadable };

Host kindOf(const juce::String& host) {
    auto name = host.toLowerCase();
    if (name.startsWithChar('[')) {
        if (!name.endsWithChar(']')) return Host::unreadable;
        in6_addr a{};
        // A zone ("%25eth0") or anything else inet_pton does not read.
        if (::inet_pton(AF_INET6, name.substring(1, name.length() - 1).toRawUTF8(), &a) != 1) return Host::unreadable;
        if (IN6_IS_ADDR_LOOPBACK(&a) || IN6_IS_ADDR_UNSPECIFIED(&a)) return Host::thisMachine;
        if ((IN6_IS_ADDR_V4MAPPED(&a) || IN6_IS_ADDR_V4COMPAT(&a)) && (a.s6_addr[12] == 127 || a.s6_addr[12] == 0))
            return Host::thisMachine;
        return Host::elsewhere;
    }
    if (name.endsWithChar('.')) name = name.dropLastCharacters(1);
    if (name.isEmpty() || !name.containsOnly("abcdefghijklmnopqrstuvwxyz0123456789.-_")) return Host::unreadable;
    if (name == "localhost" || name.endsWith(".localhost")) return Host::thisMachine;
    // Dotted numbers (decimal, octal or hex): what inet_aton, and libcurl
    // with it, reads as an IPv4 address.
    if (name.containsOnly("0123456789abcdefx.")) {
        // A name such as "cafe.de" also consists of these characters, but inet_aton does not read
        // it, so it falls through to elsewhere.
        in_addr a{};
        if (::inet_aton(name.toRawUTF8(), &a) == 1) {
            // ntohl puts the first number in the top byte whatever the machine's byte order:
            // 2130706433 is 0x7f000001, which gives 127.
            const auto first = ntohl(a.s_addr) >> 24;
            return first == 127 || first == 0 ? Host::thisMachine : Host::elsewhere;
        }
    }
    return Host::elsewhere;
}

Host kindOfAddress(const juce::String& address) {
    Parts p;
    return split(address.trim(), p) ? kindOf(p.host) : Host::unreadable;
}

// https anywhere, or http on this machine: the rule for the exchanges with
// the configured service and identity provider.
bool isPlainFetchable(const juce::String& address) {
    const auto origin = originOf(address);
    if (origin.startsWith("https://")) return kindOfAddress(address) != Host::unreadable;
    return origin.startsWith("http://") && kindOfAddress(address) == Host::thisMachine;
}

} // namespace

// False covers unreadable hosts as well, so it does not prove that a host is remote.
bool isThisMachine(const juce::String& host) {
    return kindOf(host) == Host::thisMachine;
}

bool isFetchableAddress(const juce::String& address, const juce::String& serviceBase) {
    Parts p;
    if (!split(address.trim(), p) || p.userInfo || originOf(address).isEmpty()) return false;
    switch (kindOf(p.host)) {
    case Host::elsewhere:
        return p.scheme == "https";
    case Host::thisMachine:
        return kindOfAddress(serviceBase) == Host::thisMachine && originOf(address) == originOf(serviceBase);
    case Host::unreadable:
        break;
    }
    return false;
}

bool isFetchableRedirect(const juce::String& first, const juce::String& target) {
    return isPlainFetchable(target) && (isLoopbackAddress(first) || !isLoopbackAddress(target));
}

juce::String resolveLocation(const juce::String& current, const juce::String& location) {
    const auto loc = location.trim();
    // The test of the prefix keeps a relative location with "://" in its query from passing as
    // absolute, since "/" and "?" are not among the scheme characters.
    if (loc.indexOf("://") > 0 &&
        loc.upToFirstOccurrenceOf("://", false, false)
            .containsOnly("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-."))
        return loc;
    Parts p;
    if (!split(current, p)) return loc;
    const auto root = p.scheme + "://" + p.authority;
    // Has to come before the "/" test, which would also match and keep the old host.
    if (loc.startsWith("//")) return p.scheme + ":" + loc;
    if (loc.startsWithChar('/')) return root + loc;
    // The query goes first, so that a "/" inside it is not taken for a folder. From "/a/b?x=/y",
    // "c" gives "/a/c" and "?z" gives "/a/b?z".
    auto path = p.rest.upToFirstOccurrenceOf("?", false, false).upToFirstOccurrenceOf("#", false, false);
    if (loc.startsWithChar('?')) return root + path + loc;
    path = path.upToLastOccurrenceOf("/", true, false);
    if (path.isEmpty()) path = "/";
    return root + path + loc;
}

} // namespace oq::net
