// The sign-in natives through a recording page, against the loopback
// identity provider: the answers, what opens in the browser, cancel and sign
// out, and sign-ins superseded or answered after the window closed.
#include "bridge_rig.h"

#include "support/auth_fixture.h"

namespace {

using oqtest::AuthFixture;
using oqtest::BridgeRig;
using oqtest::FakeService;

// A device answer whose addresses the browser may open.
std::string deviceAnswer(const std::string& code, bool withComplete, bool withExpiry) {
    std::string body = R"({"device_code":"dev-)" + code + R"(","user_code":")" + code +
                       R"(","verification_uri":"https://id.orquilo.test/device")";
    if (withComplete)
        body += R"(,"verification_uri_complete":"https://id.orquilo.test/device?user_code=)" + code + "\"";
    if (withExpiry) body += R"(,"expires_in":300)";
    return body + "}";
}

struct SignIn {
    explicit SignIn(bool configured = true) {
        fx.holdSlices = true; // the device flow waits before it polls
        auto config = oqtest::configFor(fake);
        if (!configured) config.clientId = "";
        auth = std::make_unique<oq::net::AuthManager>(config, store, fx.clock.clock(), fx.options());
        rig = std::make_unique<BridgeRig>(auth.get());
        rig->open();
        rig->page->takeEvents();
    }
    ~SignIn() {
        // The device flow may go on (and end) now, so that the manager's
        // shut-down with the last bridge does not wait for it.
        fx.holdSlices = false;
        rig->close();
        rig->processor.reset();
        fx.settle(*auth);
        rig.reset();
    }

    // Calls a native; drains the manager's and the bridge's messages until
    // `answers` answers have come (false after the hang guard).
    std::vector<juce::var> call(const char* name, size_t answers = 1) {
        rig->page->call(name, {juce::var(new juce::DynamicObject())});
        std::vector<juce::var> got;
        fx.messages.runUntil([&] {
            rig->messages.drain();
            for (auto& a : rig->page->takeAnswers()) got.push_back(a);
            return got.size() >= answers;
        });
        return got;
    }

    FakeService fake;
    AuthFixture fx{fake};
    oq::net::MemoryCredentialStore store;
    std::unique_ptr<oq::net::AuthManager> auth;
    std::unique_ptr<BridgeRig> rig;
};

TEST(AssistantSignIn, WithoutAClientIdTheAnswerComesAtOnce) {
    SignIn s(false);
    s.rig->page->call("auth_signInBrowser");
    const auto answers = s.rig->page->takeAnswers();
    ASSERT_EQ(answers.size(), 1u) << "answered at once, on the message thread";
    EXPECT_EQ(oqtest::jsonOf(answers[0]),
              R"({"error": "This build has no Orquilo sign-in app configured (ORQUILO_LOGTO_CLIENT_ID)."})");
    EXPECT_TRUE(s.fake.requests().empty()) << "no request leaves the plug-in";
    s.rig->page->call("auth_state");
    const auto state = s.rig->page->takeAnswers();
    ASSERT_EQ(state.size(), 1u);
    EXPECT_EQ(state[0]["state"].toString(), "signed-out");
    EXPECT_FALSE(static_cast<bool>(state[0]["configured"]));
}

TEST(AssistantSignIn, AStartedSignInOpensTheVerificationPage) {
    struct Case {
        const char* name;
        std::string answer;
        const char* opened; // "" for nothing
        const char* completeUrl;
        int expiresIn;
    };
    const Case cases[] = {
        {"with the code in the address", deviceAnswer("ABCD-EFGH", true, true),
         "https://id.orquilo.test/device?user_code=ABCD-EFGH", "https://id.orquilo.test/device?user_code=ABCD-EFGH",
         300},
        {"without it, and without an expiry", deviceAnswer("WXYZ-1234", false, false), "https://id.orquilo.test/device",
         "https://id.orquilo.test/device", 600},
        // Loopback http: accepted for tests by the manager, never opened.
        {"not https", "", "", nullptr, 600},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SignIn s;
        if (!c.answer.empty()) s.fake.script("/oidc/device/auth", {oqtest::reply(200, c.answer)});
        const auto answers = s.call("auth_signInBrowser");
        ASSERT_EQ(answers.size(), 1u);
        const auto& pending = answers[0];
        EXPECT_EQ(oqtest::keysOf(pending), juce::StringArray({"code", "url", "completeUrl", "expiresIn"}));
        if (c.completeUrl != nullptr) {
            EXPECT_EQ(pending["completeUrl"].toString(), c.completeUrl);
        }
        EXPECT_EQ(static_cast<int>(pending["expiresIn"]), c.expiresIn);
        EXPECT_EQ(s.rig->opened, juce::String(c.opened).isEmpty() ? juce::StringArray() : juce::StringArray(c.opened));
        // The page also hears the new state.
        bool pendingEvent = false;
        for (const auto& e : s.rig->page->takeEvents())
            pendingEvent |=
                e.first == "auth" && e.second["state"].toString() == "pending" && e.second["code"] == pending["code"];
        EXPECT_TRUE(pendingEvent);
    }
}

