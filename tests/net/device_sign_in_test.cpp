// Device authorisation sign-in against the loopback identity provider: the
// provider's answers while polling, failures to start, cancels, and the
// objects the pages receive.
#include "support/auth_fixture.h"

#include "net/http.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

using oq::net::AuthManager;
using oq::net::CredentialStatus;
using oq::net::MemoryCredentialStore;
using oqtest::AuthFixture;
using oqtest::FakeService;
using oqtest::ScriptedReply;

// One sign-in with all it needs. Members are built in the order declared: fx from fake, then m
// from fx and store, so on destruction m goes before those three. callbacks collects the answers
// to startDeviceSignIn, states what the listener is told.
struct Flow {
    FakeService fake;
    AuthFixture fx{fake};
    MemoryCredentialStore store;
    std::unique_ptr<AuthManager> m = fx.make(store);
    std::vector<juce::var> callbacks;
    std::vector<juce::var> states;

    Flow() {
        m->addListener([this](juce::var v) { states.push_back(v); });
    }

    void start() {
        m->startDeviceSignIn([this](juce::var v) { callbacks.push_back(v); });
    }

    // An error answer also ends the wait, but then the state is not Pending and the result is
    // false.
    bool reachPending() {
        return fx.messages.runUntil([&] { return !callbacks.empty(); }) &&
               m->currentState() == AuthManager::State::Pending;
    }

    // Waits for the state to leave Pending and then for fx.settle, so that checks of the store and
    // the user come after the manager's remaining work. A failure of either wait gives false.
    bool finish() {
        return fx.messages.runUntil([&] { return m->currentState() != AuthManager::State::Pending; }) && fx.settle(*m);
    }
};

TEST(DeviceSignIn, ApprovedSignInStoresTheTokenAndLoadsTheUser) {
    Flow f;
    f.start();
    ASSERT_TRUE(f.reachPending());
    const auto pending = f.callbacks[0];
    EXPECT_TRUE(pending["code"].toString().startsWith("USER-"));
    EXPECT_EQ(pending["url"].toString(), juce::String(f.fake.baseUrl() + "/device"));
    EXPECT_TRUE(pending["completeUrl"].toString().contains("user_code="));
    EXPECT_EQ(static_cast<int>(pending["expiresIn"]), 600);
    // The code is also in the state object, so a page can show it without having received the
    // callback.
    EXPECT_EQ(f.m->stateVar()["code"], pending["code"]);

    const auto device = f.fake.requestsTo("/oidc/device/auth");
    // Fatal, because the form fields are read from the first entry.
    ASSERT_EQ(device.size(), 1u);
    EXPECT_EQ(device[0].formField("client_id"), "k7tmwz2rdh5nacf3xlu9j");
    EXPECT_EQ(device[0].formField("scope"), "openid profile email offline_access");
    EXPECT_EQ(device[0].formField("resource"), "https://api.orquilo.test");

    // Approval comes only now, so the checks above saw the sign-in while it was still waiting for
    // the user.
    f.fake.approveDevice();
    ASSERT_TRUE(f.finish());
    EXPECT_EQ(f.m->currentState(), AuthManager::State::SignedIn);
    const auto saved = f.store.load();
    ASSERT_EQ(saved.status, CredentialStatus::ok);
    // Asks the provider whether the saved token is live, which a mere check for a non-empty string
    // would not show.
    EXPECT_TRUE(f.fake.isRefreshTokenActive(saved.token.toStdString()));
    // The outcome reaches pages through the listener; the callback only delivered the code.
    EXPECT_EQ(f.states.back()["state"].toString(), "signed-in");
    EXPECT_EQ(f.states.back()["user"]["name"].toString(), "Ada");
    EXPECT_EQ(f.callbacks.size(), 1u) << "the callback is called once";
}

