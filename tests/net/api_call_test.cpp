// Authenticated API calls and library uploads against the loopback service:
// the token, the headers, the one forced refresh after a 401, the bodies, and
// where the token may go.
#include "support/auth_fixture.h"

#include "net/api_call.h"

#include <gtest/gtest.h>

namespace {

using oq::net::ApiCall;
using oq::net::AuthManager;
using oq::net::MemoryCredentialStore;
using oqtest::AuthFixture;
using oqtest::FakeService;

// Members are built in declaration order and destroyed in reverse: the fixture refers to the fake
// service, and the manager uses the store, so `m` comes last and goes first. Keep that order when
// adding members.
struct Service {
    FakeService fake;
    AuthFixture fx{fake};
    MemoryCredentialStore store;
    std::unique_ptr<AuthManager> m;

    // A signed-in start needs the refresh token in the store before the manager is made, because
    // the manager picks it up from there when it starts.
    explicit Service(bool signedIn) {
        if (signedIn) store.save(juce::String(fake.issueTokens().second));
        m = fx.make(store);
        EXPECT_TRUE(fx.settle(*m));
        // The start-up requests are dropped from the log, so grants() counts only the refreshes a
        // test causes and at(0) is the test's own first request.
        fake.clearLog();
    }

    // Counts the requests that reached the token endpoint since the last clearLog(), whether they
    // were granted or refused.
    size_t grants() const { return fake.requestsTo("/oidc/token").size(); }
};

// The default body is a void var, which stands for "no body". Several tests pass the method in
// lower case on purpose, to see it arrive in upper case.
ApiCall call(const char* method, const char* path, juce::var body = {}) {
    ApiCall c;
    c.method = method;
    c.path = path;
    c.body = std::move(body);
    return c;
}

TEST(ApiCall, SignedOutSendsNothing) {
    Service s(false);
    const auto r = oq::net::callApi(*s.m, call("get", "/api/things"), {}, nullptr);
    EXPECT_EQ(r.status, 401);
    EXPECT_EQ(r.body, oq::net::kUnauthenticatedBody);
    EXPECT_EQ(r.error, "");
    EXPECT_TRUE(s.fake.requests().empty());

    // The file does not exist, yet the answer is a plain 401: the missing token is noticed before
    // the file matters. Unlike callApi, the upload gives an empty body here.
    const auto up = oq::net::uploadToLibrary(*s.m, juce::File("/nonexistent"), "", {}, {}, nullptr);
    EXPECT_EQ(up.status, 401);
    EXPECT_EQ(up.body, "");
    EXPECT_TRUE(s.fake.requests().empty());
}

TEST(ApiCall, HeadersAndJsonTextBodyUnchanged) {
    Service s(true);
    const juce::String text = "{\"b\": [1, 2],  \"a\": \"\\u00e9\"}";
    const auto r = oq::net::callApi(*s.m, call("post", "/echo", text), {}, nullptr);
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.body, text) << "a string body goes out byte for byte";
    const auto seen = s.fake.requestsTo("/echo").at(0);
    EXPECT_EQ(seen.method, "POST");
    // An unforced call returns the token held in memory, so this reads the one just sent without
    // causing a new grant.
    EXPECT_EQ(seen.header("Authorization"), "Bearer " + s.m->accessToken(false).toStdString());
    EXPECT_EQ(seen.header("Accept"), "application/json");
    EXPECT_EQ(seen.header("X-Orquilo-Client"), "plugin");
    EXPECT_EQ(seen.header("Content-Type"), "application/json");

    // The var made from this pointer below takes over the reference-counted object, so nothing
    // here deletes it.
    auto* object = new juce::DynamicObject();
    object->setProperty("n", 3);
    object->setProperty("list", juce::Array<juce::var>{1, "x"});
    const auto j = oq::net::callApi(*s.m, call("PUT", "/echo", juce::var(object)), {}, nullptr);
    EXPECT_EQ(j.body, "{\"n\": 3, \"list\": [1, \"x\"]}") << "other values go as one-line JSON";

    // With a void body the POST still goes out, but without content and without a Content-Type
    // header.
    const auto empty = oq::net::callApi(*s.m, call("post", "/echo"), {}, nullptr);
    EXPECT_EQ(empty.status, 200);
    const auto last = s.fake.requestsTo("/echo").back();
    EXPECT_EQ(last.method, "POST");
    EXPECT_EQ(last.body, "");
    EXPECT_FALSE(last.header("Content-Type").has_value());
}

