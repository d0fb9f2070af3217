// One exchange over the real transport against the loopback fake: headers,
// methods, multipart uploads, statuses, cancels, broken connections and TLS.
#include "fakes/fake_service.h"
#include "net/http.h"
#include "support/eventually.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace {

using oq::net::Request;
using oq::net::Response;
using oqtest::FakeService;
using oqtest::ScriptedReply;

// The address is read from the running fake, since its port is known only once it is up. Headers
// are left to each test.
Request to(const FakeService& fake, const std::string& path, const char* method = "GET") {
    Request r;
    r.method = method;
    r.url = juce::URL(juce::String(fake.baseUrl() + path));
    return r;
}

using oqtest::eventually;

// The echo route returns the method and body it received, so each row is checked from both ends:
// in the response the client hands out and in the fake's log.
TEST(Exchange, HeaderRules) {
    FakeService fake;
    struct Case {
        const char* name;
        const char* method;
        const char* body;
        const char* contentType;
        const char* wireMethod;
        std::optional<std::string> expectedContentType;
    };
    // Each row sets a content type, also where the body is empty, to show that the header is sent
    // only along with data. The fourth row shows that a body turns a GET into a POST on the wire.
    const Case cases[] = {
        {"get", "GET", "", "application/json", "GET", std::nullopt},
        {"post without body", "POST", "", "application/json", "POST", std::nullopt},
        {"post with body", "POST", "{\"a\":1}", "application/json", "POST", "application/json"},
        {"get with body goes as post", "GET", "x=1", "application/x-www-form-urlencoded", "POST",
         "application/x-www-form-urlencoded"},
        {"put", "PUT", "{}", "application/json", "PUT", "application/json"},
        {"patch", "PATCH", "{}", "application/json", "PATCH", "application/json"},
        {"delete without body", "DELETE", "", "application/json", "DELETE", std::nullopt},
    };
    for (const auto& c : cases) {
        fake.clearLog();
        auto r = to(fake, "/echo", c.method);
        r.body = c.body;
        r.contentType = c.contentType;
        r.headers.add("Accept: application/json");
        r.headers.add("X-Orquilo-Client: plugin");
        const auto response = oq::net::send(r);
        ASSERT_EQ(response.status, 200) << c.name;
        EXPECT_EQ(response.error, "") << c.name;
        EXPECT_EQ(response.body, c.body) << c.name;
        EXPECT_EQ(response.headers["x-echo-method"], c.wireMethod) << "headers compare without case: " << c.name;

        const auto log = fake.requests();
        ASSERT_EQ(log.size(), 1u) << c.name;
        const auto& seen = log[0];
        EXPECT_EQ(seen.method, c.wireMethod) << c.name;
        EXPECT_EQ(seen.body, c.body) << c.name;
        EXPECT_EQ(seen.header("User-Agent"), oq::net::userAgent().toStdString()) << c.name;
        EXPECT_EQ(seen.header("Accept"), "application/json") << c.name;
        EXPECT_EQ(seen.header("X-Orquilo-Client"), "plugin") << c.name;
        // Both sides are optional, so nullopt demands that the header is absent, not merely empty.
        EXPECT_EQ(seen.header("Content-Type"), c.expectedContentType) << c.name;
    }
}

// Parameters of a juce::URL can travel in the address or as post data. Here they must stay in the
// address, or they would mix with the JSON body.
TEST(Exchange, QueryStaysInTheAddressWithABody) {
    FakeService fake;
    auto r = to(fake, "/echo", "POST");
    r.url = r.url.withParameter("page", "2").withParameter("q", "a b");
    r.body = "{}";
    r.contentType = "application/json";
    ASSERT_EQ(oq::net::send(r).status, 200);
    const auto log = fake.requests();
    ASSERT_EQ(log.size(), 1u);
    // The order is that of the withParameter calls, and the space in "a b" is escaped as %20, not
    // as a plus sign.
    EXPECT_EQ(log[0].query, "page=2&q=a%20b");
    EXPECT_EQ(log[0].body, "{}");
}

