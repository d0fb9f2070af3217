/*
 * Builds the host window, connects its controls to the host and the shared services, and takes
 * everything apart again in a fixed order. User actions go to the host, and the text that comes
 * back goes through one message routine that serves both the native status line and the web page.
 * Sign-in and sync reports arrive through listeners that hold a weak pointer to the editor, so a
 * late one finds nothing to call. The constructor registers with the services before the first
 * account update, and the destructor undoes each registration.
 */
#include "host/editor/host_editor.h"

#include <algorithm>
#include <cmath>

#include "host/editor/library_lists.h"
#include "host/library/audio_index.h"
#include "host/library/package_path.h"
#include "host/library/sync_service.h"
#include "net/auth_manager.h"
#include "webview/face_view.h"
#include "webview/launcher.h"

namespace oqhost {

EditorServices EditorServices::forPlugin() {
    EditorServices s;
    s.auth = &oq::net::AuthManager::get();
    s.sync = &SyncService::get();
    // The index is fetched when this is called, not when the services are put together, so a
    // window that needs no count or rows does not ask for it here.
    s.audioIndex = [] { return &AudioIndex::get(); };
    s.makeFace = [](const oq::webview::Options& options) { return oq::webview::FaceView::create(options); };
    s.openInBrowser = [](const juce::String& address) { return oq::webview::openExternalAddress(address); };
    s.revealFolder = [](const juce::File& folder) { return oq::webview::revealOwnedFolder(folder, libraryRoot()); };
    return s;
}

HostEditor::HostEditor(juce::AudioProcessor& owner, Host& h, juce::MidiKeyboardState* state)
    : HostEditor(owner, h, state, EditorServices::forPlugin()) {}

// The sign-in manager and the sync service must not be null: the body uses both without a check.
// The folder opener and the package chooser are tested before use and may be empty.
HostEditor::HostEditor(juce::AudioProcessor& owner, Host& h, juce::MidiKeyboardState* state, EditorServices s)
    : juce::AudioProcessorEditor(owner), host(h), services(std::move(s)) {
    keyboardState = state;
    // One slot per MIDI note: 0 while the key is up, 1 to 127 while it is down. Relaxed order is
    // enough for the stores because each slot stands alone and guards no other data.
    for (auto& v : keyVelocity) v.store(0, std::memory_order_relaxed);
    // Read before the limits are set: setting them resizes the empty window,
    // and resized() writes the size back to the host.
    const int savedWidth = host.editorWidth.load(), savedHeight = host.editorHeight.load();

    // Named so that tests and tools can find each part of the native window.
    titleLabel.setComponentID("titleLabel");
    statusLabel.setComponentID("statusLabel");
    loadButton.setComponentID("loadButton");
    libraryButton.setComponentID("libraryButton");
    openFolderButton.setComponentID("openFolderButton");
    signInButton.setComponentID("signInButton");
    accountLabel.setComponentID("accountLabel");
    pluginsTab.setComponentID("pluginsTab");
    audioTab.setComponentID("audioTab");
    searchBox.setComponentID("searchBox");
    libraryList.setComponentID("libraryList");
    presetBox.setComponentID("presetBox");
    paramViewport.setComponentID("paramViewport");

    setResizable(true, true);
    setResizeLimits(kMinWidth, kMinHeight, kMaxWidth, kMaxHeight);

    titleLabel.setFont(juce::Font(16.0f, juce::Font::bold));
    titleLabel.setColour(juce::Label::textColourId, kTextColour);
    statusLabel.setColour(juce::Label::textColourId, kDim);
    statusLabel.setJustificationType(juce::Justification::centredRight);
    for (juce::Component* c :
         {static_cast<juce::Component*>(&titleLabel), static_cast<juce::Component*>(&statusLabel),
          static_cast<juce::Component*>(&loadButton), static_cast<juce::Component*>(&libraryButton),
          static_cast<juce::Component*>(&presetBox)})
        addAndMakeVisible(c);
    presetBox.setTextWhenNothingSelected("Presets");
    presetBox.onChange = [this] {
        // The index is -1 when nothing is selected, for example after the box is cleared, and that
        // must not reach the host as a preset.
        if (const int index = presetBox.getSelectedItemIndex(); index >= 0) host.selectPreset(index);
    };
    loadButton.onClick = [this] { pickPackage(); };
    libraryButton.onClick = [this] { setBrowsing(!browsing); };
    openFolderButton.onClick = [this] {
        const juce::File folder = pluginsFolder();
        // The folder may not exist before the first package is saved; creating one that already
        // exists changes nothing.
        folder.createDirectory();
        if (services.revealFolder) services.revealFolder(folder);
    };

    searchBox.setTextToShowWhenEmpty("Search your Library", kDim);
    searchBox.onReturnKey = [this] {
        // Return acts on the first row of the list in view: the first audio
        // row (audition or download) or the first matching package.
        if (const auto row = searchReturnRow(audioMode, audioRows().size(), shownItems.size())) returnKeyPressed(*row);
    };
    searchBox.onTextChange = [this] { filterLibrary(); };
    libraryList.setRowHeight(44);
    libraryList.setColour(juce::ListBox::backgroundColourId, kWindowColour);
    libraryList.updateContent();
    addChildComponent(searchBox);
    addChildComponent(libraryList);
    addChildComponent(openFolderButton);

    // Without a keyboard state the window has no on-screen keyboard and gets no note callbacks;
    // the destructor makes the same test before it removes the listener.
    if (keyboardState != nullptr) {
        keyboardState->addListener(this);
        keyboard = std::make_unique<juce::MidiKeyboardComponent>(*keyboardState,
                                                                 juce::MidiKeyboardComponent::horizontalKeyboard);
        // Notes 36 to 96 inclusive give 61 keys, five octaves plus the closing C.
        keyboard->setAvailableRange(36, 96);
        keyboard->setComponentID("keyboard");
        addAndMakeVisible(*keyboard);
    }

    // False leaves ownership with the editor; the viewport would otherwise delete a component that
    // is a member.
    paramViewport.setViewedComponent(&paramContent, false);
    paramViewport.setScrollBarsShown(true, false);
    addAndMakeVisible(paramViewport);

    host.onPluginChanged = [safe = juce::Component::SafePointer<HostEditor>(this)] {
        // A load on another thread hands the rebuild to the message thread.
        if (juce::MessageManager::existsAndIsCurrentThread()) {
            if (HostEditor* editor = safe.getComponent()) editor->rebuild();
        } else {
            juce::MessageManager::callAsync([safe] {
                if (HostEditor* editor = safe.getComponent()) editor->rebuild();
            });
        }
    };

    for (juce::TextButton* tab : {&pluginsTab, &audioTab}) {
        // The shared group id makes the tabs exclusive: turning one on turns the other off.
        tab->setRadioGroupId(24442);
        tab->setClickingTogglesState(true);
        tab->setColour(juce::TextButton::buttonOnColourId, kAccentTint);
        addChildComponent(*tab);
    }
    // Sets the starting tab without a notification, so setAudioMode does not run on a half-built
    // window.
    pluginsTab.setToggleState(true, juce::dontSendNotification);
    pluginsTab.onClick = [this] { setAudioMode(false); };
    audioTab.onClick = [this] { setAudioMode(true); };

    accountLabel.setColour(juce::Label::textColourId, kDim);
    accountLabel.setFont(juce::Font(12.0f));
    signInButton.onClick = [this] { onAccountClicked(); };
    addChildComponent(signInButton);
    addChildComponent(accountLabel);

    // Both counts are given back in the destructor, so each open editor holds exactly one client
    // and one user.
    services.auth->addClient();
    services.sync->addUser();

    AccountActions::Callbacks accountCallbacks;
    // These callbacks hold the bare editor pointer, which works because the editor owns
    // accountActions and resets it in its destructor.
    accountCallbacks.updateAccount = [this] { updateAccount(); };
    accountCallbacks.showAccountError = [this](const juce::String& text) {
        accountLabel.setText(text, juce::dontSendNotification);
    };
    accountCallbacks.startSync = [this](int minIntervalMs) { services.sync->start(minIntervalMs); };
    accountActions = std::make_unique<AccountActions>(*services.auth, poster(), std::move(accountCallbacks),
                                                      [this](const juce::String& url) { return openInBrowser(url); });

    const juce::Component::SafePointer<HostEditor> safe(this);
    authListenerId = services.auth->addListener([safe](juce::var authState) {
        if (HostEditor* editor = safe.getComponent()) editor->accountActions->authStateChanged(authState);
    });
    // Handles one report in order: the page is told first, then the native lists are read again,
    // and the account panel comes last. The panel is updated even when no action is set, since the
    // button and label must leave their syncing text.
    syncListenerId = services.sync->addListener([safe](const SyncReport& report) {
        HostEditor* editor = safe.getComponent();
        if (editor == nullptr) return;
        const SyncReportActions actions =
            syncReportActions(report, editor->face != nullptr, editor->browsing, editor->audioMode);
        if (actions.emitLibraryChanged) editor->emit("oqLibraryChanged", {});
        if (actions.refilterAudio) editor->filterLibrary();
        if (actions.rescanPackages) {
            // The scan must come before the filter, which would otherwise work on the packages
            // found before the sync.
            editor->libraryItems = editor->libraryScan.scan(pluginsFolder(), editor->host.isInstrument);
            editor->filterLibrary();
        }
        editor->updateAccount();
    });

    // Runs before the face is created, so it fills only the native panel and leaves the push gate
    // untouched; the page can still receive its first account object.
    updateAccount();
    // The listener hears only later changes, so a user who was already signed in needs this start.
    // The argument is a minimum interval in milliseconds, here one minute, which keeps reopening
    // the window from syncing each time.
    if (services.auth->currentState() == oq::net::AuthManager::State::SignedIn) services.sync->start(60000);

    createFace();
    rebuild();

    // A saved size outside the limits is pulled to the nearest one: a saved width of 0 opens at
    // kMinWidth.
    setSize(std::clamp(savedWidth, kMinWidth, kMaxWidth), std::clamp(savedHeight, kMinHeight, kMaxHeight));
    // setSize lays the window out only when the size changes. This call covers the case where
    // setting the limits already gave it the final size.
    resized();
    startTimerHz(30);
}

HostEditor::~HostEditor() {
    stopTimer();
    if (keyboardState != nullptr) keyboardState->removeListener(this);
    // Once the face is null, showMessage no longer sends to the page, so the rest of the teardown
    // touches only native parts.
    face.reset();
    // Cancels a running download (no file left, nothing shown) before the
    // members its callbacks reach go.
    audioList.reset();
    services.sync->removeListener(syncListenerId);
    services.auth->removeListener(authListenerId);
    services.sync->removeUser();
    services.auth->removeClient();
    // Goes after the sign-in listener is removed, because that listener calls into this object.
    accountActions.reset();
    // Rebuild jobs already queued by this callback hold a weak pointer and do nothing once the
    // editor is gone.
    host.onPluginChanged = nullptr;
    // Cleared in the destructor body, so the attachments go before any control that is a member is
    // destroyed.
    sliderAttachments.clear();
    comboAttachments.clear();
    buttonAttachments.clear();
}

// One matching path is enough to accept the whole drag; filesDropped then skips the files of other
// types.
bool HostEditor::isInterestedInFileDrag(const juce::StringArray& paths) {
    for (const juce::String& p : paths)
        if (p.endsWithIgnoreCase(".oq") || p.endsWithIgnoreCase(".wav") || p.endsWithIgnoreCase(".flac")) return true;
    return false;
}

// Files are handled in the order given and each one replaces the status text, so after a mixed
// drop the line shows the outcome of the last file handled.
void HostEditor::filesDropped(const juce::StringArray& paths, int, int) {
    for (const juce::String& path : paths) {
        const juce::File file(path);
        if (path.endsWithIgnoreCase(".oq")) {
            if (const juce::String error = checkReadableFile(file); error.isNotEmpty())
                showMessage(error, true);
            else
                showMessage(host.loadPluginFile(file), true);
        } else if (path.endsWithIgnoreCase(".wav") || path.endsWithIgnoreCase(".flac")) {
            dropSample(file);
        }
    }
}

void HostEditor::dropSample(const juce::File& file) {
    if (const juce::String error = host.loadUserSample(file); error.isNotEmpty())
        showMessage(error, true);
    else
        showMessage("Sample: " + file.getFileName(), false);
}

void HostEditor::handleNoteOn(juce::MidiKeyboardState*, int, int note, float velocity) {
    if (note < 0 || note > 127) return;
    // Scales 0..1 to a MIDI velocity with rounding: 0.5 gives 63.5 and becomes 64. The lower bound
    // is 1 because 0 marks a released key, so a very soft press such as 0.001 still counts as
    // down.
    const auto v = static_cast<std::uint8_t>(std::clamp(static_cast<int>(std::lround(velocity * 127.0f)), 1, 127));
    keyVelocity[static_cast<std::size_t>(note)].store(v, std::memory_order_relaxed);
}

void HostEditor::handleNoteOff(juce::MidiKeyboardState*, int, int note, float) {
    if (note < 0 || note > 127) return;
    keyVelocity[static_cast<std::size_t>(note)].store(0, std::memory_order_relaxed);
}

// An empty text clears the native line and its warning colour but is not sent to the page. Callers
// rely on this when they pass on a load result that may be empty.
void HostEditor::showMessage(const juce::String& text, bool isError) {
    if (face != nullptr && text.isNotEmpty()) {
        auto* payload = new juce::DynamicObject();
        payload->setProperty("text", text);
        payload->setProperty("error", isError);
        // The var takes over the reference-counted payload, so nothing here deletes it.
        emit("oqMessage", juce::var(payload));
    }
    lastMessage = text;
    statusLabel.setText(text, juce::dontSendNotification);
    statusLabel.setColour(juce::Label::textColourId, isError && text.isNotEmpty() ? kWarn : kDim);
}

void HostEditor::pickPackage() {
    const juce::File start = pluginsFolder();
    const juce::Component::SafePointer<HostEditor> safe(this);
    // Both choosers use this one callback. It holds a weak pointer because the answer can come
    // after the window has closed.
    auto chosen = [safe](const juce::File& file) {
        if (HostEditor* editor = safe.getComponent()) editor->loadChosenPackage(file);
    };
    if (services.choosePackage) {
        services.choosePackage(start, chosen);
        return;
    }
    // Kept in a member because launchAsync returns at once and the chooser must live until the
    // user answers.
    chooser = std::make_unique<juce::FileChooser>("Load a Orquilo plugin", start, "*.oq");
    chooser->launchAsync(juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                         [chosen](const juce::FileChooser& c) {
                             const juce::File file = c.getResult();
                             // A cancelled dialog gives an empty file, which is dropped so that
                             // the current message stays.
                             if (file != juce::File()) chosen(file);
                         });
}

void HostEditor::loadChosenPackage(const juce::File& file) {
    // A folder is no choice; anything else that is not a plain file of a
    // sane size is refused before it is read.
    if (!file.existsAsFile()) return;
    if (const juce::String error = checkReadableFile(file); error.isNotEmpty()) {
        showMessage(error, true);
        return;
    }
    showMessage(host.loadPluginFile(file), true);
}

std::function<void(std::function<void()>)> HostEditor::poster() const {
    // Holds nothing of the editor: the sign-in manager may call a sign-in
    // answer's poster after the window closed.
    if (services.post) return services.post;
    return [](std::function<void()> job) { juce::MessageManager::callAsync(std::move(job)); };
}

} // namespace oqhost
