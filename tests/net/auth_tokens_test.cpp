// Access tokens, refresh rotation, rejection, sign-out and the 5 s check of the
// sign-in manager against the loopback identity provider.
#include "support/auth_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

using oq::net::AuthManager;
using oq::net::CredentialStatus;
using oq::net::MemoryCredentialStore;
using oqtest::AuthFixture;
using oqtest::FakeService;
using oqtest::ScriptedReply;

// Gives an empty string both for an empty store and for one that cannot be read. Tests that need
// to tell these apart look at the status of load() instead.
std::string stored(MemoryCredentialStore& store) {
    const auto r = store.load();
    return r.status == CredentialStatus::ok ? r.token.toStdString() : std::string();
}

// Counts refused and scripted grants too, and includes the start-up refresh unless the log was
// cleared. Tests therefore compare with an earlier count.
size_t tokenRequests(const FakeService& fake) {
    return fake.requestsTo("/oidc/token").size();
}

// A manager that starts from a stored sign-in and has finished its start-up
// task (one refresh, one profile request).
struct SignedIn {
    FakeService fake;
    AuthFixture fx{fake};
    MemoryCredentialStore store;
    // Already spent once the constructor is done, because the start-up refresh rotates it. Use
    // stored(store) for the live token.
    std::string initialRefresh;
    std::unique_ptr<AuthManager> m;

    SignedIn() {
        initialRefresh = fake.issueTokens().second;
        store.save(juce::String(initialRefresh));
        m = fx.make(store);
        EXPECT_TRUE(fx.settle(*m));
    }
};

TEST(AuthTokens, StartFromStoredTokenRefreshesRotatesAndLoadsTheUser) {
    FakeService fake;
    AuthFixture fx(fake);
    MemoryCredentialStore store;
    const auto initial = fake.issueTokens().second;
    store.save(juce::String(initial));
    std::vector<juce::var> seen;
    auto m = fx.make(store);
    m->addListener([&](juce::var v) { seen.push_back(v); });

    // Read before the start-up task is settled: a stored token alone is enough to report
    // "signed-in", and the user stays void until the profile has arrived.
    const auto first = m->stateVar();
    EXPECT_EQ(first["state"].toString(), "signed-in");
    EXPECT_TRUE(first["user"].isVoid());

    ASSERT_TRUE(fx.settle(*m));
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back()["user"]["name"].toString(), "Ada");
    EXPECT_EQ(seen.back()["user"]["initial"].toString(), "A");
    // The rotated token replaced the spent one in the store.
    EXPECT_NE(stored(store), initial);
    EXPECT_TRUE(fake.isRefreshTokenActive(stored(store)));
    EXPECT_FALSE(fake.isRefreshTokenActive(initial));
}

TEST(AuthTokens, SixtySecondMargin) {
    SignedIn s;
    const auto before = tokenRequests(s.fake);
    const auto token = s.m->accessToken(false);
    ASSERT_FALSE(token.isEmpty());
    EXPECT_EQ(tokenRequests(s.fake), before) << "a fresh token is served from memory";

    // Tokens last 3600 s. Moving on by 3539 s leaves 61 s, just outside the margin, so the token
    // in memory is used without a request.
    s.fx.clock.advanceSeconds(3600 - 61);
    EXPECT_EQ(s.m->accessToken(false), token) << "61 s left: still used";
    EXPECT_EQ(tokenRequests(s.fake), before);

    // One second more leaves exactly 60 s, which already counts as too little. The limit itself
    // belongs to the refreshing side.
    s.fx.clock.advanceSeconds(1);
    const auto renewed = s.m->accessToken(false);
    EXPECT_NE(renewed, token) << "60 s left: refreshed";
    EXPECT_EQ(tokenRequests(s.fake), before + 1);
    EXPECT_TRUE(s.fake.isAccessTokenValid(renewed.toStdString()));

    // The renewed token has its full life left, so only the force flag can explain this grant.
    EXPECT_NE(s.m->accessToken(true), renewed) << "a forced call refreshes a valid token";
    EXPECT_EQ(tokenRequests(s.fake), before + 2);
}

