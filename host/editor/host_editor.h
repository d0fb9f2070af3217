// The window of the instrument and of the effect. It shows the host page in a
// web face that fills the window when this machine can show one, and the
// native interface otherwise; in both it keeps the sign-in manager and the
// sync service in use while open, takes dropped packages and samples, records
// the held keys for the page and reports messages to the user.
//
// The page reaches the editor through the 16 natives registered by
// createFace and hears from it through events the 30 Hz timer sends when
// something changed since the page last heard (compared as text or single
// values), so an idle page costs one level event per tick.
//
// Threads: everything on the message thread, except handleNoteOn and
// handleNoteOff, which run on whichever thread changes the keyboard state
// (the audio thread for the DAW's MIDI). They store into keyVelocity, 128
// relaxed atomics the timer reads without a lock: a late read only delays a
// key change by one tick, and no store can tear.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "host/core/host.h"
#include "host/editor/account_actions.h"
#include "host/editor/account_panel.h"
#include "host/editor/audio_list.h"
#include "host/editor/editor_services.h"
#include "host/editor/palette.h"
#include "host/library/audio_item.h"
#include "host/library/library.h"
#include "host/library/library_scan_cache.h"
#include "webview/launch_limit.h"

namespace oqhost {

class SlotParameter;

class HostEditor : public juce::AudioProcessorEditor,
                   public juce::FileDragAndDropTarget,
                   public juce::DragAndDropContainer,
                   public juce::ListBoxModel,
                   public juce::MidiKeyboardState::Listener,
                   public juce::Timer {
  public:
    static constexpr int kMinWidth = 600, kMinHeight = 420, kMaxWidth = 2400, kMaxHeight = 1600;

    HostEditor(juce::AudioProcessor& processor, Host& host, juce::MidiKeyboardState* keyboardState);
    HostEditor(juce::AudioProcessor& processor, Host& host, juce::MidiKeyboardState* keyboardState,
               EditorServices services);
    ~HostEditor() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    bool isInterestedInFileDrag(const juce::StringArray& paths) override;
    void filesDropped(const juce::StringArray& paths, int x, int y) override;
    void handleNoteOn(juce::MidiKeyboardState* state, int channel, int note, float velocity) override;
    void handleNoteOff(juce::MidiKeyboardState* state, int channel, int note, float velocity) override;
    int getNumRows() override;
    void paintListBoxItem(int row, juce::Graphics& g, int width, int height, bool selected) override;
    void listBoxItemClicked(int row, const juce::MouseEvent& event) override;
    void returnKeyPressed(int row) override;
    void timerCallback() override;
    juce::var getDragSourceDescription(const juce::SparseSet<int>& rows) override;
    bool shouldDropFilesWhenDraggedExternally(const juce::DragAndDropTarget::SourceDetails& details,
                                              juce::StringArray& files, bool& canMoveFiles) override;

    // A message for the user: a toast on the page while the face exists, and
    // always the status line; "" means success and clears it.
    void showMessage(const juce::String& text, bool isError);

    // The account object the page shows (state, code, who, running, line,
    // error, audioLine).
    juce::var accountVar();
    // Refreshes the native account controls and tells the page when the
    // account object changed.
    void updateAccount();
    // Sign in, cancel a pending sign-in, or sync now.
    void onAccountClicked();
    // Opens a web address in the user's browser (services.openInBrowser),
    // at most once a second for this window whichever way it was asked for
    // (a link of the page, a new window, the sign-in page). False, with
    // nothing opened, when held back or when the opener failed.
    bool openInBrowser(const juce::String& address);

    // The native interface: the parameter grid for the loaded package, and
    // its placement inside the scrolling viewport.
    void rebuild();
    void layoutContent();

    // The library panel: shown or not, package or audio rows, the rows that
    // match the search field, and a click on an audio row (audition a saved
    // item, or download it first).
    void setBrowsing(bool on);
    void setAudioMode(bool audio);
    void filterLibrary();
    void audioClicked(int index);

    // Inspection for the tests.
    HostFace* getFace() const { return face.get(); }
    const juce::String& getLastMessage() const { return lastMessage; }
    juce::Colour getStatusColour() const { return statusLabel.findColour(juce::Label::textColourId); }
    juce::String getStatusText() const { return statusLabel.getText(); }
    juce::String getAccountText() const { return accountLabel.getText(); }
    juce::String getSignInButtonText() const { return signInButton.getButtonText(); }
    bool isSignInButtonEnabled() const { return signInButton.isEnabled(); }
    bool isBrowsing() const { return browsing; }
    bool isAudioMode() const { return audioMode; }
    // The audio rows last searched; empty before the first search.
    const std::vector<AudioItem>& audioRows() const;
    const std::vector<LibraryItem>& shownPackages() const { return shownItems; }
    juce::ListBox& getLibraryList() { return libraryList; }
    juce::TextEditor& getSearchBox() { return searchBox; }
    juce::Component& getParamContent() { return paramContent; }
    std::uint8_t keyVelocityOf(int note) const {
        return keyVelocity[static_cast<std::size_t>(note)].load(std::memory_order_relaxed);
    }
    const LibraryScanCache& libraryScanCache() const { return libraryScan; }
    bool hasKeyboard() const { return keyboard != nullptr; }

  private:
    void createFace();
    // The face gave up: the window goes on with its native interface.
    void faceFailed(const juce::String& reason);
    std::vector<std::pair<juce::Identifier, oq::webview::NativeFunction>> makeNatives();
    void emit(const juce::Identifier& event, const juce::var& payload);
    juce::var initState();
    void setBypassFromPage(bool on);
    void setView(const juce::String& name);
    juce::var libraryRows();
    juce::String loadFromPage(const juce::String& path);
    void pickPackage();
    void loadChosenPackage(const juce::File& file);
    void dropSample(const juce::File& file);
    // The editor's audio rows and downloads, made on first use so that the
    // audio index opens only when audio is asked for; null without an index.
    AudioList* audio();
    // Runs a job on the message thread later; the services' poster, else
    // juce::MessageManager::callAsync.
    std::function<void(std::function<void()>)> poster() const;
    void addParameterControl(const ParamView& param, SlotParameter& slotParam);
    void paintPackageRow(const LibraryItem& item, juce::Graphics& g, int width, int height, bool selected);
    void paintAudioRow(const AudioItem& item, juce::Graphics& g, int width, int height, bool selected);

    Host& host;
    juce::Label titleLabel;
    juce::Label statusLabel;
    juce::TextButton loadButton{"Load .oq..."};
    juce::TextButton libraryButton{"Library"};
    juce::TextButton openFolderButton{"Open folder"};
    juce::TextButton signInButton{"Sign in"};
    juce::Label accountLabel;
    juce::TextButton pluginsTab{"Plugins"};
    juce::TextButton audioTab{"Audio"};
    bool audioMode = false;
    int authListenerId = 0;
    int syncListenerId = 0;
    int tickCount = 0;
    juce::String lastAuditionFile;
    juce::TextEditor searchBox;
    juce::ListBox libraryList{"library", this};
    std::vector<LibraryItem> libraryItems;
    std::vector<LibraryItem> shownItems;
    bool browsing = false;
    juce::ComboBox presetBox;
    std::unique_ptr<HostFace> face;
    bool sentBypass = false;
    juce::String sentValuesJson;
    juce::String sentPresetId;
    juce::String sentPluginKey;
    bool pageReady = false;
    std::unique_ptr<juce::MidiKeyboardComponent> keyboard;
    juce::MidiKeyboardState* keyboardState = nullptr;
    std::array<std::atomic<std::uint8_t>, 128> keyVelocity{};
    std::array<std::uint8_t, 128> sentKeyVelocity{};
    juce::Viewport paramViewport;
    juce::Component paramContent;
    std::vector<std::unique_ptr<juce::Component>> paramControls;
    std::vector<std::unique_ptr<juce::Label>> paramLabels;
    std::vector<std::unique_ptr<juce::Label>> groupLabels;
    std::vector<std::unique_ptr<juce::SliderParameterAttachment>> sliderAttachments;
    std::vector<std::unique_ptr<juce::ComboBoxParameterAttachment>> comboAttachments;
    std::vector<std::unique_ptr<juce::ButtonParameterAttachment>> buttonAttachments;
    std::unique_ptr<juce::FileChooser> chooser;
    juce::String lastMessage;
    AccountPushGate accountGate;
    // Beyond the window's own state: what it was built with, and the last
    // library scan the page's searches reuse.
    EditorServices services;
    oq::webview::LaunchLimit launches{services.nowMs};
    LibraryScanCache libraryScan;
    // Serves the sign-in button and the page's account action alike.
    std::unique_ptr<AccountActions> accountActions;
    std::unique_ptr<AudioList> audioList;
    // The parameters that got a control, in the grid's order.
    std::vector<ParamView> shownParams;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(HostEditor)
};

} // namespace oqhost