TEST(DeviceSignIn, PollingAnswers) {
    const std::string slowDown = "{\"error\":\"slow_down\"}";
    struct Case {
        const char* name;
        std::vector<ScriptedReply> polls; // before the provider's own answers
        void (FakeService::*then)();      // what the user does afterwards
        AuthManager::State state;
        std::string message;
        // A wait of 1 s is 10 slices. With two slow_down answers the waits are 1 s, 6 s and 11 s,
        // that is 10 + 60 + 110 = 180 slices. A sign-in that ends at its first poll counts 10.
        int slices; // 100 ms waits before all polls (interval 1 s from the fake)
    };
    // In the other-error rows the description wins over the error code, and its line break becomes
    // a space: "Client\nunknown" is shown as "Client unknown". The reply cut halfway has status
    // 200 and an error in its body, yet it counts as a lost connection: polling goes on at the
    // same interval, hence 10 + 10.
    const Case cases[] = {
        {"pending then approved",
         {oqtest::reply(400, "{\"error\":\"authorization_pending\"}")},
         &FakeService::approveDevice,
         AuthManager::State::SignedIn,
         "",
         10 + 10},
        {"slow_down twice adds 5 s each time",
         {oqtest::reply(400, slowDown), oqtest::reply(400, slowDown)},
         &FakeService::approveDevice,
         AuthManager::State::SignedIn,
         "",
         10 + 60 + 110},
        {"denied",
         {},
         &FakeService::denyDevice,
         AuthManager::State::SignedOut,
         "Sign-in was cancelled in the browser",
         10},
        {"expired at the provider", {}, &FakeService::expireDevice, AuthManager::State::SignedOut, "expired", 10},
        {"other error with description",
         {oqtest::reply(400, "{\"error\":\"invalid_client\",\"error_description\":\"Client\\nunknown\"}")},
         &FakeService::approveDevice,
         AuthManager::State::SignedOut,
         "Sign-in failed: Client unknown",
         10},
        {"other error without description",
         {oqtest::reply(403, "{\"error\":\"server_error\"}")},
         &FakeService::approveDevice,
         AuthManager::State::SignedOut,
         "Sign-in failed: server_error",
         10},
        {"lost connection keeps polling",
         {oqtest::reply(200, "{\"error\":\"whatever\"}", {}, ScriptedReply::Body::cutHalfway)},
         &FakeService::approveDevice,
         AuthManager::State::SignedIn,
         "",
         10 + 10},
    };
    for (const auto& c : cases) {
        Flow f;
        // Holds the flow in its first wait until the replies and the user's action are in place.
        // Otherwise a poll could reach the provider too early and change both the outcome and the
        // slice count.
        f.fx.holdSlices = true;
        f.start();
        ASSERT_TRUE(f.reachPending()) << c.name;
        f.fake.script("/oidc/token", c.polls);
        (f.fake.*c.then)();
        f.fx.holdSlices = false;
        ASSERT_TRUE(f.finish()) << c.name;
        EXPECT_EQ(f.m->currentState(), c.state) << c.name;
        EXPECT_EQ(f.m->stateVar()["message"].toString(), juce::String(c.message)) << c.name;
        // The count shows how long the flow waited in its own terms, without measuring real time.
        EXPECT_EQ(f.fx.slices.load(), c.slices) << c.name;
        // Only a sign-in that failed must leave the store empty; the approved rows have saved a
        // token.
        if (c.state == AuthManager::State::SignedOut) {
            EXPECT_EQ(f.store.load().status, CredentialStatus::noItem) << c.name;
        }
    }
}

TEST(DeviceSignIn, LocalDeadlineEndsTheSignIn) {
    Flow f;
    f.start();
    ASSERT_TRUE(f.reachPending());
    // One second past the 600 s lifetime of the code. The provider was told nothing, neither
    // approval nor expiry, so it is the manager's own clock that ends the sign-in, with the same
    // message as an expiry at the provider.
    f.fx.clock.advanceSeconds(601);
    ASSERT_TRUE(f.finish());
    EXPECT_EQ(f.m->currentState(), AuthManager::State::SignedOut);
    EXPECT_EQ(f.m->stateVar()["message"].toString(), "expired");
}

