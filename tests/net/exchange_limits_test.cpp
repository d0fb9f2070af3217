// Where one exchange may go and for how long, over the real transport
// against loopback fakes: redirects (followed here, each target checked, the
// bearer token left behind once the chain leaves the first origin, methods
// and data as browsers carry them) and the deadline of a whole exchange.
#include "fakes/fake_service.h"
#include "net/http.h"

#include <gtest/gtest.h>

#include <future>

namespace {

using oq::net::Request;
using oqtest::FakeService;
using oqtest::ScriptedReply;

// Both headers go on each request built here so a test can tell their fates apart after a
// redirect: the token may be dropped on the way, the client header may not.
Request to(const std::string& address, const char* method = "GET") {
    Request r;
    r.method = method;
    r.url = juce::URL(juce::String(address));
    r.headers.add("Authorization: Bearer secret-token");
    r.headers.add("X-Orquilo-Client: plugin");
    return r;
}

// The body "moved" marks this reply: a caller that sees it got the redirect itself, not the answer
// of its target. The location is passed on as given, so it may be relative.
ScriptedReply redirect(int status, const std::string& location) {
    return oqtest::reply(status, "moved", {{"Location", location}});
}

// Each row sends one request to /status/moved, which points to /echo on the same fake or on the
// other one, and both logs then show what each hop received. In the fifth row a POST with {"c":3}
// meets a 303, so /echo must see a GET without body or Content-Type, but still with the token, as
// the origin is the same.
TEST(ExchangeRedirects, MethodDataAndTokenAcrossEachKind) {
    struct Case {
        const char* name;
        const char* method;
        const char* body;
        int status;
        bool elsewhere; // the target is another loopback port: another origin
        const char* arrivingMethod;
        const char* arrivingBody;
    };
    const Case cases[] = {
        {"302 GET, same origin", "GET", "", 302, false, "GET", ""},
        {"302 GET, another port", "GET", "", 302, true, "GET", ""},
        {"307 POST, another port", "POST", "{\"a\":1}", 307, true, "POST", "{\"a\":1}"},
        {"308 PUT, same origin", "PUT", "{\"b\":2}", 308, false, "PUT", "{\"b\":2}"},
        {"303 POST goes on as GET", "POST", "{\"c\":3}", 303, false, "GET", ""},
        {"302 POST goes on as GET", "POST", "{\"c\":3}", 302, true, "GET", ""},
        {"303 PATCH goes on as GET", "PATCH", "{\"d\":4}", 303, false, "GET", ""},
        {"301 DELETE keeps its method", "DELETE", "", 301, false, "DELETE", ""},
    };
    FakeService fake, other;
    for (const auto& c : cases) {
        // The fakes outlive the rows, so without clearing, the counts of one request below would
        // include earlier rows.
        fake.clearLog();
        other.clearLog();
        auto& target = c.elsewhere ? other : fake;
        fake.script("/status/moved", {redirect(c.status, target.baseUrl() + "/echo")});
        auto request = to(fake.baseUrl() + "/status/moved", c.method);
        request.body = c.body;
        // Rows that start with a body also start with a type, so the check at the end of the loop
        // shows that the type is dropped together with the data.
        if (*c.body != 0) request.contentType = "application/json";

        const auto response = oq::net::send(request);
        EXPECT_EQ(response.status, 200) << c.name;
        EXPECT_EQ(response.error, "") << c.name;
        const auto first = fake.requestsTo("/status/moved");
        ASSERT_EQ(first.size(), 1u) << c.name;
        EXPECT_EQ(first[0].header("Authorization"), "Bearer secret-token") << c.name;
        const auto arrived = target.requestsTo("/echo");
        ASSERT_EQ(arrived.size(), 1u) << c.name;
        EXPECT_EQ(arrived[0].method, c.arrivingMethod) << c.name;
        EXPECT_EQ(arrived[0].body, c.arrivingBody) << c.name;
        // The token must be there exactly when the target shares the first origin; a different
        // port alone is enough to lose it.
        EXPECT_EQ(arrived[0].header("Authorization").has_value(), !c.elsewhere) << c.name;
        EXPECT_EQ(arrived[0].header("X-Orquilo-Client"), "plugin") << c.name << ": other headers go on";
        if (*c.arrivingBody == 0) {
            EXPECT_FALSE(arrived[0].header("Content-Type").has_value()) << c.name;
        }
    }
}

// The chain runs from fake to other and back to fake. The last target equals the first origin
// again, so comparing each target only with that origin would hand the token out once more; the
// loss has to last for the rest of the chain.
TEST(ExchangeRedirects, TheTokenStaysBehindEvenWhenTheChainComesBack) {
    FakeService fake, other;
    fake.script("/status/out", {redirect(302, other.baseUrl() + "/status/back")});
    other.script("/status/back", {redirect(302, fake.baseUrl() + "/echo")});
    const auto response = oq::net::send(to(fake.baseUrl() + "/status/out"));
    EXPECT_EQ(response.status, 200);
    ASSERT_EQ(other.requestsTo("/status/back").size(), 1u);
    EXPECT_FALSE(other.requestsTo("/status/back")[0].header("Authorization").has_value());
    ASSERT_EQ(fake.requestsTo("/echo").size(), 1u);
    EXPECT_FALSE(fake.requestsTo("/echo")[0].header("Authorization").has_value());
}

// A refused target is not an error of its own: the caller gets the 302 with its body and Location
// intact. The ftp and gopher rows name loopback, so a local host does not excuse the scheme.
TEST(ExchangeRedirects, ARefusedTargetLeavesTheRedirectAsTheAnswer) {
    FakeService fake;
    for (const std::string location :
         {"file:///etc/hostname", "ftp://127.0.0.1/x", "http://example.com/x", "gopher://127.0.0.1:70/x"}) {
        fake.clearLog();
        fake.script("/status/moved", {redirect(302, location)});
        const auto response = oq::net::send(to(fake.baseUrl() + "/status/moved"));
        EXPECT_EQ(response.status, 302) << location;
        EXPECT_EQ(response.body, "moved") << location;
        EXPECT_EQ(response.headers.getValue("Location", {}), juce::String(location)) << location;
        // Only the first request may show up; asking the same address again would raise the count.
        EXPECT_EQ(fake.requests().size(), 1u) << location;
    }
}

TEST(ExchangeRedirects, FiveAreFollowedTheSixthIsTheAnswer) {
    FakeService fake;
    // This scripts r0 to r5, each naming the next. Five follows lead from r0 to r5, whose own
    // redirect to r6 is the answer, so the fake sees six requests and none for r6.
    for (int i = 0; i < 6; ++i)
        fake.script("/status/r" + std::to_string(i),
                    {redirect(302, fake.baseUrl() + "/status/r" + std::to_string(i + 1))});
    const auto response = oq::net::send(to(fake.baseUrl() + "/status/r0"));
    EXPECT_EQ(response.status, 302);
    EXPECT_EQ(response.headers.getValue("Location", {}), juce::String(fake.baseUrl() + "/status/r6"));
    EXPECT_EQ(fake.requests().size(), 6u);
    EXPECT_TRUE(fake.requestsTo("/status/r6").empty());

    // A relative Location resolves against the address that named it.
    fake.clearLog();
    // From /status/relative the base folder is /status/, so ../echo?x=1 becomes /echo with the
    // query x=1.
    fake.script("/status/relative", {redirect(307, "../echo?x=1")});
    EXPECT_EQ(oq::net::send(to(fake.baseUrl() + "/status/relative")).status, 200);
    ASSERT_EQ(fake.requestsTo("/echo").size(), 1u);
    EXPECT_EQ(fake.requestsTo("/echo")[0].query, "x=1");
}

// The deadline bounds the whole exchange, also where the transport's own
// time-out (a low-speed limit) never fires: a server that holds its answer
// back, or stops half-way through the body.
TEST(ExchangeDeadline, EndsTheExchangeWhereverItWaits) {
    struct Case {
        const char* name;
        ScriptedReply reply;
    };
    const Case cases[] = {
        {"before the answer",
         [] {
             auto r = oqtest::reply(200, "late");
             r.delayMs = 30000;
             return r;
         }()},
        {"half-way through the body",
         oqtest::reply(200, std::string(8000, 'x'), {}, ScriptedReply::Body::stallHalfway)},
    };
    for (const auto& c : cases) {
        FakeService fake;
        fake.script("/status/slow", {c.reply});
        auto request = to(fake.baseUrl() + "/status/slow");
        request.deadlineMs = 400;
        // The exchange runs on its own thread so that this one can limit its wait and then release
        // the fake. The task holds the request by reference, which is why get() has to come before
        // the end of the loop body.
        auto result = std::async(std::launch::async, [&] { return oq::net::send(request); });
        // The fake holds the answer for 30 s or until released: an answer
        // before that guard is the deadline's.
        const bool ended = result.wait_for(std::chrono::seconds(25)) == std::future_status::ready;
        // Whether the exchange ended is recorded before the release, so the release cannot make a
        // late end look timely. It comes before get(), which could otherwise wait for the fake's
        // own guard.
        fake.releaseStalls();
        const auto response = result.get();
        EXPECT_TRUE(ended) << c.name;
        // In the second row half of a 200 answer was already under way; it must still end as
        // status 0 with no partial body.
        EXPECT_EQ(response.status, 0) << c.name;
        EXPECT_EQ(response.error, oq::net::kTimedOut) << c.name;
        EXPECT_EQ(response.body, "") << c.name;
    }

    // The opposite case: a deadline that is not reached leaves the answer untouched.
    FakeService fake;
    auto request = to(fake.baseUrl() + "/echo", "POST");
    request.body = "in time";
    request.deadlineMs = 10000;
    const auto response = oq::net::send(request);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, "in time");
}

} // namespace