TEST(AssistantSignIn, CancelAndSignOutAlwaysAnswerOk) {
    SignIn s;
    s.fake.script("/oidc/device/auth", {oqtest::reply(200, deviceAnswer("ABCD-EFGH", true, true))});
    ASSERT_EQ(s.call("auth_signInBrowser").size(), 1u);
    ASSERT_EQ(s.auth->currentState(), oq::net::AuthManager::State::Pending);
    s.rig->page->takeEvents();

    EXPECT_EQ(oqtest::jsonOf(s.call("auth_cancel").at(0)), R"({"ok": true})");
    EXPECT_EQ(s.auth->currentState(), oq::net::AuthManager::State::SignedOut);
    const auto events = s.rig->page->takeEvents();
    ASSERT_EQ(oqtest::namesOf(events), juce::StringArray({"auth"}));
    EXPECT_EQ(oqtest::jsonOf(events[0].second), R"({"state": "signed-out", "configured": true})");

    // Signed out already: nothing changes, the answer is the same.
    EXPECT_EQ(oqtest::jsonOf(s.call("auth_cancel").at(0)), R"({"ok": true})");
    EXPECT_EQ(oqtest::jsonOf(s.call("auth_signOut").at(0)), R"({"ok": true})");
    EXPECT_EQ(s.auth->currentState(), oq::net::AuthManager::State::SignedOut);
    EXPECT_TRUE(s.fake.requestsTo("/oidc/token/revocation").empty()) << "no token, nothing to revoke";
}

TEST(AssistantSignIn, ASupersededSignInIsNeverAnswered) {
    SignIn s;
    s.fake.script("/oidc/device/auth", {oqtest::delayed(oqtest::reply(200, deviceAnswer("OLD1-OLD1", true, true)), 400),
                                        oqtest::reply(200, deviceAnswer("NEW2-NEW2", true, true))});
    s.rig->page->call("auth_signInBrowser");
    // The second start only once the first reached the provider, so each
    // takes its own scripted answer.
    ASSERT_TRUE(s.fx.messages.runUntil([&] { return s.fake.requestsTo("/oidc/device/auth").size() == 1; }));
    const auto answers = s.call("auth_signInBrowser");
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0]["code"].toString(), "NEW2-NEW2");
    // The first call stays unanswered once its start request is done.
    ASSERT_TRUE(s.fx.messages.runUntil([&] { return s.auth->tasksInFlight() <= 1; }));
    s.fx.messages.drain();
    s.rig->messages.drain();
    EXPECT_TRUE(s.rig->page->takeAnswers().empty());
    EXPECT_EQ(s.rig->opened, juce::StringArray("https://id.orquilo.test/device?user_code=NEW2-NEW2"));
}

TEST(AssistantSignIn, AnAnswerAfterTheWindowClosedStillOpensTheBrowser) {
    SignIn s;
    s.fake.script("/oidc/device/auth",
                  {oqtest::delayed(oqtest::reply(200, deviceAnswer("LATE-LATE", true, true)), 200)});
    s.rig->page->call("auth_signInBrowser");
    auto answers = s.rig->page->answers;
    s.rig->close();
    ASSERT_TRUE(s.fx.messages.runUntil([&] { return !s.rig->opened.isEmpty(); }));
    s.rig->messages.drain();
    EXPECT_EQ(s.rig->opened, juce::StringArray("https://id.orquilo.test/device?user_code=LATE-LATE"));
    const std::lock_guard<std::mutex> lock(answers->mutex);
    EXPECT_TRUE(answers->values.empty()) << "the answer's window is gone";
}

} // namespace
