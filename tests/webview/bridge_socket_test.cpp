// The bridge's server against raw sockets: what it refuses, what every
// answer carries, and how messages, answers and events travel.
#include <fstream>
#include <sstream>

#include "net/json_limits.h"
#include "webview/bridge_fixture.h"

namespace oqwebtest {
namespace {

using Headers = std::multimap<std::string, std::string>;

void expectSafeHeaders(const RawResponse& r, const std::string& what) {
    EXPECT_EQ(r.header("cache-control"), "no-store") << what;
    EXPECT_EQ(r.header("x-content-type-options"), "nosniff") << what;
    EXPECT_EQ(r.header("referrer-policy"), "no-referrer") << what;
    EXPECT_FALSE(r.hasHeaderStartingWith("access-control-")) << what;
}

class BridgeSocketTest : public BridgeFixture {};

TEST_F(BridgeSocketTest, RefusesWithoutDetailOrCrossOriginHeaders) {
    start();
    PageStream page(port_, rootPath_);
    ASSERT_GT(page.pageId(), 0);
    const auto secret = rootPath_.substr(1, rootPath_.size() - 2);
    auto flipped = secret;
    flipped[5] = flipped[5] == 'a' ? 'b' : 'a';
    auto upper = juce::String(secret).toUpperCase().toStdString();
    if (upper == secret) upper[0] = 'G';
    const auto h = host();
    const auto o = origin();
    const auto message = invoke("record", R"(["x"])", 1);
    const std::string page1 = std::to_string(page.pageId());

    struct Case {
        const char* name;
        std::string method, target;
        Headers headers;
        std::string body;
    };
    const std::vector<Case> cases{
        {"no secret", "GET", "/", {{"Host", h}}, ""},
        {"no secret, a file", "GET", "/index.html", {{"Host", h}}, ""},
        {"wrong secret", "GET", "/" + flipped + "/", {{"Host", h}}, ""},
        {"secret in capitals", "GET", "/" + upper + "/", {{"Host", h}}, ""},
        {"secret cut short", "GET", "/" + secret.substr(0, 31) + "/", {{"Host", h}}, ""},
        {"secret with more", "GET", "/" + secret + "0/", {{"Host", h}}, ""},
        {"secret without slash", "GET", "/" + secret, {{"Host", h}}, ""},
        {"no Host", "GET", rootPath_, {}, ""},
        {"Host by name", "GET", rootPath_, {{"Host", "localhost:" + std::to_string(port_)}}, ""},
        {"Host without port", "GET", rootPath_, {{"Host", "127.0.0.1"}}, ""},
        {"Host on another port", "GET", rootPath_, {{"Host", "127.0.0.1:" + std::to_string(port_ + 1)}}, ""},
        {"Host rebound", "GET", rootPath_, {{"Host", "evil.example:" + std::to_string(port_)}}, ""},
        {"GET from a foreign Origin", "GET", rootPath_, {{"Host", h}, {"Origin", "https://evil.example"}}, ""},
        {"POST without Origin", "POST", rootPath_ + "__juce__/message", {{"Host", h}, {"X-Oq-Page", page1}}, message},
        {"POST from Origin null",
         "POST",
         rootPath_ + "__juce__/message",
         {{"Host", h}, {"Origin", "null"}, {"X-Oq-Page", page1}},
         message},
        {"POST from localhost",
         "POST",
         rootPath_ + "__juce__/message",
         {{"Host", h}, {"Origin", "http://localhost:" + std::to_string(port_)}, {"X-Oq-Page", page1}},
         message},
        {"POST from another port",
         "POST",
         rootPath_ + "__juce__/message",
         {{"Host", h}, {"Origin", "http://127.0.0.1:" + std::to_string(port_ + 1)}, {"X-Oq-Page", page1}},
         message},
        {"POST with wrong secret",
         "POST",
         "/" + flipped + "/__juce__/message",
         {{"Host", h}, {"Origin", o}, {"X-Oq-Page", page1}},
         message},
        {"POST from a stale page",
         "POST",
         rootPath_ + "__juce__/message",
         {{"Host", h}, {"Origin", o}, {"X-Oq-Page", std::to_string(page.pageId() + 1)}},
         message},
        {"POST elsewhere",
         "POST",
         rootPath_ + "index.html",
         {{"Host", h}, {"Origin", o}, {"X-Oq-Page", page1}},
         message},
        {"OPTIONS preflight",
         "OPTIONS",
         rootPath_ + "__juce__/message",
         {{"Host", h},
          {"Origin", o},
          {"Access-Control-Request-Method", "POST"},
          {"Access-Control-Request-Headers", "x-oq-page"}},
         ""},
        {"PUT", "PUT", rootPath_ + "index.html", {{"Host", h}, {"Origin", o}}, "x"},
        {"dot-dot", "GET", rootPath_ + "../" + secret + "/index.html", {{"Host", h}}, ""},
        {"dot-dot inside", "GET", rootPath_ + "a/../index.html", {{"Host", h}}, ""},
        {"encoded dots", "GET", rootPath_ + "%2e%2e/index.html", {{"Host", h}}, ""},
        {"encoded dot in capitals", "GET", rootPath_ + "%2E/index.html", {{"Host", h}}, ""},
        {"encoded name", "GET", rootPath_ + "index%2ehtml", {{"Host", h}}, ""},
        {"encoded slash", "GET", rootPath_ + "sub%2findex.html", {{"Host", h}}, ""},
        {"backslash", "GET", rootPath_ + "sub\\index.html", {{"Host", h}}, ""},
        {"sub-folder", "GET", rootPath_ + "sub/index.html", {{"Host", h}}, ""},
        {"empty segment", "GET", rootPath_ + "/index.html", {{"Host", h}}, ""},
        {"unknown file with query", "GET", rootPath_ + "missing.js?v=1", {{"Host", h}}, ""},
        {"reserved folder", "GET", rootPath_ + "__juce__/other", {{"Host", h}}, ""},
    };
    for (const auto& c : cases) {
        const auto r = rawRequest(port_, c.method, c.target, c.headers, c.body);
        EXPECT_GE(r.status, 400) << c.name;
        EXPECT_TRUE(r.body.empty()) << c.name << ": " << r.body;
        expectSafeHeaders(r, c.name);
    }
    // None of the refused posts reached a native.
    EXPECT_TRUE(recorded().empty());

    // The same page, asked properly, is served, with its query.
    for (const auto* target : {"", "index.html", "index.html?look=classic", "app.js"}) {
        const auto r = rawRequest(port_, "GET", rootPath_ + target, {{"Host", h}});
        EXPECT_EQ(r.status, 200) << target;
        expectSafeHeaders(r, target);
    }
}

TEST_F(BridgeSocketTest, BoundsBodiesAndNesting) {
    start();
    PageStream page(port_, rootPath_);
    // The server reads such a body to its end, unparsed, and refuses it.
    const auto big = post(page.pageId(), invoke("record", "[\"" + std::string(oq::net::kMaxJsonBytes, 'a') + "\"]", 1));
    EXPECT_EQ(big.status, 413);
    expectSafeHeaders(big, "oversize");

    std::string deep(300, '[');
    deep += std::string(300, ']');
    const auto nested = post(page.pageId(), invoke("record", "[" + deep + "]", 2));
    EXPECT_EQ(nested.status, 400);
    EXPECT_TRUE(nested.body.empty());

    for (const auto* bad : {"", "not json", "[1,2]", R"({"payload":{}})", R"({"eventId":7})"}) {
        const auto r = post(page.pageId(), bad);
        EXPECT_EQ(r.status, 400) << bad;
    }
    // A good message still goes through after all that.
    EXPECT_EQ(post(page.pageId(), invoke("record", R"(["ok"])", 3)).status, 204);
    EXPECT_NE(page.nextFrame().find(R"("promiseId":3)"), std::string::npos);
    EXPECT_EQ(recorded(), std::vector<std::string>{"ok"});
}

TEST_F(BridgeSocketTest, ServesHtmlWithBootstrapAndNonce) {
    start();
    const auto r = rawRequest(port_, "GET", rootPath_ + "index.html?x=1", {{"Host", host()}});
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.header("content-type"), "text/html; charset=utf-8");
    const auto policy = r.header("content-security-policy");
    const auto at = policy.find("'nonce-");
    ASSERT_NE(at, std::string::npos) << policy;
    const auto nonce = policy.substr(at + 7, policy.find('\'', at + 7) - at - 7);
    EXPECT_EQ(nonce.size(), 32u);
    EXPECT_NE(policy.find("frame-src 'none'"), std::string::npos);
    EXPECT_NE(policy.find("object-src 'none'"), std::string::npos);
    EXPECT_NE(policy.find("base-uri 'none'"), std::string::npos);
    // The bootstrap comes first in <head>; the page's own script carries the
    // same nonce.
    const auto head = r.body.find("<head>");
    ASSERT_NE(head, std::string::npos);
    EXPECT_EQ(r.body.find("<script nonce=\"" + nonce + "\">"), head + 6);
    EXPECT_NE(r.body.find("<script nonce=\"" + nonce + "\">window.x=1"), std::string::npos);
    EXPECT_NE(r.body.find("\"__juce__platform\":[\"linux\"]"), std::string::npos);
    EXPECT_NE(r.body.find("\"oqVersion\":[\"1.0.0\"]"), std::string::npos);
    EXPECT_EQ(r.body.find(rootPath_ + "__juce__/") != std::string::npos, true);