TEST(DeviceSignIn, FailuresToStart) {
    struct Case {
        const char* name;
        std::optional<ScriptedReply> reply; // none: nothing listens
        std::string error;
    };
    // The message takes the first of these that the answer offers: description, error code, HTTP
    // status. A 200 without a device code is a failure too and shows its status, and a
    // verification address with a javascript scheme is refused before any page could get it.
    const Case cases[] = {
        {"description", oqtest::reply(400, "{\"error\":\"invalid_scope\",\"error_description\":\"Scope refused\"}"),
         "Sign-in couldn't start: Scope refused"},
        {"error code", oqtest::reply(400, "{\"error\":\"invalid_scope\"}"), "Sign-in couldn't start: invalid_scope"},
        {"status only", oqtest::reply(500, "<html>oops</html>"), "Sign-in couldn't start: 500"},
        {"no device code", oqtest::reply(200, "{\"user_code\":\"X\"}"), "Sign-in couldn't start: 200"},
        {"address the browser must not open",
         oqtest::reply(200, "{\"device_code\":\"d\",\"user_code\":\"U\",\"verification_uri\":\"javascript:alert(1)\"}"),
         "Sign-in couldn't start: the sign-in address is not secure."},
        {"no connection", std::nullopt, oq::net::kNoConnection},
    };
    for (const auto& c : cases) {
        // Declared before f and other, while other comes after f, so the second manager is
        // destroyed before the store and fixture it was given.
        std::optional<FakeService> closed;
        Flow f;
        std::unique_ptr<AuthManager> other;
        AuthManager* m = f.m.get();
        if (c.reply) {
            f.fake.script("/oidc/device/auth", {*c.reply});
        } else {
            // A configuration whose provider is gone.
            closed.emplace();
            auto config = oqtest::configFor(*closed);
            // Stopping the provider after its address was copied into config leaves an address
            // where nothing listens.
            closed.reset();
            other = std::make_unique<AuthManager>(config, f.store, f.fx.clock.clock(), f.fx.options());
            m = other.get();
        }
        m->startDeviceSignIn([&](juce::var v) { f.callbacks.push_back(v); });
        ASSERT_TRUE(f.fx.messages.runUntil([&] { return !f.callbacks.empty(); })) << c.name;
        ASSERT_TRUE(f.fx.settle(*m));
        EXPECT_EQ(f.callbacks[0]["error"].toString(), juce::String(c.error)) << c.name;
        EXPECT_EQ(m->currentState(), AuthManager::State::SignedOut) << c.name;
        // A start that failed must not go on to poll for a token.
        EXPECT_TRUE(f.fake.requestsTo("/oidc/token").empty()) << c.name;
    }
}

TEST(DeviceSignIn, CompleteAddressFallsBackToTheVerificationAddress) {
    // The complete address here is plain http on a host that is not loopback, so the verification
    // address takes its place. The second answer, which lacks the complete address, ends the same
    // way.
    const auto pending = oq::net::makePendingSignIn(
        juce::JSON::parse("{\"user_code\":\"AB-CD\",\"verification_uri\":\"https://id.example/device\","
                          "\"verification_uri_complete\":\"http://evil.example/phish\"}"));
    EXPECT_EQ(pending["completeUrl"].toString(), "https://id.example/device");
    // The answer names no lifetime, so 600 is the default.
    EXPECT_EQ(static_cast<int>(pending["expiresIn"]), 600);
    const auto missing = oq::net::makePendingSignIn(
        juce::JSON::parse("{\"user_code\":\"AB\",\"verification_uri\":\"https://id.example/d\"}"));
    EXPECT_EQ(missing["completeUrl"].toString(), "https://id.example/d");
}

TEST(DeviceSignIn, NoClientIdentifierCallsBackAtOnce) {
    FakeService fake;
    AuthFixture fx(fake);
    MemoryCredentialStore store;
    auto config = oqtest::configFor(fake);
    config.clientId = "";
    AuthManager m(config, store, fx.clock.clock(), fx.options());
    juce::var got;
    m.startDeviceSignIn([&](juce::var v) { got = v; });
    // No message loop has run since the call, so the answer must have come from within
    // startDeviceSignIn itself.
    EXPECT_EQ(got["error"].toString(), AuthManager::kNotConfigured);
    EXPECT_FALSE(static_cast<bool>(m.stateVar()["configured"]));
    // The missing identifier is noticed before anything is sent.
    EXPECT_TRUE(fake.requests().empty());
}

TEST(DeviceSignIn, CancelWhilePollingEndsSilently) {
    Flow f;
    f.start();
    ASSERT_TRUE(f.reachPending());
    f.m->cancelSignIn();
    // Checked before settling: the state changes within cancelSignIn, not when the polling task
    // ends.
    EXPECT_EQ(f.m->currentState(), AuthManager::State::SignedOut);
    ASSERT_TRUE(f.fx.settle(*f.m));
    // How many polls went out before the cancel depends on timing, so the test compares with this
    // count instead of a fixed number.
    const auto polls = f.fake.requestsTo("/oidc/token").size();
    f.fake.approveDevice();
    EXPECT_EQ(f.fake.requestsTo("/oidc/token").size(), polls);
    EXPECT_EQ(f.m->stateVar()["message"].toString(), "") << "no message";
    EXPECT_EQ(f.store.load().status, CredentialStatus::noItem);
}

