// The account action against the loopback identity provider: a device
// sign-in opens its https verification address through a recording
// `xdg-open` on PATH (one argument, never read by a shell), other addresses
// launch nothing, a pending sign-in cancels, a build without a client
// identifier says so, and signed in the action and the listener start syncs.
#include "host/editor/account_actions.h"

#include "host/editor/account_panel.h"
#include "webview/launcher.h"

#include "account_fixture.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using oqhost::AccountActions;
using oqtest::reply;

// The scheme matches in either case and something must follow it. Whitespace refuses an address
// wherever it stands, but shell characters do not.
TEST(BrowserLaunch, OnlyHttpsAddressesAreBrowsable) {
    const struct {
        const char* address;
        bool browsable;
    } cases[] = {
        {"https://id.orquilo.test/activate?code=AB-CD", true},
        {"HTTPS://id.orquilo.test/", true},
        {"https://x.test/$(touch${IFS}/tmp/x);`id`", true}, // characters of the address, never commands
        {"https://x.test/a b", false},                      // whitespace is no part of an address
        {"http://id.orquilo.test/", false},
        {"http://127.0.0.1:8080/device", false},
        {"javascript:alert(1)", false},
        {"file:///etc/passwd", false},
        {"https://", false},
        {"https://x.test/\nsecond", false},
        {" https://x.test/", false},
        {"-https://x.test/", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(oq::webview::isOpenableAddress(c.address), c.browsable) << c.address;
}

// A signed-out account, a recording `xdg-open` first on PATH, and the
// panel's refresh reduced to the text it would show.
class AccountAction : public ::testing::Test {
  protected:
    // The recorder's folder goes in front of the existing PATH, so a lookup of xdg-open finds the
    // script before an installed one.
    AccountAction()
        : account(false), bin(temp / "bin"), log(temp / "xdg-open.log"), canary(temp / "canary"),
          path("PATH",
               (bin.getFullPathName() + ":" + juce::SystemStats::getEnvironmentVariable("PATH", {})).toStdString()) {
        bin.createDirectory();
        const auto opener = bin.getChildFile("xdg-open");
        // The script logs each argument on its own line and then a "---" line, so an address split
        // into several arguments would show as extra lines. The "--" keeps printf from reading the
        // dashes as an option, and the "\n" line ending keeps a carriage return out of the "#!"
        // line.
        opener.replaceWithText("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + log.getFullPathName() +
                                   "'; done\nprintf -- '---\\n' >> '" + log.getFullPathName() + "'\n",
                               false, false, "\n");
        opener.setExecutePermission(true);
    }

    // Builds the actions over the given manager. A test with its own manager calls this again,
    // which replaces the actions made by SetUp().
    void make(oq::net::AuthManager& auth) {
        AccountActions::Callbacks callbacks;
        callbacks.updateAccount = [this, &auth] {
            view = oqhost::accountPanelView(auth.stateVar(), false, {}, false, 0);
            ++updates;
        };
        // Only the label changes here, while updateAccount replaces the whole view. An error
        // therefore stays visible only if it arrives after the refresh.
        callbacks.showAccountError = [this](const juce::String& text) { view.label = text; };
        callbacks.startSync = [this](int interval) { syncs.push_back(interval); };
        actions = std::make_unique<AccountActions>(auth, account.fx.messages.poster(), callbacks,
                                                   [this](const juce::String& address) {
                                                       // The address is recorded before the launcher judges
                                                       // it, so "opened" counts attempts and the script's
                                                       // log counts real launches.
                                                       opened.add(address);
                                                       return oq::webview::openExternalAddress(address);
                                                   });
    }

    void SetUp() override { make(*account.auth); }
    // Releases the polling even when a failed ASSERT ended the test early, before the fixture's
    // members are destroyed.
    void TearDown() override { account.fx.holdSlices = false; }

    // The device authorisation answers with these verification addresses.
    void scriptAddresses(const juce::String& url, const juce::String& complete) {
        auto* answer = new juce::DynamicObject();
        // The var holds a counted reference to the object, so the raw pointer stays valid for the
        // calls below and the object is freed at the end.
        const juce::var keep(answer);
        answer->setProperty("device_code", "dc-x");
        answer->setProperty("user_code", "QX-77");
        answer->setProperty("verification_uri", url);
        answer->setProperty("verification_uri_complete", complete);
        answer->setProperty("expires_in", 600);
        answer->setProperty("interval", 1);
        account.fake.script("/oidc/device/auth", {reply(200, juce::JSON::toString(keep, true).toStdString())});
    }

    // Clicks while signed out and runs messages until the sign-in answered.
    void signIn() {
        account.fx.holdSlices = true; // the polling waits, so the sign-in stays pending
        actions->onAccountClicked();
        // The wait ends on either outcome: an address reached the opener, or an error label
        // appeared. The signed-out label starts with "Sign in", without the hyphen, so it does not
        // end the wait.
        ASSERT_TRUE(
            account.fx.messages.runUntil([&] { return opened.size() > 0 || view.label.startsWith("Sign-in"); }));
    }

    juce::StringArray launched(int launches) {
        // The script runs as a separate process, so this waits up to 2000 times 10 ms, or 20 s,
        // for the first "---" line. With launches at 0 it does not wait and reads the log as it
        // stands.
        for (int i = 0;
             i < 2000 && juce::StringArray::fromLines(log.loadFileAsString()).indexOf("---") < 0 && launches > 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        juce::StringArray lines = juce::StringArray::fromLines(log.loadFileAsString().trimEnd());
        lines.removeEmptyStrings();
        return lines;
    }

    // Members are built in this order and destroyed in reverse: temp must precede the files named
    // inside it, bin must precede path, and actions must follow account, whose manager it uses.
    oqtest::Account account;
    oqhosttest::TempFolder temp;
    juce::File bin, log, canary;
    oqtest::ScopedEnv path;
    std::unique_ptr<AccountActions> actions;
    oqhost::AccountPanelView view;
    int updates = 0;
    std::vector<int> syncs;
    juce::StringArray opened;
};

// In the address ${IFS} gives a shell its separator without any whitespace. A shell that read the
// text would run touch and create the canary file.
TEST_F(AccountAction, HttpsAddressOpensOnceAsOneArgument) {
    // No whitespace (never part of an address, so refused), but everything a
    // shell would act on.
    const juce::String hostile = "https://id.orquilo.test/activate?user_code=QX-77&x=$(touch${IFS}" +
                                 canary.getFullPathName() + ");`touch${IFS}" + canary.getFullPathName() +
                                 "`'q'\"d\"|x>y";
    scriptAddresses("https://id.orquilo.test/activate", hostile);
    signIn();
    EXPECT_EQ(opened, juce::StringArray(hostile)) << "the complete address, once";
    EXPECT_EQ(launched(1), juce::StringArray(hostile, juce::String("---")));
    EXPECT_FALSE(canary.exists()) << "no shell read the address";
    EXPECT_EQ(view.buttonText, "Cancel");
    EXPECT_EQ(view.label, "Finish signing in in your browser. Code: QX-77");

    // Clicking again while pending cancels.
    actions->onAccountClicked();
    // No messages run between the click and these checks, so the cancel has to take effect within
    // the click itself.
    EXPECT_EQ(account.auth->currentState(), oq::net::AuthManager::State::SignedOut);
    EXPECT_EQ(view.buttonText, "Sign in");
    EXPECT_EQ(view.label, "Sign in to get the plugins you build on Orquilo.");
    account.fx.holdSlices = false;
    ASSERT_TRUE(account.fx.settle(*account.auth));
    EXPECT_EQ(account.auth->currentState(), oq::net::AuthManager::State::SignedOut) << "the old poll cannot sign in";
    // The two lines are the address and its "---" marker; a second launch would have added more.
    EXPECT_EQ(launched(1).size(), 2) << "opened once only";
}

TEST_F(AccountAction, OtherAddressesLaunchNothing) {
    // The fake's own addresses are plain http on loopback: the manager takes
    // them (tests), the browser launcher does not.
    signIn();
    ASSERT_EQ(opened.size(), 1);
    EXPECT_TRUE(opened[0].startsWith("http://127.0.0.1:"));
    EXPECT_EQ(view.buttonText, "Cancel");
    // This click cancels the pending sign-in, so that the click in the next signIn() starts a new
    // one.
    actions->onAccountClicked();

    // signIn() stops waiting as soon as "opened" holds an address, so a leftover entry would end
    // the second wait at once.
    opened.clear();
    scriptAddresses("javascript:alert(1)", "javascript:alert(2)");
    signIn();
    // Here the manager refuses the address before the opener is called, unlike the http address
    // above, which reached the opener and left the sign-in pending.
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_EQ(view.label, "Sign-in couldn't start: the sign-in address is not secure.");
    EXPECT_EQ(view.buttonText, "Sign in");
    EXPECT_EQ(launched(0), juce::StringArray());
}

TEST_F(AccountAction, ABuildWithoutAClientIdentifierSaysSo) {
    auto config = oqtest::configFor(account.fake);
    // The rest of the configuration still points at the fake, so an attempted request would show
    // up in its log.
    config.clientId = "";
    oq::net::AuthManager unconfigured(config, account.store, account.fx.clock.clock(), account.fx.options());
    make(unconfigured);
    actions->onAccountClicked();
    EXPECT_EQ(view.label, "Sign in to get the plugins you build on Orquilo.") << "the refresh comes first";
    // The error is delivered as a posted message, so it replaces the label only once the queue
    // runs.
    account.fx.messages.drain();
    EXPECT_EQ(view.label, oq::net::AuthManager::kNotConfigured);
    EXPECT_EQ(view.buttonText, "Sign in");
    EXPECT_EQ(unconfigured.currentState(), oq::net::AuthManager::State::SignedOut);
    EXPECT_TRUE(account.fake.requestsTo("/oidc/device/auth").empty());
    EXPECT_TRUE(opened.isEmpty());
}

TEST(AccountActionSignedIn, SyncsAndListenerRules) {
    oqtest::Account account(true);
    std::vector<int> syncs;
    int updates = 0;
    AccountActions::Callbacks callbacks;
    callbacks.updateAccount = [&] { ++updates; };
    callbacks.startSync = [&](int interval) { syncs.push_back(interval); };
    // The comma expression lets the opener both fail the test and return the bool expected of it.
    AccountActions actions(*account.auth, account.fx.messages.poster(), callbacks,
                           [](const juce::String&) { return ADD_FAILURE() << "nothing to open", false; });
    actions.onAccountClicked();
    EXPECT_EQ(syncs, std::vector<int>{0}) << "a sync at once";
    EXPECT_EQ(updates, 1);

    // Each of the three states refreshes the panel, which with the click makes 4 updates, but only
    // the signed-in one adds a sync, with an interval of 30000 ms.
    actions.authStateChanged(account.auth->stateVar());
    actions.authStateChanged(juce::JSON::parse(R"({"state":"pending","code":"X"})"));
    actions.authStateChanged(juce::JSON::parse(R"({"state":"signed-out"})"));
    EXPECT_EQ(syncs, (std::vector<int>{0, 30000})) << "only a sign-in starts one, unless one ended in the last 30 s";
    EXPECT_EQ(updates, 4);
}

TEST(AccountActionLifetime, AnAnswerAfterTheOwnerIsGoneDoesNothing) {
    oqtest::Account account(false);
    int updates = 0;
    std::atomic<int> reposted{0};
    AccountActions::Callbacks callbacks;
    callbacks.updateAccount = [&] { ++updates; };
    auto post = account.fx.messages.poster();
    // The wrapper counts each post before passing it on, so the test can tell that the manager's
    // answer arrived after the owner was destroyed.
    auto actions = std::make_unique<AccountActions>(
        *account.auth,
        [&](std::function<void()> fn) {
            ++reposted;
            post(std::move(fn));
        },
        callbacks, [](const juce::String&) { return ADD_FAILURE(), false; });
    account.fx.holdSlices = true;
    actions->onAccountClicked();
    actions.reset(); // the window closes before the identity provider answers
    // The manager's answer arrives and is posted once more, to nobody.
    ASSERT_TRUE(account.fx.messages.runUntil([&] { return reposted.load() == 1; }));
    // Runs the function that was just posted; without this the count below would be checked before
    // a late refresh had its chance.
    account.fx.messages.drain();
    EXPECT_EQ(updates, 1) << "only the click's own refresh";
    // Destroying the actions leaves the sign-in pending in the manager. It is cancelled before the
    // polling is released, and settled before the locals captured by reference go out of scope.
    account.auth->cancelSignIn();
    account.fx.holdSlices = false;
    ASSERT_TRUE(account.fx.settle(*account.auth));
}

} // namespace
