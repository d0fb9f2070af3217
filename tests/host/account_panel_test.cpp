// The account panel: button and label for each sign-in and sync state in
// both list modes, the page's audio line, the gate that keeps an unchanged
// account object from the page, and what the listeners do.
#include "host/editor/account_panel.h"

#include <gtest/gtest.h>

namespace {

using oqhost::AccountPanelView;
using oqhost::SyncReport;

// Malformed JSON comes back as a void var rather than an exception, so a typo in a literal shows
// up as a wrong state, not as a parse error.
juce::var parse(const char* json) {
    return juce::JSON::parse(juce::String(json));
}

// The rows fix the precedence. A pending sign-in offers Cancel even while a sync runs, and a
// signed-out account ignores both the running flag and the report. An object without a "state"
// counts as signed out. Once signed in, a running sync hides the result of the last one, and only
// then does the list mode choose between the plugin summary and the audio line.
TEST(AccountPanel, ButtonAndLabelFollowTheState) {
    SyncReport twoNew;
    twoNew.added = 2;
    SyncReport audioFailed;
    audioFailed.audioMessage = "Offline: showing the audio already on this computer.";

    const char* pendingWithCode = R"({"state":"pending","code":"WDJB-MJHT","url":"https://id.test/device"})";
    const char* pendingNoCode = R"({"state":"pending","url":"https://id.test/device"})";
    // With both fields present the email is shown; the name is the fallback, and with neither the
    // "Signed in as" sentence is dropped.
    const char* byEmail = R"({"state":"signed-in","user":{"email":"ana@example.com","name":"Ana"}})";
    const char* byName = R"({"state":"signed-in","user":{"name":"Ana"}})";
    const char* nobody = R"({"state":"signed-in","user":{}})";
    const char* signedOut = R"({"state":"signed-out","configured":true})";

    const struct {
        const char* state;
        bool running;
        SyncReport report;
        bool audioMode;
        AccountPanelView expected;
    } cases[] = {
        {pendingWithCode, false, {}, false, {"Cancel", true, "Finish signing in in your browser. Code: WDJB-MJHT"}},
        {pendingNoCode, true, {}, true, {"Cancel", true, "Finish signing in in your browser..."}},
        {byEmail, false, twoNew, false, {"Sync", true, "Signed in as ana@example.com. My plugins: 2 new."}},
        {byName, false, {}, false, {"Sync", true, "Signed in as Ana. Your plugins are up to date."}},
        {nobody, false, {}, false, {"Sync", true, "Your plugins are up to date."}},
        {byEmail, true, twoNew, false, {"Syncing...", false, "Signed in as ana@example.com. Syncing..."}},
        {nobody, true, {}, true, {"Syncing...", false, "Syncing..."}},
        {byName,
         false,
         twoNew,
         true,
         {"Sync", true, "Signed in as Ana. 12 audio files. Click to audition; drag a saved one into your DAW."}},
        {byName,
         false,
         audioFailed,
         true,
         {"Sync", true, "Signed in as Ana. Offline: showing the audio already on this computer."}},
        {signedOut, false, {}, false, {"Sign in", true, "Sign in to get the plugins you build on Orquilo."}},
        {signedOut, true, twoNew, true, {"Sign in", true, "Sign in to get the plugins you build on Orquilo."}},
        {"{}", false, {}, false, {"Sign in", true, "Sign in to get the plugins you build on Orquilo."}},
    };
    for (const auto& c : cases) {
        // The 12 is the number of audio files. It appears only in audio mode without an audio
        // message, as in "12 audio files."
        const auto view = oqhost::accountPanelView(parse(c.state), c.running, c.report, c.audioMode, 12);
        EXPECT_EQ(view.buttonText, c.expected.buttonText) << c.state << " running " << c.running;
        EXPECT_EQ(view.buttonEnabled, c.expected.buttonEnabled) << c.state << " running " << c.running;
        EXPECT_EQ(view.label, c.expected.label) << c.state << " running " << c.running;
    }
}

// The two surfaces differ only in punctuation: the page has a comma after "audition" where the
// native panel has a semicolon.
TEST(AccountPanel, PageAudioLineIsWordedForThePage) {
    SyncReport ok;
    EXPECT_EQ(oqhost::accountAudioLine(ok, 3, oqhost::AccountSurface::page),
              "3 audio files. Click to audition, drag a saved one into your DAW.");
    EXPECT_EQ(oqhost::accountAudioLine(ok, 0, oqhost::AccountSurface::native),
              "0 audio files. Click to audition; drag a saved one into your DAW.");
    SyncReport failed;
    failed.audioMessage = "The audio index could not be opened.";
    // An audio message replaces the whole line on both surfaces, so the count of 3 does not
    // appear.
    for (auto surface : {oqhost::AccountSurface::page, oqhost::AccountSurface::native})
        EXPECT_EQ(oqhost::accountAudioLine(failed, 3, surface), failed.audioMessage);
}

// The gate compares content, not object identity, and remembers only the last object it let
// through. That is why the first object passes again once a different one has gone out in between.
TEST(AccountPanel, AnUnchangedAccountObjectGoesOutOnce) {
    oqhost::AccountPushGate gate;
    const auto a = parse(R"({"state":"signed-in","code":"","who":"ana","running":false})");
    const auto same = parse(R"({"state":"signed-in","code":"","who":"ana","running":false})");
    const auto running = parse(R"({"state":"signed-in","code":"","who":"ana","running":true})");
    EXPECT_TRUE(gate.changed(a));
    EXPECT_FALSE(gate.changed(same)) << "equal content, another object";
    EXPECT_FALSE(gate.changed(a));
    EXPECT_TRUE(gate.changed(running));
    EXPECT_TRUE(gate.changed(a)) << "changing back is a change";
    // What the gate keeps is the single-line JSON text of the last object that passed.
    EXPECT_EQ(gate.lastSent(), juce::JSON::toString(a, true));
}

// The rows fit three rules. The page is told when there is a face and either the packages changed
// or the audio refresh succeeded. The audio list is filtered again when browsing in audio mode,
// even after a failed refresh. Packages are scanned again when browsing and the report has a
// package change, whatever the list mode.
TEST(AccountPanel, ListenerRules) {
    SyncReport quiet; // no package change, audio refreshed
    SyncReport audioFailed;
    audioFailed.audioMessage = "Offline: showing the audio already on this computer.";
    SyncReport removedAndFailed = audioFailed;
    // One removed package is enough to notify the page despite the failed audio; the same failure
    // without a package change does not.
    removedAndFailed.removed = 1;
    SyncReport updated;
    updated.updated = 1;

    const struct {
        SyncReport report;
        // The first three flags are the inputs and the next three the expected actions. For
        // example, the last row has a face but no browsing, so an update only notifies the page.
        bool face, browsing, audioMode;
        bool emit, refilter, rescan;
    } cases[] = {
        {quiet, true, false, false, true, false, false},          {audioFailed, true, true, true, false, true, false},
        {removedAndFailed, true, true, false, true, false, true}, {updated, false, true, true, false, true, true},
        {updated, true, false, true, true, false, false},
    };
    for (const auto& c : cases) {
        const auto actions = oqhost::syncReportActions(c.report, c.face, c.browsing, c.audioMode);
        const auto trace = c.report.summary() + " / " + c.report.audioMessage;
        EXPECT_EQ(actions.emitLibraryChanged, c.emit) << trace;
        EXPECT_EQ(actions.refilterAudio, c.refilter) << trace;
        EXPECT_EQ(actions.rescanPackages, c.rescan) << trace;
    }

    // Only the signed-in state starts a sync; a pending sign-in has to wait until it completes.
    EXPECT_TRUE(oqhost::authStateStartsSync(parse(R"({"state":"signed-in"})")));
    EXPECT_FALSE(oqhost::authStateStartsSync(parse(R"({"state":"pending"})")));
    EXPECT_FALSE(oqhost::authStateStartsSync(parse(R"({"state":"signed-out"})")));
}

} // namespace