TEST(AuthTokens, TenThreadsWithAnExpiredTokenCauseOneRefresh) {
    SignedIn s;
    // The whole lifetime passes, so each of the ten threads finds the token expired.
    s.fx.clock.advanceSeconds(3600);
    const auto before = tokenRequests(s.fake);
    // Sized before the threads start: each one writes its own element, so no lock is needed and
    // nothing is reallocated.
    std::vector<juce::String> tokens(10);
    std::vector<std::thread> threads;
    for (int i = 0; i < 10; ++i)
        threads.emplace_back([&, i] { tokens[static_cast<size_t>(i)] = s.m->accessToken(false); });
    for (auto& t : threads) t.join();
    // One caller does the exchange and the others end up with its token. A grant for each thread
    // would present refresh tokens that had already been spent.
    EXPECT_EQ(tokenRequests(s.fake), before + 1);
    for (auto& t : tokens) EXPECT_EQ(t, tokens[0]);
    EXPECT_TRUE(s.fake.isAccessTokenValid(tokens[0].toStdString()));
}

TEST(AuthTokens, ForcedCallsAfterOneRefusalShareOneRefresh) {
    SignedIn s;
    const auto refused = s.m->accessToken(false);
    const auto before = tokenRequests(s.fake);
    // The grant is held half-way until every caller has asked, so that all
    // of them were refused with the same token, however quick the exchange.
    s.fake.script("/oidc/token", {oqtest::reply(200, R"({"access_token":"at-shared","expires_in":3600})", {},
                                                ScriptedReply::Body::stallHalfway)});
    // Raised just before each call. It tells that a thread is about to ask, and the stalled grant
    // tells that one of them is in the exchange.
    std::atomic<int> asked{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 5; ++i)
        threads.emplace_back([&] {
            ++asked;
            s.m->accessToken(true);
        });
    // Both conditions are needed before the release: five callers have come and a single grant is
    // held half-way.
    EXPECT_TRUE(s.fx.messages.runUntil([&] { return asked.load() == 5 && s.fake.stalledCount() == 1; }));
    s.fake.releaseStalls();
    for (auto& t : threads) t.join();
    EXPECT_EQ(tokenRequests(s.fake), before + 1);
    // The shared token replaced the refused one, and these unforced reads take it from memory.
    EXPECT_NE(s.m->accessToken(false), refused);
    EXPECT_EQ(s.m->accessToken(false), "at-shared");
}

TEST(AuthTokens, AnswerWithoutExpiryOrRotationKeepsTheRefreshToken) {
    SignedIn s;
    const auto refresh = stored(s.store);
    // The answer has neither expires_in nor refresh_token. The lifetime falls back to 3600 s, and
    // the refresh token in use stays valid and stored.
    s.fake.script("/oidc/token", {oqtest::reply(200, "{\"access_token\":\"at-plain\"}")});
    EXPECT_EQ(s.m->accessToken(true), "at-plain");
    EXPECT_EQ(stored(s.store), refresh);
    // 3539 s later 61 s of the assumed lifetime are left, so the token is still served. A shorter
    // default would cause a refresh here.
    s.fx.clock.advanceSeconds(3600 - 61);
    EXPECT_EQ(s.m->accessToken(false), "at-plain") << "valid for 3600 s";
}

