// Two plug-in processes sharing one sign-in through one Secret Service, with
// their store checks running, against a provider that rotates the refresh
// token on every grant and revokes the whole sign-in when a spent token comes
// back. Each process is a real separate process (sign_in_child.cpp); this
// process drives them and checks what the provider saw.
#include "fakes/fake_service.h"
#include "net/credential_store.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace {

using oqtest::FakeService;

// What the plug-ins share: the stored item (a service name of this test's
// own) and the refresh lock file.
struct Shared {
    FakeService& fake;
    juce::File folder = juce::File::createTempFile("oq-shared-sign-in");
    juce::String service = "com.orquilo.test." + juce::String::toHexString(juce::Random::getSystemRandom().nextInt64());
    oq::net::SecretServiceStore store{service};

    explicit Shared(FakeService& f) : fake(f) { folder.createDirectory(); }
    ~Shared() {
        store.remove();
        folder.deleteRecursively();
    }

    std::string stored() {
        const auto read = store.load();
        return read.status == oq::net::CredentialStatus::ok ? read.token.toStdString() : std::string();
    }
};

class PluginProcess {
  public:
    // `checkMs`: the period of its store check.
    PluginProcess(Shared& shared, const juce::String& name, int checkMs) : folder_(shared.folder.getChildFile(name)) {
        folder_.createDirectory();
        const juce::StringArray args{OQ_SIGN_IN_CHILD,
                                     juce::String(shared.fake.issuer()),
                                     juce::String(shared.fake.baseUrl()),
                                     shared.service,
                                     shared.folder.getChildFile("Orquilo/refresh.lock").getFullPathName(),
                                     folder_.getFullPathName(),
                                     juce::String(checkMs)};
        started_ = process_.start(args, 0);
    }

    ~PluginProcess() {
        if (started_ && process_.isRunning()) {
            post("quit");
            if (!process_.waitForProcessToFinish(20000)) process_.kill();
        }
    }

    bool started() const { return started_; }

    void post(const juce::String& command) {
        const auto file = folder_.getChildFile("cmd-" + juce::String(++sent_));
        const auto temp = file.getSiblingFile(file.getFileName() + ".tmp");
        temp.replaceWithText(command);
        temp.moveFileTo(file);
    }

    // The answer to the oldest command not yet answered; "no answer" after
    // `timeoutMs` (a hang guard) or when the process has ended.
    std::string answer(int timeoutMs = 30000) {
        const auto file = folder_.getChildFile("out-" + juce::String(++read_));
        for (int waited = 0; !file.existsAsFile(); waited += 5) {
            if (waited > timeoutMs || !process_.isRunning())
                return file.existsAsFile() ? file.loadFileAsString().toStdString() : "no answer";
            juce::Thread::sleep(5);
        }
        return file.loadFileAsString().toStdString();
    }

    std::string ask(const juce::String& command) {
        post(command);
        return answer();
    }

  private:
    juce::File folder_;
    juce::ChildProcess process_;
    bool started_ = false;
    int sent_ = 0;
    int read_ = 0;
};

constexpr int kCheckMs = 200;

// Signs `a` in with the device flow and waits until `b`'s store check has
// adopted the sign-in (its adoption refreshes: the stored token rotates).
void signInAndAdopt(FakeService& fake, PluginProcess& a, PluginProcess& b) {
    ASSERT_TRUE(a.started() && b.started());
    ASSERT_EQ(a.ask("state"), "signed-out");
    ASSERT_EQ(b.ask("state"), "signed-out");
    ASSERT_EQ(a.ask("signin"), "pending");
    fake.approveDevice();
    ASSERT_EQ(a.ask("wait signed-in"), "ok");
    ASSERT_EQ(b.ask("wait signed-in"), "ok");
}

void expectOneLiveToken(Shared& shared) {
    EXPECT_EQ(shared.fake.reusedRefreshTokens().size(), 0u) << "a spent token was presented again";
    EXPECT_EQ(shared.fake.refusedRefreshGrants(), 0);
    EXPECT_TRUE(shared.fake.revokedRefreshTokens().empty());
    EXPECT_TRUE(shared.fake.isRefreshTokenActive(shared.stored()));
    EXPECT_EQ(shared.fake.activeRefreshTokenCount(), 1);
}

