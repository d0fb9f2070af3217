// Two plug-in processes that share one stored refresh token refresh at the
// same moment against a provider that rotates refresh tokens and revokes the
// whole sign-in when a spent one is presented again. The cross-process
// refresh lock makes them take turns; the second uses the token the first
// stored, so neither presents a spent token and both stay signed in.
#include "fakes/fake_service.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <memory>

namespace {

using oqtest::FakeService;

struct Child {
    juce::ChildProcess process;
    juce::File ready;
};

TEST(RefreshRace, TwoProcessesRefreshingAtOnceKeepTheSignIn) {
    FakeService fake;
    auto folder = juce::File::createTempFile("oq-race");
    folder.createDirectory();
    const auto storeFile = folder.getChildFile("store");
    const auto lockFile = folder.getChildFile("Orquilo/refresh.lock");
    lockFile.getParentDirectory().createDirectory();
    ASSERT_TRUE(storeFile.replaceWithText(juce::String(fake.issueTokens().second)));

    for (int round = 0; round < 5; ++round) {
        const auto go = folder.getChildFile("go" + juce::String(round));
        std::unique_ptr<Child> children[2];
        for (int i = 0; i < 2; ++i) {
            children[i] = std::make_unique<Child>();
            children[i]->ready = folder.getChildFile("ready" + juce::String(round) + "-" + juce::String(i));
            juce::StringArray args{OQ_REFRESH_CHILD,
                                   juce::String(fake.issuer()),
                                   juce::String(fake.baseUrl()),
                                   storeFile.getFullPathName(),
                                   lockFile.getFullPathName(),
                                   children[i]->ready.getFullPathName(),
                                   go.getFullPathName()};
            ASSERT_TRUE(children[i]->process.start(args));
        }
        for (auto& c : children)
            for (int i = 0; i < 2000 && !c->ready.exists(); ++i) juce::Thread::sleep(10);
        fake.clearLog();
        ASSERT_TRUE(go.create());

        for (auto& c : children) {
            // The token is the child's last line: a Debug build of JUCE prints
            // its version banner first.
            const auto output =
                c->process.readAllProcessOutput().trim().fromLastOccurrenceOf("\n", false, false).trim();
            ASSERT_TRUE(c->process.waitForProcessToFinish(30000));
            EXPECT_EQ(c->process.getExitCode(), 0u) << "round " << round << ": " << output;
            EXPECT_TRUE(fake.isAccessTokenValid(output.toStdString())) << "round " << round;
        }
        const auto grants = fake.requestsTo("/oidc/token");
        ASSERT_EQ(grants.size(), 2u) << "round " << round;
        EXPECT_NE(grants[0].formField("refresh_token"), grants[1].formField("refresh_token"))
            << "round " << round << ": the second process presented the rotated token";
        EXPECT_TRUE(fake.isRefreshTokenActive(storeFile.loadFileAsString().toStdString())) << "round " << round;
        EXPECT_TRUE(fake.revokedRefreshTokens().empty());
    }
    folder.deleteRecursively();
}

} // namespace