    // A new nonce for every answer.
    const auto again = rawRequest(port_, "GET", rootPath_, {{"Host", host()}});
    EXPECT_EQ(again.header("content-security-policy").find(nonce), std::string::npos);

    // Other files carry no bootstrap.
    const auto js = rawRequest(port_, "GET", rootPath_ + "app.js", {{"Host", host()}});
    EXPECT_EQ(js.body, "window.y = 2;\n");
}

TEST_F(BridgeSocketTest, PageCspComesFromOptionsWithItsNonce) {
    start(baseOptions().withContentSecurityPolicy("default-src 'none'; script-src 'nonce-{nonce}'"));
    const auto r = rawRequest(port_, "GET", rootPath_, {{"Host", host()}});
    const auto policy = r.header("content-security-policy");
    ASSERT_EQ(policy.rfind("default-src 'none'; script-src 'nonce-", 0), 0u) << policy;
    EXPECT_EQ(policy.find("{nonce}"), std::string::npos);
}

TEST_F(BridgeSocketTest, ListensOnLoopbackOnly) {
    start();
    // /proc/net/tcp lists listening sockets with their local address in hex:
    // 0100007F is 127.0.0.1 (never 00000000, every address).
    std::ifstream tcp("/proc/net/tcp");
    std::string line;
    char portHex[8];
    std::snprintf(portHex, sizeof portHex, "%04X", port_);
    bool found = false;
    while (std::getline(tcp, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        if (state != "0A" || local.substr(local.find(':') + 1) != portHex) continue;
        found = true;
        EXPECT_EQ(local.substr(0, local.find(':')), "0100007F");
    }
    EXPECT_TRUE(found);
    EXPECT_EQ(bridge_->getResourceProviderRoot().toStdString(),
              "http://127.0.0.1:" + std::to_string(port_) + rootPath_);
}

TEST_F(BridgeSocketTest, BurstArrivesInOrderOnTheMessageThread) {
    start();
    PageStream page(port_, rootPath_);
    // Posted one after another on one kept-alive connection, as the page's
    // bootstrap does, without waiting for any answer in between.
    RawConnection connection(port_);
    constexpr int kCount = 200;
    for (int i = 0; i < kCount; ++i) {
        const auto body = invoke("record", "[\"m" + std::to_string(i) + "\"]", i + 1);
        ASSERT_TRUE(connection.send("POST " + rootPath_ + "__juce__/message HTTP/1.1\r\nHost: " + host() +
                                    "\r\nOrigin: " + origin() + "\r\nX-Oq-Page: " + std::to_string(page.pageId()) +
                                    "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body));
        const auto head = connection.take("\r\n\r\n");
        ASSERT_TRUE(head.has_value()) << i;
        ASSERT_EQ(parseHead(*head).status, 204) << i;
    }
    std::vector<std::string> expected;
    for (int i = 0; i < kCount; ++i) {
        const auto frame = page.nextFrame();
        ASSERT_NE(frame.find("\"promiseId\":" + std::to_string(i + 1) + ","), std::string::npos) << frame;
        EXPECT_NE(frame.find("\"result\":\"m" + std::to_string(i) + "\""), std::string::npos) << frame;
        expected.push_back("m" + std::to_string(i));
    }
    EXPECT_EQ(recorded(), expected);
    EXPECT_TRUE(onMessageThread_);
}

TEST_F(BridgeSocketTest, AnswersReachHiddenPagesAndEventsDoNot) {
    start();
    PageStream page(port_, rootPath_);
    bridge_->emitEventIfBrowserIsVisible("shown", juce::var(1));
    EXPECT_EQ(page.nextFrame(), R"({"eventId":"shown","payload":1})");

    bridge_->setVisible(false);
    bridge_->emitEventIfBrowserIsVisible("hidden", juce::var(2));
    ASSERT_EQ(post(page.pageId(), invoke("echo", R"(["a"])", 7)).status, 204);
    // The answer is the next frame: the hidden event was dropped.
    EXPECT_EQ(page.nextFrame(), R"({"eventId":"__juce__complete","payload":{"promiseId":7,"result":"a"}})");

    bridge_->setVisible(true);
    bridge_->emitEventIfBrowserIsVisible("again", juce::var("x"));
    EXPECT_EQ(page.nextFrame(), R"({"eventId":"again","payload":"x"})");
}

TEST_F(BridgeSocketTest, UnknownOrEmptyAnswersCarryNoValue) {
    start();
    PageStream page(port_, rootPath_);
    for (const auto& [body, id] : std::vector<std::pair<std::string, int>>{
             {invoke("noSuchNative", "[]", 4), 4},
             {invoke("nothing", "[]", 5), 5},
             {R"({"eventId":"__juce__invoke","payload":{"name":"","params":[],"resultId":6}})", 6},
             {R"({"eventId":"__juce__invoke","payload":{"name":"echo","params":"notalist","resultId":8}})", 8}}) {
        ASSERT_EQ(post(page.pageId(), body).status, 204) << body;
        EXPECT_EQ(page.nextFrame(),
                  R"({"eventId":"__juce__complete","payload":{"promiseId":)" + std::to_string(id) + "}}")
            << body;
    }
}

TEST_F(BridgeSocketTest, ANewStreamEndsTheOldAndDropsItsAnswers) {
    juce::Array<oq::webview::NativeFunctionCompletion> held;
    std::mutex heldMutex;
    start(baseOptions().withNativeFunction(
        "later", [&](const juce::Array<juce::var>&, oq::webview::NativeFunctionCompletion done) {
            std::lock_guard<std::mutex> lock(heldMutex);
            held.add(std::move(done));
        }));
    auto first = std::make_unique<PageStream>(port_, rootPath_);
    ASSERT_EQ(post(first->pageId(), invoke("later", "[]", 1)).status, 204);
    ASSERT_EQ(post(first->pageId(), invoke("echo", "[0]", 2)).status, 204);
    ASSERT_NE(first->nextFrame().find("\"promiseId\":2"), std::string::npos);

    PageStream second(port_, rootPath_); // a reload
    EXPECT_GT(second.pageId(), first->pageId());
    EXPECT_TRUE(first->ended());
    // The old page may no longer post.
    EXPECT_EQ(post(first->pageId(), invoke("echo", "[0]", 3)).status, 409);
    {
        std::lock_guard<std::mutex> lock(heldMutex);
        ASSERT_EQ(held.size(), 1);
        held[0](juce::var("late"));
        held[0](juce::var("twice"));
    }
    // The new page never sees the old page's answer: its first frame is its own.
    ASSERT_EQ(post(second.pageId(), invoke("echo", R"(["new"])", 1)).status, 204);
    EXPECT_EQ(second.nextFrame(), R"({"eventId":"__juce__complete","payload":{"promiseId":1,"result":"new"}})");
}

TEST_F(BridgeSocketTest, RevokingEndsTheStreamAndEveryRoute) {
    start();
    PageStream page(port_, rootPath_);
    const int port = port_;
    bridge_->revoke();
    EXPECT_TRUE(page.ended());
    EXPECT_FALSE(bridge_->isServing());
    EXPECT_TRUE(bridge_->getResourceProviderRoot().isEmpty());
    // Nothing answers there any more (refused, or the port is closed).
    const auto r = rawRequest(port, "GET", rootPath_, {{"Host", "127.0.0.1:" + std::to_string(port)}});
    EXPECT_NE(r.status, 200);
}

TEST_F(BridgeSocketTest, NonAsciiTravelsBothWays) {
    start();
    PageStream page(port_, rootPath_);
    // As a page sends it: every non-ASCII character escaped, the emoji as
    // two halves, plus a bell character that JUCE's own writer mangles.
    const std::string sent =
        R"({"eventId":"__juce__invoke","payload":{"name":"echo","params":["caf\u00e9 \u6f22 \ud83c\udfb9 \\ud83c \u0007 \ud800x"],"resultId":1}})";
    ASSERT_EQ(post(page.pageId(), sent).status, 204);
    const auto frame = page.nextFrame();
    EXPECT_EQ(
        frame,
        R"({"eventId":"__juce__complete","payload":{"promiseId":1,"result":"caf\u00e9 \u6f22 \ud83c\udfb9 \\ud83c \u0007 \ufffdx"}})");
}

TEST_F(BridgeSocketTest, PageStorageIsKeptInTheDataFolderAndHandedToTheNextPage) {
    start();
    {
        PageStream page(port_, rootPath_);
        for (const auto* body :
             {R"({"eventId":"__oq_storage","payload":{"op":"set","key":"oq.look.a","value":"classic"}})",
              R"({"eventId":"__oq_storage","payload":{"op":"set","key":"gone","value":"x"}})",
              R"({"eventId":"__oq_storage","payload":{"op":"remove","key":"gone"}})"})
            ASSERT_EQ(post(page.pageId(), body).status, 204);
    }
    const auto file = folder_.getChildFile("data/page-storage.json");
    EXPECT_EQ(file.loadFileAsString(), R"({"oq.look.a":"classic"})");
    start(); // a new window, a new port
    const auto r = rawRequest(port_, "GET", rootPath_, {{"Host", host()}});
    EXPECT_NE(r.body.find(R"({"oq.look.a":"classic"})"), std::string::npos);
}

} // namespace
} // namespace oqwebtest

namespace oqwebtest {
namespace {

// Windows opened and closed at once: each bridge's server must stop even
// when it is revoked straight after it started.
TEST_F(BridgeSocketTest, BridgesRevokedAtOnceStopCleanly) {
    for (int i = 0; i < 30; ++i) {
        start();
        bridge_.reset();
    }
    start();
    EXPECT_EQ(rawRequest(port_, "GET", rootPath_ + "app.js", {{"Host", host()}}).status, 200);
}

} // namespace
} // namespace oqwebtest
