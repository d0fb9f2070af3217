/*
 * Turns the values read at one refresh into what the editor shows and does: a sign-in state, the
 * running flag and a sync report go in, and a button, a label or a set of action flags comes out.
 * The panel and the rule that starts a sync read the state through one helper, so they agree on
 * what counts as signed in. Only the push gate keeps anything between calls.
 */
#include "host/editor/account_panel.h"

namespace oqhost {
namespace {

// A state that is no object, or has no such property, reads as an empty string, which the panel
// shows as signed out.
juce::String stateOf(const juce::var& authState) {
    return authState.getProperty("state", juce::var()).toString();
}

} // namespace

juce::String accountWho(const juce::var& authState) {
    // Without a user this is a void var; lookups on it give their default, so the answer is an
    // empty string.
    const auto user = authState.getProperty("user", juce::var());
    const auto email = user.getProperty("email", juce::var()).toString();
    return email.isNotEmpty() ? email : user.getProperty("name", juce::var()).toString();
}

juce::String accountAudioLine(const SyncReport& report, int audioCount, AccountSurface surface) {
    if (report.audioMessage.isNotEmpty()) return report.audioMessage;
    return juce::String(audioCount) + (surface == AccountSurface::native
                                           ? " audio files. Click to audition; drag a saved one into your DAW."
                                           : " audio files. Click to audition, drag a saved one into your DAW.");
}

AccountPanelView accountPanelView(const juce::var& authState, bool syncRunning, const SyncReport& report,
                                  bool audioMode, int audioCount) {
    const auto state = stateOf(authState);
    if (state == "pending") {
        const auto code = authState.getProperty("code", juce::var()).toString();
        return {"Cancel", true,
                code.isEmpty() ? juce::String("Finish signing in in your browser...")
                               : "Finish signing in in your browser. Code: " + code};
    }
    if (state == "signed-in") {
        const auto who = accountWho(authState);
        auto label = who.isEmpty() ? juce::String() : "Signed in as " + who + ". ";
        if (syncRunning)
            label << "Syncing...";
        else
            label << (audioMode ? accountAudioLine(report, audioCount, AccountSurface::native) : report.summary());
        return {syncRunning ? "Syncing..." : "Sync", !syncRunning, label};
    }
    return {"Sign in", true, kAccountSignedOutLine};
}

// The remembered text starts empty and an object's JSON never is, so the first account object
// always passes.
bool AccountPushGate::changed(const juce::var& account) {
    const auto text = juce::JSON::toString(account, true);
    if (text == sent_) return false;
    sent_ = text;
    return true;
}

SyncReportActions syncReportActions(const SyncReport& report, bool hasFace, bool browsing, bool audioMode) {
    const int changes = report.added + report.updated + report.removed;
    SyncReportActions actions;
    // An audio refresh that succeeded may have brought new rows even when no
    // package changed; one that failed brought nothing.
    actions.emitLibraryChanged = hasFace && (changes > 0 || report.audioMessage.isEmpty());
    // Ignores the change count, which covers packages and says nothing about audio rows.
    actions.refilterAudio = browsing && audioMode;
    actions.rescanPackages = browsing && changes > 0;
    return actions;
}

bool authStateStartsSync(const juce::var& authState) {
    return stateOf(authState) == "signed-in";
}

} // namespace oqhost