TEST(ApiCall, QueryParameters) {
    Service s(true);
    ApiCall c = call("GET", "/status/q");
    auto* q = new juce::DynamicObject();
    juce::Array<juce::var> tags;
    tags.add(juce::var("a b"));
    tags.add(juce::var(2));
    q->setProperty("tag", tags);
    // A void value drops its key, while an array repeats its key once per element. So tag = ["a
    // b", 2] with a void skip becomes tag=a%20b&tag=2.
    q->setProperty("skip", juce::var());
    c.query = juce::var(q);
    ASSERT_EQ(oq::net::callApi(*s.m, c, {}, nullptr).status, 200);
    EXPECT_EQ(s.fake.requestsTo("/status/q").at(0).query, "tag=a%20b&tag=2");
}

TEST(ApiCall, UnauthorisedOnceRefreshesAndRetries) {
    Service s(true);
    const auto before = s.m->accessToken(false);
    // Only one reply is scripted. The first request uses it up, and the retry gets the fake
    // service's usual 200 with "ok".
    s.fake.script("/status/a", {oqtest::reply(401, "{\"error\":\"expired\"}")});
    const auto r = oq::net::callApi(*s.m, call("GET", "/status/a"), {}, nullptr);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "ok");
    EXPECT_EQ(s.grants(), 1u) << "one forced refresh";
    const auto sent = s.fake.requestsTo("/status/a");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].header("Authorization"), "Bearer " + before.toStdString());
    // A retry with the refused token would be pointless, so the second request must carry the one
    // from the refresh.
    EXPECT_NE(sent[1].header("Authorization"), sent[0].header("Authorization"));
}

TEST(ApiCall, UnauthorisedTwiceGivesAnEmptyFourOhOne) {
    Service s(true);
    // The retry is refused as well. The call then stops at two requests and one grant, and the
    // service's own error text is not passed on.
    s.fake.script("/status/b", {oqtest::reply(401, "{\"error\":\"no\"}"), oqtest::reply(401, "{\"error\":\"no\"}")});
    const auto r = oq::net::callApi(*s.m, call("GET", "/status/b"), {}, nullptr);
    EXPECT_EQ(r.status, 401);
    EXPECT_EQ(r.body, "");
    EXPECT_EQ(s.fake.requestsTo("/status/b").size(), 2u);
    EXPECT_EQ(s.grants(), 1u);
}

TEST(ApiCall, RejectedForcedRefreshGivesTheUnauthenticatedAnswer) {
    Service s(true);
    s.fake.script("/status/c", {oqtest::reply(401)});
    // The refresh itself is refused, so there is no token to retry with. The caller gets the same
    // answer as when signed out, not the empty body of a second 401, and the manager really is
    // signed out afterwards.
    s.fake.script("/oidc/token", {oqtest::reply(400, "{\"error\":\"invalid_grant\"}")});
    const auto r = oq::net::callApi(*s.m, call("GET", "/status/c"), {}, nullptr);
    EXPECT_EQ(r.status, 401);
    EXPECT_EQ(r.body, oq::net::kUnauthenticatedBody);
    EXPECT_EQ(s.m->currentState(), AuthManager::State::SignedOut);
}

TEST(ApiCall, TheTokenGoesOnlyToTheApiOrigin) {
    Service s(true);
    // A plain foreign host, the same with an upper-case scheme, and a host that merely begins with
    // the API's address. Comparing the scheme by case, or the host by prefix, would let one of
    // them through.
    const char* foreign[] = {
        "https://evil.example/api/x",
        "HTTPS://evil.example/api/x",
        "https://127.0.0.1.evil.example/api/x",
    };
    // Everything before the "@" is user information, so the host is the part after it, although
    // the text starts with the API's address and port.
    const auto withUserInfo = "https://127.0.0.1:" + std::to_string(s.fake.port()) + "@evil.example/api/x";
    const auto otherPort = "http://127.0.0.1:" + std::to_string(s.fake.port() + 1) + "/api/x";
    std::vector<std::string> paths(std::begin(foreign), std::end(foreign));
    paths.push_back(withUserInfo);
    paths.push_back(otherPort); // not absolute: appended to the base as a path
    for (const auto& path : paths) {
        // The 404 comes from the fake service, which shows that the request reached the API base.
        // The log is cleared afterwards, so that the final check of an empty log speaks for the
        // refused addresses.
        if (path == otherPort) {
            const auto r = oq::net::callApi(*s.m, call("GET", path.c_str()), {}, nullptr);
            EXPECT_EQ(r.status, 404) << path;
            EXPECT_EQ(s.fake.requests().size(), 1u) << "sent to the API base only";
            s.fake.clearLog();
            continue;
        }
        const auto r = oq::net::callApi(*s.m, call("GET", path.c_str()), {}, nullptr);
        // Status 0 means that there was no HTTP answer at all; the reason is in the error field.
        EXPECT_EQ(r.status, 0) << path;
        EXPECT_EQ(r.error, oq::net::kForeignAddress) << path;
    }
    EXPECT_TRUE(s.fake.requests().empty());
}