TEST(DeviceSignIn, AdoptedSignInThatCannotRefreshLeavesNoDeadCodePending) {
    // Another plug-in signs in while this one shows a code: adopting its token
    // supersedes the device sign-in here, also when the adoption's refresh
    // fails, so the page must not go on showing a code nobody polls for.
    Flow f;
    f.fx.holdSlices = true; // the device flow waits before its first poll
    f.start();
    ASSERT_TRUE(f.reachPending());
    // Writes a valid refresh token straight into the store, as another plug-in sharing it would.
    f.store.save(juce::String(f.fake.issueTokens().second));
    // The device flow is held, so the first token request is the one made by the adoption, and
    // that request gets this 500.
    f.fake.script("/oidc/token", {oqtest::reply(500, "down")});
    // Called directly, so the check of the store runs now instead of when a timer fires.
    f.m->timerCallback();
    // The check has ended when its grant was sent and only the held task runs.
    ASSERT_TRUE(f.fx.messages.runUntil(
        [&] { return f.fake.requestsTo("/oidc/token").size() == 1 && f.m->tasksInFlight() == 1; }));
    // Lets the held task go on; it has to notice that it was superseded and end without a poll.
    f.fx.holdSlices = false;
    ASSERT_TRUE(f.fx.settle(*f.m));
    EXPECT_EQ(f.fake.requestsTo("/oidc/token").size(), 1u) << "the superseded sign-in never polls";
    EXPECT_EQ(f.m->currentState(), AuthManager::State::SignedOut);
    EXPECT_EQ(f.m->stateVar()["state"].toString(), "signed-out");
}

TEST(DeviceSignIn, ShutDownWhilePendingReturnsToSignedOutSilently) {
    Flow f;
    f.m->addClient();
    f.start();
    ASSERT_TRUE(f.reachPending());
    // Taken before the last client leaves, so any notification caused by the shut-down would raise
    // the count.
    const auto delivered = f.states.size();
    f.m->removeClient(); // the last client
    EXPECT_EQ(f.m->currentState(), AuthManager::State::SignedOut);
    // No messages were run since removeClient, so it must itself have waited for the task to end.
    EXPECT_EQ(f.m->tasksInFlight(), 0) << "the sign-in task ended within the shut-down";
    f.fake.approveDevice();
    // Delivers whatever is still queued; otherwise the count below could match only because a
    // notification had not arrived yet.
    f.fx.messages.drain();
    EXPECT_EQ(f.states.size(), delivered) << "nobody is told while closing";
    EXPECT_EQ(f.store.load().status, CredentialStatus::noItem);
}

TEST(DeviceSignIn, CancelBeforeTheFirstAnswerNeverCallsBack) {
    Flow f;
    auto reply = oqtest::reply(200);
    // The delay leaves time for the cancel to come before the answer, which is a valid one and
    // would otherwise lead to Pending.
    reply.delayMs = 300;
    reply.body = "{\"device_code\":\"d\",\"user_code\":\"U\",\"verification_uri\":\"https://id.example/d\"}";
    f.fake.script("/oidc/device/auth", {reply});
    f.start();
    f.m->cancelSignIn();
    ASSERT_TRUE(f.fx.settle(*f.m));
    EXPECT_TRUE(f.callbacks.empty());
    EXPECT_EQ(f.m->currentState(), AuthManager::State::SignedOut);
}

TEST(DeviceSignIn, SignOutBetweenGrantAndCommitDiscardsTheTokens) {
    Flow f;
    f.fx.holdSlices = true;
    f.start();
    ASSERT_TRUE(f.reachPending());
    auto reply = oqtest::reply(200);
    // Keeps the token answer on its way for 300 ms after the request is logged, and the sign-out
    // below falls into that gap.
    reply.delayMs = 300;
    reply.body = "{\"access_token\":\"at-x\",\"refresh_token\":\"rt-x\"}";
    f.fake.script("/oidc/token", {reply});
    f.fx.holdSlices = false;
    // The logged request proves that the poll was sent, so the tokens arrive after the sign-out
    // and have to be dropped, not saved.
    ASSERT_TRUE(f.fx.messages.runUntil([&] { return !f.fake.requestsTo("/oidc/token").empty(); }));
    f.m->signOut();
    ASSERT_TRUE(f.fx.settle(*f.m));
    EXPECT_EQ(f.m->currentState(), AuthManager::State::SignedOut);
    EXPECT_EQ(f.store.load().status, CredentialStatus::noItem);
    EXPECT_TRUE(f.m->accessToken(false).isEmpty());
}

