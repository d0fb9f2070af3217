// The editor's account panel: the account object the page shows, and the
// native sign-in button and account line. What they show and what the
// account action does live in account_panel.h and account_actions.h; the
// editor only reads the current values and hands them over.
#include "host/editor/host_editor.h"

#include "host/library/audio_index.h"
#include "host/library/sync_service.h"
#include "net/auth_manager.h"

namespace oqhost {

namespace {

int audioCountOf(const EditorServices& services) {
    AudioIndex* index = services.audioIndex ? services.audioIndex() : nullptr;
    return index != nullptr ? index->count() : 0;
}

} // namespace

juce::var HostEditor::accountVar() {
    const juce::var state = services.auth->stateVar();
    const SyncReport report = services.sync->lastReport();
    auto* account = new juce::DynamicObject();
    account->setProperty("state", state.getProperty("state", {}).toString());
    account->setProperty("code", state.getProperty("code", {}).toString());
    account->setProperty("who", accountWho(state));
    account->setProperty("running", services.sync->isRunning());
    account->setProperty("line", report.summary());
    account->setProperty("error", report.message.isNotEmpty());
    account->setProperty("audioLine", accountAudioLine(report, audioCountOf(services), AccountSurface::page));
    return juce::var(account);
}

void HostEditor::updateAccount() {
    const juce::var state = services.auth->stateVar();
    const SyncReport report = services.sync->lastReport();
    const bool running = services.sync->isRunning();
    // The index is only opened for a label that shows its count.
    const bool needsCount = audioMode && report.audioMessage.isEmpty() &&
                            state.getProperty("state", {}).toString() == "signed-in" && !running;
    const AccountPanelView view =
        accountPanelView(state, running, report, audioMode, needsCount ? audioCountOf(services) : 0);
    signInButton.setEnabled(view.buttonEnabled);
    if (signInButton.getButtonText() != view.buttonText) {
        signInButton.setButtonText(view.buttonText);
        signInButton.repaint();
    }
    accountLabel.setText(view.label, juce::dontSendNotification);

    if (face != nullptr) {
        const juce::var account = accountVar();
        if (accountGate.changed(account)) emit("oqAccount", account);
    }
}

void HostEditor::onAccountClicked() {
    accountActions->onAccountClicked();
}

bool HostEditor::openInBrowser(const juce::String& address) {
    return launches.take() && services.openInBrowser && services.openInBrowser(address);
}

} // namespace oqhost