// Attaching a file switches the request to multipart and overrules body and contentType; both are
// set here to show that neither reaches the wire.
TEST(Exchange, MultipartUploadSendsFieldsInOrderThenTheFile) {
    FakeService fake;
    juce::TemporaryFile temp(".wav");
    ASSERT_TRUE(temp.getFile().replaceWithText("RIFF-not-really"));

    auto r = to(fake, "/echo", "POST");
    r.body = "ignored because a file is attached";
    r.contentType = "application/json";
    r.uploadFile = temp.getFile();
    r.form.set("title", "My take");
    r.form.set("bpm", "120");
    r.form.set("key", "A minor");
    r.tags = {"drums", "loop"};
    const auto response = oq::net::send(r);
    ASSERT_EQ(response.status, 200);

    const auto log = fake.requests();
    ASSERT_EQ(log.size(), 1u);
    const auto& seen = log[0];
    EXPECT_EQ(seen.method, "POST");
    // Form fields come first in the order they were set, then one part named "tags" for each tag,
    // and the file last. Two tags therefore give the name twice.
    EXPECT_EQ(seen.multipartNames(), (std::vector<std::string>{"title", "bpm", "key", "tags", "tags", "file"}));
    ASSERT_TRUE(seen.header("Content-Type"));
    // With a start position of 0, rfind returns 0 only if the header begins with this prefix. The
    // boundary after it is left open.
    EXPECT_EQ(seen.header("Content-Type")->rfind("multipart/form-data; boundary=", 0), 0u);
    EXPECT_EQ(seen.body.find("ignored because"), std::string::npos);
    EXPECT_NE(seen.body.find("filename=\"" + temp.getFile().getFileName().toStdString() + "\""), std::string::npos);
    EXPECT_NE(seen.body.find("Content-Type: application/octet-stream"), std::string::npos)
        << "an empty upload type is sent as octet-stream";
    EXPECT_NE(seen.body.find("RIFF-not-really"), std::string::npos);
    // The blank line ends the headers of a part, so this match proves that the value follows
    // directly, with nothing added before or after it.
    EXPECT_NE(seen.body.find("\r\n\r\nMy take\r\n"), std::string::npos);
    EXPECT_EQ(seen.query, "") << "form fields travel in the body, not the address";
}

// Whatever status the server gives, send passes it on with an empty error; the error text is for
// exchanges that brought no usable answer. A 429 or 503 is handed back too, as retrying is the
// work of sendWithRetry.
TEST(Exchange, StatusesAreAnswersNotErrors) {
    FakeService fake;
    for (int status : {201, 204, 400, 401, 404, 429, 500, 501, 503}) {
        // A 204 carries no body by the rules of HTTP, so that status is scripted and expected with
        // an empty one.
        fake.script("/status/s", {oqtest::reply(status, status == 204 ? "" : "body " + std::to_string(status),
                                                {{"X-Why", "test"}})});
        const auto response = oq::net::send(to(fake, "/status/s"));
        EXPECT_EQ(response.status, status);
        EXPECT_EQ(response.error, "") << status;
        EXPECT_EQ(response.body.toStdString(), status == 204 ? "" : "body " + std::to_string(status));
        EXPECT_EQ(response.headers["X-WHY"], "test");
    }
}

TEST(Exchange, NonAsciiBodyRoundTripsAsUtf8) {
    FakeService fake;
    auto r = to(fake, "/echo", "POST");
    r.body = juce::String::fromUTF8("caf\xc3\xa9 \xe2\x99\xab");
    r.contentType = "text/plain; charset=utf-8";
    const auto response = oq::net::send(r);
    EXPECT_EQ(response.body, r.body);
    // The raw bytes are checked as well, because a wrong encoding on the way out could be undone
    // by the same mistake on the way back and go unnoticed in the echo.
    EXPECT_EQ(fake.requests().at(0).body, "caf\xc3\xa9 \xe2\x99\xab");
}

TEST(Exchange, NoServerMeansStatusZeroAndTheConnectionSentence) {
    int freePort = 0;
    {
        FakeService fake; // take a port the OS handed out, then close it
        freePort = fake.port();
    }
    Request r;
    r.url = juce::URL("http://127.0.0.1:" + juce::String(freePort) + "/echo");
    r.timeoutMs = 3000;
    const auto response = oq::net::send(r);
    // Status 0 is what tells a failed exchange from any answer of a server, whose status is never
    // 0.
    EXPECT_EQ(response.status, 0);
    EXPECT_EQ(response.error, "Couldn't reach Orquilo. Check your connection.");
    EXPECT_EQ(response.body, "");
}