TEST(DeviceSignIn, AnswerWithoutRefreshTokenSignsInWithoutStoring) {
    Flow f;
    f.fx.holdSlices = true;
    f.start();
    ASSERT_TRUE(f.reachPending());
    // A real access token from the fake, so that loading the user works; the refresh token is left
    // out of the scripted answer.
    const auto [access, refresh] = f.fake.issueTokens();
    f.fake.script("/oidc/token", {oqtest::reply(200, "{\"access_token\":\"" + access + "\"}")});
    f.fx.holdSlices = false;
    ASSERT_TRUE(f.finish());
    EXPECT_EQ(f.m->currentState(), AuthManager::State::SignedIn);
    EXPECT_EQ(f.store.load().status, CredentialStatus::noItem);
    EXPECT_EQ(f.m->user()["name"].toString(), "Ada");
    f.fx.clock.advanceSeconds(3600);
    EXPECT_TRUE(f.m->accessToken(false).isEmpty()) << "nothing to refresh with";
}

TEST(DeviceSignIn, FailedSaveStaysSignedInForThisProcess) {
    Flow f;
    f.start();
    ASSERT_TRUE(f.reachPending());
    // Switched off only after Pending is reached, so the save at the end of the sign-in is the
    // step that fails.
    f.store.setAvailable(false);
    f.fake.approveDevice();
    ASSERT_TRUE(f.finish());
    EXPECT_EQ(f.m->currentState(), AuthManager::State::SignedIn);
    f.store.setAvailable(true);
    // The store can be reached again but is empty, because the save never succeeded. The check
    // must not read that as a sign-out made elsewhere.
    f.m->timerCallback();
    ASSERT_TRUE(f.fx.settle(*f.m));
    EXPECT_EQ(f.m->currentState(), AuthManager::State::SignedIn) << "an empty store is not another plug-in's sign-out";
    EXPECT_FALSE(f.m->accessToken(true).isEmpty());
}

TEST(AccountUser, ProfileFields) {
    struct Case {
        const char* profile;
        const char* name;
        const char* email;
        const char* initial;
        bool image;
    };
    // The name is taken from name, else username, else the part of the email before the @. A name
    // that is present but empty still hides the username: the third row gives "carol", not
    // "ignored". The initial is the first letter that is not a space, in upper case, or "O"
    // without any name. An image is kept only with an https address.
    const Case cases[] = {
        {"{\"id\":7,\"name\":\"ada\",\"email\":\"a@x.org\",\"imageUrl\":\"https://img.example/a.png\"}", "ada",
         "a@x.org", "A", true},
        {"{\"username\":\"bob\",\"email\":\"b@x.org\"}", "bob", "b@x.org", "B", false},
        {"{\"name\":\"\",\"username\":\"ignored\",\"email\":\"carol@x.org\"}", "carol", "carol@x.org", "C", false},
        {"{\"email\":\"dave@x.org\",\"imageUrl\":\"javascript:alert(1)\"}", "dave", "dave@x.org", "D", false},
        {"{\"email\":\"erin@x.org\",\"imageUrl\":\"http://img.example/e.png\"}", "erin", "erin@x.org", "E", false},
        {"{}", "", "", "O", false},
        {"{\"name\":\"  zoe \"}", "  zoe", "", "Z", false},
    };
    for (const auto& c : cases) {
        const auto user = oq::net::makeAccountUser(juce::JSON::parse(c.profile));
        // Leading spaces are trimmed on both sides and so left open, while the trailing space of "
        // zoe " must be gone for the two to match.
        EXPECT_EQ(user["name"].toString().trimStart(), juce::String(c.name).trimStart()) << c.profile;
        EXPECT_EQ(user["email"].toString(), c.email) << c.profile;
        EXPECT_EQ(user["initial"].toString(), c.initial) << c.profile;
        EXPECT_EQ(!user["imageUrl"].isVoid(), c.image) << c.profile;
    }
}

} // namespace