TEST(SharedSignIn, AProcessWhoseCheckSawAnotherProcessRotateRefreshesWithTheStoredToken) {
    FakeService fake;
    Shared shared(fake);
    PluginProcess a(shared, "a", kCheckMs);
    PluginProcess b(shared, "b", kCheckMs);
    signInAndAdopt(fake, a, b);
    const auto signedIn = shared.stored();

    // B refreshes once more: the token A holds is two rotations old.
    ASSERT_EQ(b.ask("expire"), "ok");
    ASSERT_EQ(b.ask("api"), "200");
    ASSERT_NE(shared.stored(), signedIn);
    // A's store check runs several times and finds B's token.
    juce::Thread::sleep(6 * kCheckMs);

    fake.clearLog();
    ASSERT_EQ(a.ask("expire"), "ok");
    EXPECT_EQ(a.ask("api"), "200");
    const auto grants = fake.requestsTo("/oidc/token");
    ASSERT_EQ(grants.size(), 1u);
    EXPECT_NE(grants[0].formField("refresh_token"), signedIn) << "A presented the token it signed in with";
    EXPECT_EQ(a.ask("state"), "signed-in");
    EXPECT_EQ(b.ask("state"), "signed-in");
    expectOneLiveToken(shared);

    // And the other way round: B now holds a spent token.
    ASSERT_EQ(b.ask("expire"), "ok");
    EXPECT_EQ(b.ask("api"), "200");
    EXPECT_EQ(a.ask("state"), "signed-in");
    EXPECT_EQ(b.ask("state"), "signed-in");
    expectOneLiveToken(shared);
}

TEST(SharedSignIn, TwoProcessesCallingTheApiInRoundsKeepTheSignIn) {
    FakeService fake;
    Shared shared(fake);
    PluginProcess a(shared, "a", kCheckMs);
    PluginProcess b(shared, "b", kCheckMs);
    signInAndAdopt(fake, a, b);
    fake.clearLog();

    // Every round expires the caller's access token, so every call refreshes
    // while the other process refreshes too and both checks run.
    // OQ_SIGN_IN_ROUNDS_MS runs it longer (a minute: 60000).
    const char* configured = std::getenv("OQ_SIGN_IN_ROUNDS_MS");
    const juce::String duration = configured != nullptr ? configured : "15000";
    a.post("rounds " + duration);
    b.post("rounds " + duration);
    const int timeout = duration.getIntValue() + 60000;
    const auto resultA = juce::StringArray::fromTokens(juce::String(a.answer(timeout)), " ", "");
    const auto resultB = juce::StringArray::fromTokens(juce::String(b.answer(timeout)), " ", "");
    ASSERT_EQ(resultA.size(), 3) << resultA.joinIntoString(" ").toStdString();
    ASSERT_EQ(resultB.size(), 3) << resultB.joinIntoString(" ").toStdString();
    const int roundsA = resultA[0].getIntValue();
    const int roundsB = resultB[0].getIntValue();
    EXPECT_GT(roundsA, 10);
    EXPECT_GT(roundsB, 10);
    EXPECT_EQ(resultA[1].toStdString(), "0") << "calls of A that failed";
    EXPECT_EQ(resultB[1].toStdString(), "0") << "calls of B that failed";
    EXPECT_EQ(resultA[2].toStdString(), "signed-in");
    EXPECT_EQ(resultB[2].toStdString(), "signed-in");

    // Every round refreshed: the processes really took turns on one token.
    int refreshGrants = 0;
    for (const auto& r : fake.requestsTo("/oidc/token"))
        refreshGrants += r.formField("grant_type") == "refresh_token" ? 1 : 0;
    EXPECT_GE(refreshGrants, roundsA + roundsB);
    RecordProperty("roundsA", roundsA);
    RecordProperty("roundsB", roundsB);
    expectOneLiveToken(shared);
}

TEST(SharedSignIn, SignOutFromAStaleProcessRevokesTheLiveToken) {
    FakeService fake;
    Shared shared(fake);
    // A's check is slow, so that it has not seen B's rotations when it signs
    // out: the token in its memory is spent.
    PluginProcess a(shared, "a", 30000);
    PluginProcess b(shared, "b", kCheckMs);
    signInAndAdopt(fake, a, b);
    const auto signedIn = shared.stored();
    ASSERT_EQ(b.ask("expire"), "ok");
    ASSERT_EQ(b.ask("api"), "200");
    const auto live = shared.stored();
    ASSERT_NE(live, signedIn);

    ASSERT_EQ(a.ask("signout"), "ok");
    EXPECT_EQ(a.ask("state"), "signed-out");
    EXPECT_EQ(shared.store.load().status, oq::net::CredentialStatus::noItem);
    EXPECT_EQ(b.ask("wait signed-out"), "ok") << "B follows through its store check";
    const auto revoked = fake.revokedRefreshTokens();
    ASSERT_EQ(revoked.size(), 1u);
    EXPECT_EQ(revoked[0], live);
    EXPECT_EQ(fake.activeRefreshTokenCount(), 0) << "the sign-in is over at the provider";
    EXPECT_TRUE(fake.reusedRefreshTokens().empty());
    EXPECT_EQ(b.ask("api"), "401");
}

} // namespace
