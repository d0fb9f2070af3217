// Texts every request is built from: form encoding, API addresses, the user
// agent, the method that goes on the wire and the upload media types.
#include "net/auth_config.h"
#include "net/http.h"
#include "net/mime.h"

#include <gtest/gtest.h>

#include <sys/utsname.h>

namespace {

// Each row gives the pairs in insertion order and the exact text they must encode to. Names are
// escaped like values, a space becomes %20 and not a plus sign, and an empty value keeps its
// equals sign. Escaping works on UTF-8 bytes, so the two-byte letter Ü turns into %C3%9C.
TEST(FormEncode, EscapesEveryByteButTheUnreservedOnes) {
    struct Case {
        std::vector<std::pair<const char*, const char*>> pairs;
        const char* expected;
    };
    const Case cases[] = {
        {{}, ""},
        {{{"a", "b c&d"}}, "a=b%20c%26d"},
        {{{"grant_type", "refresh_token"}, {"refresh_token", "x+y/z="}},
         "grant_type=refresh_token&refresh_token=x%2By%2Fz%3D"},
        {{{"keep", "AZaz09_-.~()"}}, "keep=AZaz09_-.~()"},
        {{{"scope", "openid profile"}}, "scope=openid%20profile"},
        {{{"k=y", "a:b?c#d"}}, "k%3Dy=a%3Ab%3Fc%23d"},
        {{{"name", "Ünï"}}, "name=%C3%9Cn%C3%AF"},
        {{{"empty", ""}}, "empty="},
        {{{"star", "*!'"}}, "star=%2A%21%27"},
    };
    for (const auto& c : cases) {
        juce::StringPairArray pairs;
        // The table is UTF-8, which the plain char pointer constructor of juce::String does not
        // accept beyond ASCII; the row with Ünï needs fromUTF8.
        for (auto& [k, v] : c.pairs) pairs.set(juce::String::fromUTF8(k), juce::String::fromUTF8(v));
        EXPECT_EQ(oq::net::formEncode(pairs), c.expected);
    }
}

// The names are deliberately out of alphabetical order, so an encoder that sorted them would fail.
TEST(FormEncode, KeepsInsertionOrder) {
    juce::StringPairArray pairs;
    pairs.set("z", "1");
    pairs.set("a", "2");
    pairs.set("m", "3");
    EXPECT_EQ(oq::net::formEncode(pairs), "z=1&a=2&m=3");
}

// Builds a query object for the table below. The var shares ownership of the reference-counted
// DynamicObject, so nobody has to delete it.
juce::var object(std::initializer_list<std::pair<const char*, juce::var>> props) {
    auto* o = new juce::DynamicObject();
    for (auto& [k, v] : props) o->setProperty(k, v);
    return juce::var(o);
}

TEST(ApiUrl, BuildsAddressesOnTheApiBase) {
    const juce::String base = "https://svc.example";
    // An array value repeats its name for each element: id with 1 and 2 becomes id=1&id=2.
    juce::Array<juce::var> oneTwo{juce::var(1), juce::var(2)};
    struct Case {
        const char* path;
        juce::var query;
        const char* expected;
    };
    // A path joins the base with exactly one slash, whether or not it brings its own. An https
    // address, in any letter case, is kept as it is, while an http one is treated as a path and so
    // stays on the API host. A void property is left out, a query that is not an object adds
    // nothing, and a path that already has a question mark is continued with an ampersand: page=2
    // plus q gives page=2&q=a%20b%26c.
    const Case cases[] = {
        {"api/items", juce::var(), "https://svc.example/api/items"},
        {"/api/items", juce::var(), "https://svc.example/api/items"},
        {"https://cdn.example/f?sig=a", juce::var(), "https://cdn.example/f?sig=a"},
        {"HTTPS://cdn.example/f", juce::var(), "HTTPS://cdn.example/f"},
        {"http://evil.example/x", juce::var(), "https://svc.example/http://evil.example/x"},
        {"/api/items", object({{"id", juce::var(oneTwo)}, {"gone", juce::var()}}),
         "https://svc.example/api/items?id=1&id=2"},
        {"/api/items?page=2", object({{"q", "a b&c"}}), "https://svc.example/api/items?page=2&q=a%20b%26c"},
        {"/api/items", object({{"n", 3.5}, {"on", true}, {"off", false}, {"i", 42}}),
         "https://svc.example/api/items?n=3.5&on=true&off=false&i=42"},
        {"/api/items", juce::var("not an object"), "https://svc.example/api/items"},
    };
    // Passing true makes toString include the query parameters, which several rows depend on.
    for (const auto& c : cases) EXPECT_EQ(oq::net::apiUrl(base, c.path, c.query).toString(true), c.expected) << c.path;
}

// Without a base argument the address is built on the apiBase of the shared configuration, so the
// expected text is read from there too.
TEST(ApiUrl, UsesTheProcessConfiguration) {
    EXPECT_EQ(oq::net::apiUrl("/api/account", {}).toString(true),
              oq::net::AuthConfig::shared().apiBase + "/api/account");
}

TEST(UserAgent, NamesTheProductAndTheKernel) {
    // The kernel release differs between machines, so the expected text is put together from uname
    // at run time.
    struct utsname info {};
    ASSERT_EQ(::uname(&info), 0);
    EXPECT_EQ(oq::net::userAgent(), "OrquiloPlugin/1.0.0 (Linux " + juce::String::fromUTF8(info.release) + ")");
}

TEST(Request, MethodOnTheWire) {
    struct Case {
        const char* method;
        const char* body;
        bool upload;
        const char* expected;
    };
    // A GET turns into a POST as soon as it has a body or an upload file, while other methods keep
    // their name even with a body. An empty method counts as GET, and lower case is passed on
    // unchanged.
    const Case cases[] = {
        {"GET", "", false, "GET"},   {"GET", "a", false, "POST"}, {"GET", "", true, "POST"},
        {"POST", "", false, "POST"}, {"PUT", "", false, "PUT"},   {"DELETE", "a", false, "DELETE"},
        {"get", "", false, "get"},   {"", "", false, "GET"},
    };
    for (const auto& c : cases) {
        oq::net::Request r;
        r.method = c.method;
        r.body = c.body;
        // Only the path matters here: nothing is sent, so the file need not exist.
        if (c.upload) r.uploadFile = juce::File("/tmp/some.wav");
        EXPECT_EQ(r.effectiveMethod(), c.expected) << c.method << " " << c.body;
    }
}

TEST(MimeTypes, TableAndFallback) {
    // The last extension decides, in any letter case, so song.wav.zip is a zip. A name with no
    // extension, an unlisted one or just a trailing dot falls back to application/octet-stream,
    // while .wav on its own still counts as a wav extension.
    const std::pair<const char*, const char*> cases[] = {
        {"a.wav", "audio/wav"},
        {"A.WAV", "audio/wav"},
        {"a.aif", "audio/aiff"},
        {"a.aiff", "audio/aiff"},
        {"a.flac", "audio/flac"},
        {"a.mp3", "audio/mpeg"},
        {"a.m4a", "audio/mp4"},
        {"a.aac", "audio/aac"},
        {"a.ogg", "audio/ogg"},
        {"a.mid", "audio/midi"},
        {"a.MIDI", "audio/midi"},
        {"a.mp4", "video/mp4"},
        {"a.mov", "video/quicktime"},
        {"a.webm", "video/webm"},
        {"a.png", "image/png"},
        {"a.jpg", "image/jpeg"},
        {"a.Jpeg", "image/jpeg"},
        {"a.webp", "image/webp"},
        {"a.gif", "image/gif"},
        {"a.txt", "text/plain"},
        {"a.zip", "application/zip"},
        {"song.wav.zip", "application/zip"},
        {"noextension", "application/octet-stream"},
        {"a.m4v", "application/octet-stream"},
        {"a.opus", "application/octet-stream"},
        {"trailingdot.", "application/octet-stream"},
        {".wav", "audio/wav"},
    };
    for (auto& [name, type] : cases)
        EXPECT_EQ(oq::net::mimeTypeFor(juce::File("/tmp/x").getChildFile(name)), type) << name;
}

} // namespace