TEST(AuthTokens, StoredTokenRotatedElsewhereIsUsedBeforeTheGrant) {
    SignedIn s;
    // Another plug-in refreshed meanwhile: it spent this process's token and
    // stored the rotated one.
    const auto mine = stored(s.store);
    s.fake.clearLog();
    juce::StringPairArray fields;
    fields.set("grant_type", "refresh_token");
    fields.set("refresh_token", juce::String(mine));
    fields.set("client_id", "k7tmwz2rdh5nacf3xlu9j");
    // The grant is sent by hand, past the manager, so that the manager's memory still holds the
    // old token while the store gets the new one.
    oq::net::Request r;
    r.method = "POST";
    r.url = juce::URL(juce::String(s.fake.issuer() + "/token"));
    r.body = oq::net::formEncode(fields);
    r.contentType = "application/x-www-form-urlencoded";
    const auto answer = juce::JSON::parse(oq::net::send(r).body);
    const auto theirs = answer["refresh_token"].toString();
    ASSERT_TRUE(theirs.isNotEmpty());
    s.store.save(theirs);
    // Drops the hand-made grant from the log, so that grants[0] below is the manager's own.
    s.fake.clearLog();

    // The forced refresh has to read the store first. With the old token in memory and the rotated
    // one in the store, the stored one must be sent.
    const auto token = s.m->accessToken(true);
    ASSERT_FALSE(token.isEmpty());
    const auto grants = s.fake.requestsTo("/oidc/token");
    ASSERT_EQ(grants.size(), 1u);
    EXPECT_EQ(grants[0].formField("refresh_token"), theirs.toStdString()) << "the spent token is never presented";
    EXPECT_TRUE(s.fake.isAccessTokenValid(token.toStdString())) << "the sign-in was not revoked";
    EXPECT_EQ(s.m->currentState(), AuthManager::State::SignedIn);
}

TEST(AuthTokens, InvalidGrantAdoptsATokenStoredDuringTheGrant) {
    SignedIn s;
    // A second valid sign-in whose refresh token is not stored yet; the writer thread saves it
    // while the grant is under way.
    const auto [access, other] = s.fake.issueTokens();
    // The provider rejects the token while another process stores a new one.
    s.fake.script("/oidc/token", {oqtest::delayed(oqtest::reply(400, "{\"error\":\"invalid_grant\"}"), 300)});
    // Taken before the writer starts, so that the start-up grant is not mistaken for the one it
    // waits for. Its loop gives up after 10000 steps of about 1 ms, so a missing grant cannot hang
    // the test.
    const auto grantsBefore = s.fake.requestsTo("/oidc/token").size();
    std::thread writer([&] {
        // As soon as the grant has reached the provider, whose answer takes 300 ms.
        for (int i = 0; i < 10000 && s.fake.requestsTo("/oidc/token").size() == grantsBefore; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        s.store.save(juce::String(other));
    });
    // The first grant is refused, but by then the store holds a different token. The refresh is
    // tried again with that one instead of signing out, and the service answers it normally.
    const auto token = s.m->accessToken(true);
    writer.join();
    ASSERT_FALSE(token.isEmpty());
    const auto grants = s.fake.requestsTo("/oidc/token");
    // The last grant is the second attempt, which must carry the token the writer stored.
    EXPECT_EQ(grants.back().formField("refresh_token"), other);
    EXPECT_EQ(s.m->currentState(), AuthManager::State::SignedIn);
}

TEST(AuthTokens, RejectedRefreshSignsOutWithItsMessage) {
    SignedIn s;
    std::vector<juce::var> seen;
    s.m->addListener([&](juce::var v) { seen.push_back(v); });
    s.fake.script("/oidc/token", {oqtest::reply(400, "{\"error\":\"invalid_grant\"}")});
    EXPECT_TRUE(s.m->accessToken(true).isEmpty());
    EXPECT_EQ(s.m->currentState(), AuthManager::State::SignedOut);
    EXPECT_EQ(s.store.load().status, CredentialStatus::noItem);
    // Notifications wait in the fixture's queue, so the listener sees the sign-out only once the
    // queue is drained.
    s.fx.messages.drain();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back()["state"].toString(), "signed-out");
    EXPECT_EQ(seen.back()["message"].toString(), AuthManager::kSignedOutMessage);
    // An unforced call must not bring the sign-in back either.
    EXPECT_TRUE(s.m->accessToken(false).isEmpty());
}