TEST(ApiCall, BackslashBeforeAnAtSignDoesNotHideTheHost) {
    // libcurl takes "api.orquilo.test\" for a user name and connects to the
    // host after the "@": an address that only looks like the API base's must
    // be refused before the token goes anywhere.
    // (Refused before any token is asked for, so a signed-out manager serves.)
    FakeService fake;
    AuthFixture fx{fake};
    MemoryCredentialStore store;
    auto config = oqtest::configFor(fake);
    // The base must be changed before the manager is made, so this test builds its own instead of
    // using Service.
    config.apiBase = "https://api.orquilo.test";
    AuthManager m(config, store, fx.clock.clock(), fx.options());

    const auto path = "https://api.orquilo.test\\@127.0.0.1:" + std::to_string(fake.port()) + "/api/x";
    const auto r = oq::net::callApi(m, call("GET", path.c_str()), {}, nullptr);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.error, oq::net::kForeignAddress);
    EXPECT_TRUE(fake.requests().empty());
}

TEST(ApiCall, RedirectToAnotherHostCarriesNoToken) {
    Service s(true);
    // "localhost" is a different host name for the same fake service, so the redirect leaves the
    // API's host while one log still shows both requests.
    const auto elsewhere = "http://localhost:" + std::to_string(s.fake.port()) + "/echo";
    s.fake.script("/status/moved", {oqtest::reply(302, "", {{"Location", elsewhere}})});
    const auto r = oq::net::callApi(*s.m, call("GET", "/status/moved"), {}, nullptr);
    EXPECT_EQ(r.status, 200);
    const auto moved = s.fake.requestsTo("/status/moved");
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_TRUE(moved[0].header("Authorization").has_value());
    const auto landed = s.fake.requestsTo("/echo");
    ASSERT_EQ(landed.size(), 1u);
    EXPECT_FALSE(landed[0].header("Authorization").has_value());
}

TEST(ApiCall, CancelledCallReportsCancelled) {
    Service s(true);
    // The flag is already set before the call starts, so the API request must not go out at all.
    std::atomic<bool> cancel{true};
    const auto r = oq::net::callApi(*s.m, call("GET", "/status/x"), {}, &cancel);
    EXPECT_EQ(r.error, oq::net::kCancelled);
    EXPECT_TRUE(s.fake.requestsTo("/status/x").empty());
}

TEST(Upload, MultipartFieldsTagsAndFile) {
    Service s(true);
    // The space in the name checks that the file name reaches the part header unchanged inside its
    // quotes.
    const auto file = s.fx.folder().getChildFile("take 1.wav");
    ASSERT_TRUE(file.replaceWithText("RIFFdata"));
    juce::StringPairArray form;
    form.set("title", "Take one");
    form.set("kind", "audio");
    const auto r = oq::net::uploadToLibrary(*s.m, file, "audio/wav", form, {"drums", "loop"}, nullptr);
    ASSERT_EQ(r.status, 200);
    const auto seen = s.fake.requestsTo("/api/library/upload").at(0);
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.header("X-Orquilo-Client"), "plugin");
    // Form fields come first in the order they were set, then one "tags" part per tag, and the
    // file last.
    EXPECT_EQ(seen.multipartNames(), (std::vector<std::string>{"title", "kind", "tags", "tags", "file"}));
    EXPECT_NE(seen.body.find("filename=\"take 1.wav\""), std::string::npos);
    EXPECT_NE(seen.body.find("Content-Type: audio/wav"), std::string::npos);
    EXPECT_NE(seen.body.find("RIFFdata"), std::string::npos);
    EXPECT_NE(seen.body.find("drums"), std::string::npos);
}

TEST(Upload, UnauthorisedTwiceGivesAnEmptyFourOhOne) {
    Service s(true);
    const auto file = s.fx.folder().getChildFile("a.bin");
    ASSERT_TRUE(file.replaceWithText("x"));
    s.fake.script("/api/library/upload", {oqtest::reply(401, "{\"e\":1}"), oqtest::reply(401, "{\"e\":1}")});
    const auto r = oq::net::uploadToLibrary(*s.m, file, "", {}, {}, nullptr);
    EXPECT_EQ(r.status, 401);
    EXPECT_EQ(r.body, "");
    const auto sent = s.fake.requestsTo("/api/library/upload");
    ASSERT_EQ(sent.size(), 2u);
    // An empty type falls back to application/octet-stream. Looking at the second request also
    // shows that the retry sends the multipart body again.
    EXPECT_NE(sent[1].body.find("Content-Type: application/octet-stream"), std::string::npos);
}

} // namespace