// The 503 is followed by a wait of 1 s, the 429 by the 2 s its Retry-After asks for. That makes 3
// s, slept in 30 slices, or 100 ms a slice on average, before the third request brings the 200.
TEST(Exchange, RetriesOverTheWire) {
    FakeService fake;
    fake.script("/status/flaky",
                {oqtest::reply(503), oqtest::reply(429, "", {{"Retry-After", "2"}}), oqtest::reply(200, "done")});
    std::vector<std::pair<int, int>> retries;
    int slices = 0;
    oq::net::RetryHooks hooks;
    // The hook counts the slices in place of sleeping, so the test does not spend the waits it
    // measures.
    hooks.sleep = [&](int) { ++slices; };
    const auto response = oq::net::sendWithRetry(
        to(fake, "/status/flaky"), [&](int s, int status) { retries.emplace_back(s, status); }, {}, hooks);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, "done");
    EXPECT_EQ(retries, (std::vector<std::pair<int, int>>{{1, 503}, {2, 429}}));
    EXPECT_EQ(slices, 30);
    EXPECT_EQ(fake.requestsTo("/status/flaky").size(), 3u);
}

// The refusal comes before any connection, as the empty log shows, and it is final even through
// sendWithRetry.
TEST(Exchange, HeadIsRefusedWithoutConnecting) {
    FakeService fake;
    const auto response = oq::net::sendWithRetry(to(fake, "/echo", "HEAD"), {}, {});
    EXPECT_EQ(response.status, 0);
    EXPECT_EQ(response.error, oq::net::kHeadUnsupported);
    EXPECT_TRUE(fake.requests().empty());
}

// A request can be cancelled by its own flag or by the group it belongs to; either one set
// beforehand must stop it before it reaches the server.
TEST(Exchange, CancelBeforeConnectingSendsNothing) {
    FakeService fake;
    std::atomic<bool> cancel{true};
    auto r = to(fake, "/echo");
    r.cancel = &cancel;
    auto response = oq::net::send(r);
    EXPECT_EQ(response.status, 0);
    EXPECT_EQ(response.error, "cancelled");

    oq::net::CancelGroup group;
    group.closing = true;
    // The flag is still true, so it is detached here; otherwise the second result could not be
    // credited to the group.
    r.cancel = nullptr;
    r.group = &group;
    response = oq::net::send(r);
    EXPECT_EQ(response.status, 0);
    EXPECT_EQ(response.error, "cancelled");
    EXPECT_TRUE(fake.requests().empty());
}

// The body stalls half-way; the cancel must end the exchange while the
// server still holds the rest back.
TEST(Exchange, CancelDuringTheBody) {
    // The first round cancels through the request's own flag, the second through the group.
    for (int viaGroup = 0; viaGroup < 2; ++viaGroup) {
        FakeService fake;
        fake.script("/status/slow",
                    {oqtest::reply(200, std::string(4000, 'x'), {}, ScriptedReply::Body::stallHalfway)});
        std::atomic<bool> cancel{false};
        oq::net::CancelGroup group;
        auto r = to(fake, "/status/slow");
        if (viaGroup)
            r.group = &group;
        else
            r.cancel = &cancel;
        auto result = std::async(std::launch::async, [&] { return oq::net::send(r); });
        // Once the fake reports a stall, the request has arrived and the rest of the body is being
        // held back, so the cancel cannot come before the exchange has begun.
        ASSERT_TRUE(eventually([&] { return fake.stalledCount() == 1; }));
        // Usually the client is reading the body by now; on a loaded machine
        // it may still be inside the connect, where a cancel reports status 0.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        if (viaGroup) {
            // The sending thread enters its stream in the group, so the list is read under the
            // group's mutex. Waiting for the entry makes sure that closeAndCancel meets an open
            // stream.
            ASSERT_TRUE(eventually([&] {
                std::lock_guard<std::mutex> lock(group.mutex);
                return group.streams.size() == 1;
            }));
            group.closeAndCancel();
        } else {
            cancel = true;
        }
        // The stall count is read after the wait and before the release: still 1 means that the
        // server had not let go, so the cancel ended the exchange.
        const bool endedWhileStalled =
            result.wait_for(std::chrono::seconds(20)) == std::future_status::ready && fake.stalledCount() == 1;
        fake.releaseStalls();
        const auto response = result.get();
        EXPECT_TRUE(endedWhileStalled) << "viaGroup=" << viaGroup;
        // A cancel during the body keeps the 200 already received, one during the connect gives 0.
        // A deadline differs here: it reports 0 even half-way through a body. Error and empty body
        // are the same in both cases.
        EXPECT_TRUE(response.status == 200 || response.status == 0) << response.status;
        EXPECT_EQ(response.error, "cancelled");
        EXPECT_EQ(response.body, "");
        // After get() the sending thread is done with the group, so the list can be read without
        // the mutex. A cancelled stream must be taken off it just like a finished one.
        EXPECT_TRUE(group.streams.empty());
    }
}