TEST(AuthTokens, OtherRefreshFailuresKeepTheSignIn) {
    struct Case {
        const char* name;
        ScriptedReply reply;
    };
    // None of these says that the refresh token is invalid: another error code, a server failure,
    // cut-off JSON, and 300 nested arrays. Only invalid_grant may end the sign-in.
    const Case cases[] = {
        {"other error code", oqtest::reply(400, "{\"error\":\"invalid_request\"}")},
        {"server error", oqtest::reply(500, "oops")},
        {"malformed answer", oqtest::reply(200, "{\"access_token\":")},
        {"nested too deep", oqtest::reply(200, std::string(300, '[') + std::string(300, ']'))},
    };
    for (const auto& c : cases) {
        // A new manager, store and service for each case, so that no state carries over from the
        // one before.
        SignedIn s;
        const auto refresh = stored(s.store);
        s.fake.script("/oidc/token", {c.reply});
        EXPECT_TRUE(s.m->accessToken(true).isEmpty()) << c.name;
        EXPECT_EQ(s.m->currentState(), AuthManager::State::SignedIn) << c.name;
        EXPECT_EQ(stored(s.store), refresh) << c.name;
        // The single scripted reply is used up, so this second forced call gets a normal grant. It
        // shows that a failure does not block later attempts.
        EXPECT_FALSE(s.m->accessToken(true).isEmpty()) << c.name << ": the kept token works next time";
    }
}

TEST(AuthTokens, SignOutDuringASlowRefreshStaysSignedOut) {
    SignedIn s;
    // The late answer also brings a refresh token, so the test can tell whether it is written to
    // the store after the sign-out.
    s.fake.script(
        "/oidc/token",
        {oqtest::delayed(oqtest::reply(200, "{\"access_token\":\"at-late\",\"refresh_token\":\"rt-late\"}"), 400)});
    // The starting text tells a call that returned an empty token from one that did not return a
    // token at all.
    juce::String result = "unset";
    std::thread worker([&] { result = s.m->accessToken(true); });
    // The start-up refresh was the first grant, so a count of two means that the forced one has
    // reached the provider. The sign-out then falls within its 400 ms delay.
    ASSERT_TRUE(s.fx.messages.runUntil([&] { return tokenRequests(s.fake) >= 2; }));
    s.m->signOut();
    // Joined before `result` is read, as the worker writes it without a lock.
    worker.join();
    ASSERT_TRUE(s.fx.settle(*s.m));

    EXPECT_TRUE(result.isEmpty()) << "the late answer is discarded";
    EXPECT_EQ(s.m->currentState(), AuthManager::State::SignedOut);
    EXPECT_EQ(s.store.load().status, CredentialStatus::noItem) << "the late token is not stored";
    EXPECT_TRUE(s.m->accessToken(false).isEmpty());
    EXPECT_EQ(s.m->stateVar()["state"].toString(), "signed-out");
}

