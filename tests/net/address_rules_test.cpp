// The address rules of the account client (token origin, fetchable download
// addresses, redirect resolution) and the bounded JSON parse of answers.
#include "net/address.h"
#include "net/auth_config.h"
#include "net/json_limits.h"

#include <gtest/gtest.h>

namespace {

TEST(AddressRules, Origins) {
    struct Case {
        const char* address;
        const char* origin;
    };
    const Case cases[] = {
        {"https://API.Example.com/api/x?y=1", "https://api.example.com:443"},
        {"https://api.example.com:443/a", "https://api.example.com:443"},
        {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
        {"https://api.example.com@evil.example/x", "https://evil.example:443"},
        // libcurl reads "a\@b" as user "a\" at host b, a browser as host a:
        // an address the two read differently has no origin at all.
        {"https://evil.example\\@api.example.com/", ""},
        {"https://api.example.com\\@evil.example/", ""},
        {"https://[::1]:9/x", "https://[::1]:9"},
        {"ftp://api.example.com/x", ""},
        {"file:///etc/passwd", ""},
        {"https://", ""},
        {"https://host:12ab/", ""},
        {"/relative/path", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(oq::net::originOf(c.address), juce::String(c.origin)) << c.address;
    // All three parts must agree: the refusals differ in port, then scheme, then host, where a
    // longer name that merely begins with the right one does not pass. In the last case the
    // address has no origin, and so matches nothing.
    EXPECT_TRUE(oq::net::isSameOrigin("https://a.example/api/x", "https://a.example"));
    EXPECT_FALSE(oq::net::isSameOrigin("https://a.example:8443/api/x", "https://a.example"));
    EXPECT_FALSE(oq::net::isSameOrigin("http://a.example/api/x", "https://a.example"));
    EXPECT_FALSE(oq::net::isSameOrigin("https://a.example.evil/x", "https://a.example"));
    EXPECT_FALSE(oq::net::isSameOrigin("https://a.example\\@evil.example/x", "https://a.example"));
}

// What a download may fetch: https anywhere but this machine; on this
// machine only the configured service's own origin (the tests' fake), in
// every spelling libcurl would take for it.
TEST(AddressRules, FetchableAddresses) {
    const char* service = "http://127.0.0.1:4000";
    struct Case {
        const char* address;
        bool fetchable;
    };
    // The scheme is compared without regard to case. A host that only starts with the service's
    // address is another machine, so plain http to it is refused, and a percent escape in the host
    // is refused even under https.
    const Case cases[] = {
        {"https://storage.example/f?sig=1", true},
        {"HTTPS://storage.example/f", true},
        {"http://127.0.0.1:4000/f", true},
        {"HTTP://127.0.0.1:4000/f", true},
        {"http://storage.example/f", false},
        {"http://127.0.0.1.evil.example/f", false},
        {"ftp://127.0.0.1/f", false},
        {"http://127.0.0.1\\@evil.example/f", false},
        {"file:///etc/passwd", false},
        {"gopher://x/", false},
        {"", false},
        {"https://storage%2eexample/f", false},
    };
    for (const auto& c : cases) EXPECT_EQ(oq::net::isFetchableAddress(c.address, service), c.fetchable) << c.address;
    // The same address was fetchable above. What changed is the service, which is no longer on
    // this machine.
    EXPECT_FALSE(oq::net::isFetchableAddress("http://127.0.0.1:4000/f", "https://orquilo.example"))
        << "plain http only to a service on this machine";
    EXPECT_TRUE(oq::net::isFetchableAddress("https://orquilo.example/f", "https://orquilo.example"));
}

// Every spelling of this machine that libcurl connects to, other than the
// service's own origin: refused as a download address, and as the target of
// a redirect from an https address; the generic redirect rule of the other
// exchanges refuses them too.
TEST(AddressRules, ThisMachineInEverySpellingIsRefused) {
    const char* service = "http://127.0.0.1:4000";
    const char* hosts[] = {
        "localhost:4000",
        "LOCALHOST:4000",
        "localhost.:4000",
        "app.localhost:4000",
        "127.1:4000",
        "127.0.0.2:4000",
        "127.0.0.1:4001",
        "127.0.0.1",
        "[::1]:4000",
        "[0:0:0:0:0:0:0:1]:4000",
        "[::ffff:127.0.0.1]:4000",
        "[::]:4000",
        "0.0.0.0:4000",
        "0:4000",
        "2130706433:4000",
        "0x7f000001:4000",
        "0x7f.0.0.1:4000",
        "0177.0.0.1:4000",
        "user@127.0.0.1:4001",
        "user:pw@localhost:4000",
        "storage.example@127.0.0.1:4001",
        "127.0.0.1.:4000",
        "user@127.0.0.1:4000",
    };
    for (const char* host : hosts) {
        // The https rounds are the telling ones: https to another host is fetchable, so a refusal
        // there can only come from recognising the host. Plain http would be refused for an
        // unknown host as well.
        for (const char* scheme : {"http://", "https://", "HTTPS://"}) {
            const auto address = juce::String(scheme) + host + "/secret.txt";
            EXPECT_FALSE(oq::net::isFetchableAddress(address, service)) << address;
            EXPECT_FALSE(oq::net::isFetchableAddress(address, "https://orquilo.example")) << address;
            EXPECT_FALSE(oq::net::isFetchableRedirect("https://storage.example/f", address)) << address;
            EXPECT_TRUE(oq::net::isLoopbackAddress(address)) << address;
        }
    }
}

// The rule depends on where the redirect starts. From https it leads only to https on another
// machine. From plain http on this machine it may stay here, also under another name such as
// localhost, or go out to https, but not to another scheme.
TEST(AddressRules, RedirectTargets) {
    struct Case {
        const char* first;
        const char* target;
        bool allowed;
    };
    const Case cases[] = {
        {"https://storage.example/f", "https://cdn.example/f", true},
        {"https://storage.example/f", "http://127.0.0.1:8080/admin", false},
        {"https://storage.example/f", "https://localhost/f", false},
        {"https://storage.example/f", "http://[::1]:9/f", false},
        {"https://storage.example/f", "http://cdn.example/f", false},
        {"http://127.0.0.1:9/f", "http://localhost:9/g", true},
        {"http://127.0.0.1:9/f", "https://cdn.example/f", true},
        {"http://127.0.0.1:9/f", "ftp://127.0.0.1/f", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(oq::net::isFetchableRedirect(c.first, c.target), c.allowed) << c.first << " -> " << c.target;
}

// A location is completed with what it lacks: "//" takes the scheme, "/" the scheme and host, and
// a bare name replaces the last path segment, so "z" seen from /x/y becomes /x/z. The old query is
// dropped each time. The file address comes back unchanged: resolving only builds the address, and
// whether it may be fetched is a separate check.
TEST(AddressRules, RedirectLocations) {
    struct Case {
        const char* current;
        const char* location;
        const char* resolved;
    };
    const Case cases[] = {
        {"https://a.example/x/y?q=1", "https://b.example/z", "https://b.example/z"},
        {"https://a.example/x/y?q=1", "//b.example/z", "https://b.example/z"},
        {"https://a.example/x/y?q=1", "/z?s=2", "https://a.example/z?s=2"},
        {"https://a.example/x/y?q=1", "z", "https://a.example/x/z"},
        {"https://a.example/x/y", "?p=3", "https://a.example/x/y?p=3"},
        {"https://a.example", "z", "https://a.example/z"},
        {"https://a.example/x", "file:///etc/passwd", "file:///etc/passwd"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(oq::net::resolveLocation(c.current, c.location), juce::String(c.resolved)) << c.location;
}

TEST(JsonLimits, NestingIsCheckedBeforeParsing) {
    // The outer object is level 1, the array 2 and the object inside it 3.
    EXPECT_EQ(oq::net::jsonNestingDepth("{\"a\":[1,{\"b\":2}]}"), 3);
    EXPECT_EQ(oq::net::jsonNestingDepth("{\"a\":\"[[[[\"}"), 1) << "brackets inside strings do not count";
    EXPECT_EQ(oq::net::jsonNestingDepth("[\"\\\"[\"]"), 1) << "escaped quotes stay inside the string";
    // The limit is inclusive: 256 levels parse and 257 do not. Both texts are balanced, so depth
    // alone decides.
    const auto deep = std::string(257, '[') + std::string(257, ']');
    EXPECT_TRUE(oq::net::parseBoundedJson(juce::String(deep)).isVoid());
    const auto fine = std::string(256, '[') + std::string(256, ']');
    EXPECT_TRUE(oq::net::parseBoundedJson(juce::String(fine)).isArray());
    // Too deep and malformed at once; a void result does not tell the caller which. Counting first
    // keeps such text away from a parser that recurses at each bracket.
    const auto hostile = std::string(100000, '[');
    EXPECT_TRUE(oq::net::parseBoundedJson(juce::String(hostile)).isVoid());
    EXPECT_TRUE(oq::net::parseBoundedJson("not json").isVoid());
}

// The parser decodes an overlong form of "[" ("\xc1\x9b") as "[": such text
// would nest without the count seeing it, so text that is not well-formed
// UTF-8 is refused before the count and the parser.
TEST(JsonLimits, OnlyWellFormedUtf8IsParsed) {
    struct Case {
        const char* name;
        std::string bytes;
        bool wellFormed;
    };
    // The overlong cases are split into two literals because a hex escape takes in every hex digit
    // that follows: written together, "\x9b1" would be read as one escape. Each of them carries
    // the value 0x5b, the code of "[": for c1 9b that is 1 * 64 + 0x1b.
    const std::vector<Case> cases{
        {"ASCII", "[1]", true},
        {"two, three and four bytes", "[\"\xc3\xa9\xe6\xbc\xa2\xf0\x9f\x8e\xb9\"]", true},
        {"last code point", "[\"\xf4\x8f\xbf\xbf\"]", true},
        {"overlong bracket",
         "\xc1\x9b"
         "1]",
         false},
        {"overlong in three bytes",
         "\xe0\x81\x9b"
         "1]",
         false},
        {"overlong in four bytes",
         "\xf0\x80\x81\x9b"
         "1]",
         false},
        {"surrogate", "[\"\xed\xa0\x80\"]", false},
        {"past U+10FFFF", "[\"\xf4\x90\x80\x80\"]", false},
        {"lone continuation byte", "[\"\x80\"]", false},
        {"cut short", "[\"\xe6\xbc", false},
        {"0xFF", "[\"\xff\"]", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(oq::net::isWellFormedUtf8(c.bytes), c.wellFormed) << c.name;
        const auto text = juce::String::fromUTF8(c.bytes.data(), static_cast<int>(c.bytes.size()));
        // Only the ill-formed cases must come back void. The overlong ones would read as "[1]",
        // one level deep and far below the limit, so the depth count cannot be what refuses them.
        EXPECT_TRUE(c.wellFormed || oq::net::parseBoundedJson(text).isVoid()) << c.name;
    }
    // Nesting the count cannot see once overflowed the parser's stack.
    std::string hidden;
    for (int i = 0; i < 200000; ++i) hidden += "\xc1\x9b";
    const auto text = juce::String::fromUTF8(hidden.data(), static_cast<int>(hidden.size()));
    // On this text the count does see the decoded brackets and passes the limit, so here both
    // checks stand in the parser's way.
    EXPECT_GT(oq::net::jsonNestingDepth(text), oq::net::kMaxJsonDepth);
    EXPECT_TRUE(oq::net::parseBoundedJson(text).isVoid());
}

TEST(JsonLimits, ProviderTextIsOneBoundedLine) {
    // Each control character becomes one space, so the pair \r\n leaves two; inner runs of spaces
    // are not collapsed.
    EXPECT_EQ(oq::net::plainProviderText("Bad\r\nrequest\t!"), "Bad  request !");
    EXPECT_EQ(oq::net::plainProviderText(juce::String::repeatedString("x", 1000)).length(), 300);
    // Spaces at the ends are trimmed and markup passes through unescaped, so whoever shows the
    // line must treat it as plain text.
    EXPECT_EQ(oq::net::plainProviderText("  <b>kept as text</b> "), "<b>kept as text</b>");
}

} // namespace
