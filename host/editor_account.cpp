// The editor's account panel: the account object the page shows, the native
// sign-in button and account line, and the one account action both serve.
#include "host/host_editor.h"

#include "host/audio_index.h"
#include "host/sync_service.h"
#include "net/auth_manager.h"

namespace oqhost {

namespace {

// Prefers the email and falls back to the name. Without a user both lookups give their void
// default, so the result is an empty text.
juce::String whoOf(const juce::var& state) {
    const juce::var user = state.getProperty("user", {});
    const juce::var email = user.getProperty("email", {});
    if (!email.isVoid() && !email.isUndefined()) return email.toString();
    return user.getProperty("name", {}).toString();
}

} // namespace

// Gathers the sign-in state and the last sync report into one new object. updateAccount compares
// its JSON form, so a property added here also counts as a change to send.
juce::var HostEditor::accountVar() {
    const juce::var state = services.auth->stateVar();
    const SyncReport report = services.sync->lastReport();
    auto* account = new juce::DynamicObject();
    account->setProperty("state", state.getProperty("state", {}).toString());
    account->setProperty("code", state.getProperty("code", {}).toString());
    account->setProperty("who", whoOf(state));
    account->setProperty("running", services.sync->isRunning());
    account->setProperty("line", report.summary());
    account->setProperty("error", report.message.isNotEmpty());
    juce::String audioLine = report.audioMessage;
    // The sync's own audio message goes first; without one the line gives the number of indexed
    // files, 0 when there is no index.
    if (audioLine.isEmpty()) {
        AudioIndex* index = services.audioIndex ? services.audioIndex() : nullptr;
        audioLine = juce::String(index != nullptr ? index->count() : 0) +
                    " audio files. Click to audition, drag a saved one into your DAW.";
    }
    account->setProperty("audioLine", audioLine);
    return juce::var(account);
}

// Derives the button and the line from the current sign-in state and sync. A state text other than
// "pending" or "signed-in" is treated as signed out.
void HostEditor::updateAccount() {
    const juce::var state = services.auth->stateVar();
    const juce::String stateText = state.getProperty("state", {}).toString();
    const bool running = services.sync->isRunning();
    juce::String buttonText, label;
    if (stateText == "pending") {
        buttonText = "Cancel";
        const juce::String code = state.getProperty("code", {}).toString();
        label = code.isNotEmpty() ? "Finish signing in in your browser. Code: " + code
                                  : juce::String("Finish signing in in your browser...");
    } else if (stateText == "signed-in") {
        buttonText = running ? "Syncing..." : "Sync";
        const juce::String who = whoOf(state);
        const SyncReport report = services.sync->lastReport();
        juce::String line = report.summary();
        // In audio mode the line speaks of audio files instead of packages, which is why
        // setAudioMode calls this method.
        if (audioMode) {
            line = report.audioMessage;
            if (line.isEmpty()) {
                AudioIndex* index = services.audioIndex ? services.audioIndex() : nullptr;
                line = juce::String(index != nullptr ? index->count() : 0) +
                       " audio files. Click to audition; drag a saved one into your DAW.";
            }
        }
        label = (who.isNotEmpty() ? "Signed in as " + who + ". " : juce::String()) +
                (running ? juce::String("Syncing...") : line);
    } else {
        buttonText = "Sign in";
        label = "Sign in to get the plugins you build on Orquilo.";
    }
    // Disabled just while a signed-in sync runs; "Cancel" and "Sign in" stay clickable even if a
    // sync is still running.
    signInButton.setEnabled(!(stateText == "signed-in" && running));
    if (signInButton.getButtonText() != buttonText) {
        signInButton.setButtonText(buttonText);
        signInButton.repaint();
    }
    accountLabel.setText(label, juce::dontSendNotification);

    if (face != nullptr) {
        const juce::var account = accountVar();
        // The page is told when the account's JSON differs from the last one sent, so repeated
        // calls with nothing new emit no event.
        if (const juce::String json = juce::JSON::toString(account, true); json != sentAccountJson) {
            sentAccountJson = json;
            emit("oqAccount", account);
        }
    }
}

// The action follows the state at the moment of the click: sync when signed in, cancel while
// pending, otherwise start a sign-in. The refresh at the end runs in all three cases.
void HostEditor::onAccountClicked() {
    oq::net::AuthManager& auth = *services.auth;
    switch (auth.currentState()) {
    case oq::net::AuthManager::State::SignedIn:
        services.sync->start(0);
        break;
    case oq::net::AuthManager::State::Pending:
        auth.cancelSignIn();
        break;
    case oq::net::AuthManager::State::SignedOut: {
        // The answer may come after the editor has been closed; the pointer is then null and the
        // answer is dropped.
        const juce::Component::SafePointer<HostEditor> safe(this);
        // Posted once more, so an answer given at once (no sign-in app
        // configured) lands after the refresh below and stays visible.
        auth.startDeviceSignIn([safe](juce::var result) {
            juce::MessageManager::callAsync([safe, result] {
                HostEditor* editor = safe.getComponent();
                if (editor == nullptr) return;
                if (result.hasProperty("error")) {
                    // Returns without updateAccount, which would write over the error with the
                    // signed-out text.
                    editor->accountLabel.setText(result["error"].toString(), juce::dontSendNotification);
                    return;
                }
                juce::String address = result.getProperty("completeUrl", {}).toString();
                // The plain address serves when no complete one is given. With neither, no browser
                // opens, but the account line is still refreshed.
                if (address.isEmpty()) address = result.getProperty("url", {}).toString();
                if (address.isNotEmpty() && editor->services.openInBrowser) editor->services.openInBrowser(address);
                editor->updateAccount();
            });
        });
        break;
    }
    }
    updateAccount();
}

} // namespace oqhost