TEST(AuthTokens, SignOutRevokesAndRemovesWithoutBlockingTheCaller) {
    // A store whose removal waits for the test: signOut must return first.
    struct SlowRemoval final : oq::net::CredentialStore {
        MemoryCredentialStore inner;
        std::mutex mutex;
        std::condition_variable cv;
        bool released = false;
        bool timedOut = false;
        oq::net::CredentialRead load() override { return inner.load(); }
        CredentialStatus save(const juce::String& t) override { return inner.save(t); }
        CredentialStatus remove() override {
            std::unique_lock<std::mutex> lock(mutex);
            // Waiting gives up the mutex, so the test can set `released` meanwhile. If signOut()
            // did the removal itself, nobody could release it, and the 20 s limit would end the
            // wait and be recorded.
            timedOut = !cv.wait_for(lock, std::chrono::seconds(20), [this] { return released; });
            return inner.remove();
        }
    } store;
    FakeService fake;
    AuthFixture fx(fake);
    // Saved through the inner store, as it only prepares the start and needs none of the waiting
    // above.
    store.inner.save(juce::String(fake.issueTokens().second));
    auto m = fx.make(store);
    ASSERT_TRUE(fx.settle(*m));
    const auto refresh = stored(store.inner);

    m->signOut();
    // Checked while the removal cannot have finished: the state changes at once, and the store
    // follows in the background.
    EXPECT_EQ(m->currentState(), AuthManager::State::SignedOut);
    {
        // Set under the mutex so that the waiting thread cannot miss the change between checking
        // the flag and going to sleep.
        std::lock_guard<std::mutex> lock(store.mutex);
        store.released = true;
    }
    store.cv.notify_all();
    ASSERT_TRUE(fx.settle(*m));
    EXPECT_FALSE(store.timedOut) << "signOut waited for the store";
    EXPECT_EQ(store.inner.load().status, CredentialStatus::noItem);
    ASSERT_TRUE(fx.messages.runUntil([&] { return !fake.revokedRefreshTokens().empty(); }));
    // The token revoked is the one that was stored before the sign-out, although the store is
    // empty by now.
    EXPECT_EQ(fake.revokedRefreshTokens().back(), refresh);
}

TEST(AuthTokens, SignOutIsNotUndoneByATokenTheStoreCouldNotRemove) {
    SignedIn s;
    s.fake.script("/oidc/token/revocation", {oqtest::reply(500)}); // the revocation is lost too
    // The removal fails while the store is unavailable, so the refresh token outlives the
    // sign-out, and the provider has not revoked it either.
    s.store.setAvailable(false);
    s.m->signOut();
    ASSERT_TRUE(s.fx.settle(*s.m));
    s.store.setAvailable(true); // the item is still there
    ASSERT_FALSE(stored(s.store).empty());

    // To the check, this leftover looks like a sign-in made by another process. The manager has to
    // recognise the token it signed out of, or the user would be signed in again.
    s.m->timerCallback();
    ASSERT_TRUE(s.fx.settle(*s.m));
    EXPECT_EQ(s.m->currentState(), AuthManager::State::SignedOut);
    EXPECT_TRUE(s.m->accessToken(false).isEmpty());
}

TEST(AuthTokens, SignOutWithoutRefreshTokenSendsNoRevocation) {
    FakeService fake;
    AuthFixture fx(fake);
    MemoryCredentialStore store;
    auto m = fx.make(store);
    m->signOut();
    ASSERT_TRUE(fx.settle(*m));
    // The store was empty from the start, so there is no token to revoke and no request is made.
    EXPECT_TRUE(fake.requestsTo("/oidc/token/revocation").empty());
}

TEST(AuthTokens, TwoManagersFollowEachOthersSignOutAndSignInThroughTheCheck) {
    FakeService fake;
    AuthFixture fx(fake);
    MemoryCredentialStore store;
    store.save(juce::String(fake.issueTokens().second));
    auto a = fx.make(store);
    auto b = fx.make(store);
    ASSERT_TRUE(fx.settle(*a));
    ASSERT_TRUE(fx.settle(*b));
    // Both started from one stored token; the refresh lock let them rotate
    // it in turn, so both sign-ins stay valid.
    EXPECT_TRUE(fake.isAccessTokenValid(a->accessToken(false).toStdString()));
    EXPECT_TRUE(fake.isAccessTokenValid(b->accessToken(false).toStdString()));

    a->signOut();
    ASSERT_TRUE(fx.settle(*a));
    // The check is called directly instead of waiting for its timer. It finds the store emptied by
    // `a`, which means a sign-out for `b` too.
    b->timerCallback();
    ASSERT_TRUE(fx.settle(*b));
    EXPECT_EQ(b->currentState(), AuthManager::State::SignedOut);
    EXPECT_TRUE(b->accessToken(false).isEmpty());

    std::vector<juce::var> seenByB;
    b->addListener([&](juce::var v) { seenByB.push_back(v); });
    a->startDeviceSignIn({});
    // Approval needs a running device sign-in, so the test waits for Pending first.
    ASSERT_TRUE(fx.messages.runUntil([&] { return a->currentState() == AuthManager::State::Pending; }));
    fake.approveDevice();
    ASSERT_TRUE(fx.messages.runUntil([&] { return a->currentState() == AuthManager::State::SignedIn; }));
    ASSERT_TRUE(fx.settle(*a));

    // Now the store holds a token unknown to `b`. The check takes it as a sign-in and also loads
    // the user, which the listener receives.
    b->timerCallback();
    ASSERT_TRUE(fx.settle(*b));
    EXPECT_EQ(b->currentState(), AuthManager::State::SignedIn);
    ASSERT_FALSE(seenByB.empty());
    EXPECT_EQ(seenByB.back()["state"].toString(), "signed-in");
    EXPECT_EQ(seenByB.back()["user"]["email"].toString(), "ada@example.com");
    // A check that finds its own rotation changes nothing.
    a->timerCallback();
    ASSERT_TRUE(fx.settle(*a));
    EXPECT_EQ(a->currentState(), AuthManager::State::SignedIn);
}