// This checks the end of a normal exchange; that the stream is listed while open is seen in
// CancelDuringTheBody.
TEST(Exchange, GroupListsTheStreamOnlyWhileItIsOpen) {
    FakeService fake;
    oq::net::CancelGroup group;
    auto r = to(fake, "/echo");
    r.group = &group;
    EXPECT_EQ(oq::net::send(r).status, 200);
    EXPECT_TRUE(group.streams.empty());
}

// The 200 arrives before the body breaks off, yet the result must be status 0 with no body, so
// that a caller cannot take half an answer for a whole one. Plain send stops there and leaves the
// second scripted reply unused.
TEST(Exchange, CutBodyIsNotAnAnswer) {
    FakeService fake;
    fake.script("/status/cut", {oqtest::reply(200, std::string(10000, 'y'), {}, ScriptedReply::Body::cutHalfway),
                                oqtest::reply(200, "whole")});
    const auto response = oq::net::send(to(fake, "/status/cut"));
    EXPECT_EQ(response.status, 0);
    EXPECT_EQ(response.error, "Couldn't reach Orquilo. Check your connection.");
    EXPECT_EQ(response.body, "");

    // A GET retries it like any lost connection.
    fake.script("/status/cut2", {oqtest::reply(200, std::string(10000, 'y'), {}, ScriptedReply::Body::cutHalfway),
                                 oqtest::reply(200, "whole")});
    oq::net::RetryHooks hooks;
    hooks.sleep = [](int) {};
    // The first attempt meets the cut body and the second gets "whole". The empty sleep hook skips
    // the wait between them.
    EXPECT_EQ(oq::net::sendWithRetry(to(fake, "/status/cut2"), {}, {}, hooks).body, "whole");
}

// The bound is inclusive: an answer of exactly kMaxAnswerBytes passes, one byte more is refused.
// The refusal has status 0 like a lost connection, but unlike that it must not be retried, even
// for a GET.
TEST(Exchange, AnswerOverTheBoundIsRefusedNotRetried) {
    FakeService fake;
    const auto limit = static_cast<int64_t>(oq::net::kMaxAnswerBytes);
    const auto atLimit = oq::net::send(to(fake, "/files/" + std::to_string(limit)));
    EXPECT_EQ(atLimit.status, 200);
    EXPECT_EQ(atLimit.error, "");

    // Drops the request made at the limit, so that the count of 1 below speaks for the refused one
    // alone.
    fake.clearLog();
    oq::net::RetryHooks hooks;
    hooks.sleep = [](int) {};
    const auto over = oq::net::sendWithRetry(to(fake, "/files/" + std::to_string(limit + 1)), {}, {}, hooks);
    EXPECT_EQ(over.status, 0);
    EXPECT_EQ(over.error, oq::net::kAnswerTooLarge);
    EXPECT_EQ(over.body, "");
    EXPECT_EQ(fake.requests().size(), 1u) << "a larger answer next time is no better";
}

// The plain case, with both addresses on one fake: the caller sees only the final answer.
TEST(Exchange, FollowsRedirects) {
    FakeService fake;
    fake.script("/status/moved", {oqtest::reply(302, "", {{"Location", fake.baseUrl() + "/status/target"}})});
    fake.script("/status/target", {oqtest::reply(200, "arrived")});
    const auto response = oq::net::send(to(fake, "/status/moved"));
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, "arrived");
}

// No trusted authority vouches for a certificate that signed itself, so the handshake must fail.
// The caller then gets the same sentence as for a server that is not there.
TEST(Exchange, SelfSignedTlsIsRefused) {
    juce::TemporaryFile temp;
    const auto folder = temp.getFile();
    // TemporaryFile only picks an unused path; here a folder is made at it to hold the certificate
    // files.
    ASSERT_TRUE(folder.createDirectory());
    oqtest::TlsFiles tls;
    ASSERT_TRUE(FakeService::makeSelfSignedCertificate(folder.getFullPathName().toStdString(), tls));
    {
        // The inner scope ends the server before the folder with its certificate files is deleted.
        FakeService fake(tls);
        ASSERT_EQ(fake.baseUrl().rfind("https://", 0), 0u);
        auto r = to(fake, "/echo");
        r.timeoutMs = 5000;
        const auto response = oq::net::send(r);
        EXPECT_EQ(response.status, 0);
        EXPECT_EQ(response.error, "Couldn't reach Orquilo. Check your connection.");
        EXPECT_TRUE(fake.requests().empty()) << "no request may pass an unverified handshake";
    }
    // The clean-up of TemporaryFile does not remove a folder that still has files in it, so this
    // is done here.
    folder.deleteRecursively();
}

} // namespace