TEST(AuthTokens, AfterAnotherManagersRotationTheCheckAndSignOutUseTheLiveToken) {
    SignedIn s;
    auto& a = *s.m;
    // B starts on the stored token and rotates it: A now holds a spent one.
    auto b = s.fx.make(s.store);
    ASSERT_TRUE(s.fx.settle(*b));
    const auto rotatedByB = stored(s.store);

    // A's check finds B's token; then A's access token expires.
    a.timerCallback();
    ASSERT_TRUE(s.fx.settle(a));
    s.fx.clock.advanceSeconds(3600);
    // Clears the start-up grants of both managers, so that the one grant left is A's refresh.
    s.fake.clearLog();
    const auto token = a.accessToken(false);
    EXPECT_TRUE(s.fake.isAccessTokenValid(token.toStdString()));
    const auto grants = s.fake.requestsTo("/oidc/token");
    ASSERT_EQ(grants.size(), 1u);
    EXPECT_EQ(grants[0].formField("refresh_token"), rotatedByB);
    // An empty list means that A did not present its spent token on the way, which the access
    // token alone would not show.
    EXPECT_TRUE(s.fake.reusedRefreshTokens().empty());
    EXPECT_EQ(a.currentState(), AuthManager::State::SignedIn);

    // B has not checked since: its token is spent. Its sign-out revokes the
    // live one, and A follows through its check.
    const auto live = stored(s.store);
    b->signOut();
    ASSERT_TRUE(s.fx.settle(*b));
    // Exactly one revocation, and for the token in the store. Revoking the one in B's memory would
    // leave A's sign-in alive.
    ASSERT_EQ(s.fake.revokedRefreshTokens().size(), 1u);
    EXPECT_EQ(s.fake.revokedRefreshTokens()[0], live);
    EXPECT_EQ(s.store.load().status, CredentialStatus::noItem);
    a.timerCallback();
    ASSERT_TRUE(s.fx.settle(a));
    EXPECT_EQ(a.currentState(), AuthManager::State::SignedOut);
}

TEST(AuthTokens, AnUnavailableStoreNeverSignsOut) {
    SignedIn s;
    s.store.setAvailable(false);
    // A store that cannot be read is not an empty one. Only a definite "no item" may count as a
    // sign-out.
    s.m->timerCallback();
    ASSERT_TRUE(s.fx.settle(*s.m));
    EXPECT_EQ(s.m->currentState(), AuthManager::State::SignedIn);
    // A refresh goes on with the token in memory.
    EXPECT_FALSE(s.m->accessToken(true).isEmpty());
    EXPECT_EQ(s.m->currentState(), AuthManager::State::SignedIn);

    // The store answers again, still holding the token this process spent
    // while it could not save: that one must not be presented again.
    s.store.setAvailable(true);
    // The stored token differs from the one in memory, just as after a rotation elsewhere, but it
    // is older. The manager must keep its own and not adopt it.
    s.m->timerCallback();
    ASSERT_TRUE(s.fx.settle(*s.m));
    const auto token = s.m->accessToken(true);
    EXPECT_TRUE(s.fake.isAccessTokenValid(token.toStdString()));
    // The forced refresh above could save again, so the store has caught up with memory.
    EXPECT_TRUE(s.fake.isRefreshTokenActive(stored(s.store))) << "the newest token was saved";
}

TEST(AuthTokens, TheCheckNeverRunsTwiceAtOnce) {
    struct CountingStore final : oq::net::CredentialStore {
        MemoryCredentialStore inner;
        // Number of loads under way at this moment; `most` keeps the highest value seen and
        // `loads` the total.
        std::atomic<int> running{0};
        std::atomic<int> most{0};
        std::atomic<int> loads{0};
        oq::net::CredentialRead load() override {
            const int now = running.fetch_add(1) + 1;
            most.store(std::max(most.load(), now));
            loads.fetch_add(1);
            // Keeps the first check busy for 200 ms, long enough for the other four calls to
            // arrive while it runs.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            running.fetch_sub(1);
            return inner.load();
        }
        CredentialStatus save(const juce::String& t) override { return inner.save(t); }
        CredentialStatus remove() override { return inner.remove(); }
    } store;
    FakeService fake;
    AuthFixture fx(fake);
    auto m = fx.make(store);
    // Loads made while the manager was constructed are left out of the count.
    const int before = store.loads.load();
    for (int i = 0; i < 5; ++i) m->timerCallback();
    ASSERT_TRUE(fx.settle(*m));
    // Five calls give a single load: the ones that come during a running check are dropped, not
    // queued for later.
    EXPECT_EQ(store.loads.load() - before, 1);
    EXPECT_EQ(store.most.load(), 1);
}

TEST(AuthTokens, ShutDownDropsNotificationsAndReopens) {
    SignedIn s;
    int calls = 0;
    s.m->addClient();
    s.m->addListener([&](juce::var) { ++calls; });
    // Queued while the manager is open, but not delivered until the drain below, when it is
    // closing.
    s.m->notify();
    s.m->removeClient(); // the last client: closes
    EXPECT_TRUE(s.m->isClosing());
    s.fx.messages.drain();
    EXPECT_EQ(calls, 0) << "a notification delivered while closing is dropped";

    // A new client opens the manager again. The dropped notification does not come back: the count
    // ends at 1, from the second notify() alone.
    s.m->addClient();
    EXPECT_FALSE(s.m->isClosing());
    s.m->notify();
    s.fx.messages.drain();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(s.m->currentState(), AuthManager::State::SignedIn) << "tokens survive a shut-down";
    // Balances the addClient() above, so the manager has no clients left when it is destroyed.
    s.m->removeClient();
}

TEST(AuthTokens, DevLayoutModeShowsThePlaceholderUser) {
    FakeService fake;
    AuthFixture fx(fake);
    MemoryCredentialStore store;
    auto m = fx.make(store);
    ::setenv("ORQUILO_DEV_UI", "1", 1);
    // The variable is set only around this call. The later calls report the real, signed-out
    // state, so it is read on each call and not remembered.
    const auto v = m->stateVar();
    ::unsetenv("ORQUILO_DEV_UI");
    EXPECT_EQ(v["state"].toString(), "signed-in");
    EXPECT_EQ(v["user"]["name"].toString(), "Layout check");
    // The placeholder's initial is a fixed value: taken from "Layout check" it would be "L".
    EXPECT_EQ(v["user"]["initial"].toString(), "D");
    EXPECT_EQ(m->stateVar()["state"].toString(), "signed-out");
    EXPECT_TRUE(static_cast<bool>(m->stateVar()["configured"]));
}

} // namespace
