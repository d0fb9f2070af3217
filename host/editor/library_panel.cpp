// The editor's library panel and its audio rows: showing the panel, its two
// modes, the list model over the installed packages or the audio rows, and
// the audio natives of the page. The rules themselves (filters, empty texts,
// drags, downloads) live in library_lists.h and audio_list.h.
#include "host/editor/host_editor.h"

#include "host/editor/library_lists.h"
#include "host/library/audio_index.h"
#include "host/library/audio_rows.h"
#include "host/library/sync_service.h"
#include "net/auth_manager.h"

namespace oqhost {

namespace {

// The line takes the row's last pixel row, so it is drawn after the row's background fill, which
// would cover it.
void drawSeparator(juce::Graphics& g, int width, int height) {
    if (width <= 0) return;
    g.setColour(kLineColour);
    g.fillRect(0, height - 1, width, 1);
}

// One line, cut with an ellipsis when too long.
void drawLine(juce::Graphics& g, const juce::String& text, int x, int y, int w, int h, juce::Justification j) {
    g.drawText(text, x, y, std::max(w, 0), h, j, true);
}

} // namespace

// Builds the audio list on first use and keeps it. While the services give no index the answer is
// null and nothing is stored, so a later call tries again; callers check for null.
AudioList* HostEditor::audio() {
    if (audioList != nullptr) return audioList.get();
    AudioIndex* index = services.audioIndex ? services.audioIndex() : nullptr;
    if (index == nullptr) return nullptr;
    AudioDownloadContext context;
    context.auth = services.auth;
    context.index = index;
    context.audioFolder = libraryRoot().getChildFile("Audio");
    context.mint = services.mintAudioUrl;
    context.download = services.audioDownload;
    AudioList::Callbacks callbacks;
    // The callbacks hold the bare editor pointer, so they must not be called once the editor is
    // gone. In audio mode refreshList leads through filterLibrary back into audio(), so it must
    // not be called from the list's constructor either: audioList is still null then.
    callbacks.showMessage = [this](const juce::String& text, bool isError) { showMessage(text, isError); };
    callbacks.libraryChanged = [this] { emit("oqLibraryChanged", {}); };
    callbacks.refreshList = [this] { filterLibrary(); };
    callbacks.repaintList = [this] { libraryList.repaint(); };
    audioList = std::make_unique<AudioList>(host.audition, *index, std::move(context), poster(), std::move(callbacks));
    return audioList.get();
}

// Reads audioList directly instead of through audio(), so counting or painting rows never builds
// the list. The static empty vector gives the returned reference something lasting to name.
const std::vector<AudioItem>& HostEditor::audioRows() const {
    static const std::vector<AudioItem> none;
    return audioList != nullptr ? audioList->items() : none;
}

void HostEditor::setBrowsing(bool show) {
    browsing = show;
    // The page keeps its own library view and only reads the flag.
    if (face != nullptr) return;
    // The scan runs anew on each opening, so packages added meanwhile appear. It comes before
    // filterLibrary, which in package mode picks its rows from libraryItems.
    if (show) {
        libraryItems = libraryScan.scan(pluginsFolder(), host.isInstrument);
        filterLibrary();
    }
    libraryButton.setToggleState(show, juce::dontSendNotification);
    for (juce::Component* c :
         {static_cast<juce::Component*>(&searchBox), static_cast<juce::Component*>(&libraryList),
          static_cast<juce::Component*>(&openFolderButton), static_cast<juce::Component*>(&signInButton),
          static_cast<juce::Component*>(&accountLabel), static_cast<juce::Component*>(&pluginsTab),
          static_cast<juce::Component*>(&audioTab)})
        c->setVisible(show);
    if (show && services.auth->currentState() == oq::net::AuthManager::State::SignedIn) services.sync->start(60000);
    // The panel and the parameter grid are laid out over the same area, so one is hidden whenever
    // the other shows.
    paramViewport.setVisible(!show);
    // Focus only once visible: a hidden component cannot take it.
    if (show && searchBox.isShowing()) searchBox.grabKeyboardFocus();
    // paint() leaves out the empty card while browsing, so the background has to be drawn again on
    // both changes.
    repaint();
}

void HostEditor::setAudioMode(bool audioOn) {
    // Set first: filterLibrary and updateAccount below both choose their list or text by this
    // flag.
    audioMode = audioOn;
    pluginsTab.setToggleState(!audioOn, juce::dontSendNotification);
    audioTab.setToggleState(audioOn, juce::dontSendNotification);
    searchBox.setTextToShowWhenEmpty(audioOn ? "Search your audio: title, prompt, tag" : "Search your Library", kDim);
    if (!audioOn) host.audition.stop();
    filterLibrary();
    updateAccount();
    if (searchBox.isShowing()) searchBox.grabKeyboardFocus();
    searchBox.repaint();
}

// Recomputes the rows of the current mode from the search field. The audio list gets the text
// already trimmed, while filterPackages trims it itself.
void HostEditor::filterLibrary() {
    if (audioMode) {
        if (AudioList* list = audio()) list->search(searchBox.getText().trim());
    } else {
        shownItems = filterPackages(libraryItems, searchBox.getText());
    }
    // updateContent makes the list box ask getNumRows again; the repaint covers a search that
    // swaps rows for the same number of others.
    libraryList.updateContent();
    libraryList.repaint();
}

// Counts the same list that paintListBoxItem tests for emptiness. With three packages installed
// and a search that matches none, shownItems has size 0 and the answer is 1, the message row.
int HostEditor::getNumRows() {
    return listRowCount(audioMode ? audioRows().size() : shownItems.size());
}

void HostEditor::paintListBoxItem(int row, juce::Graphics& g, int width, int height, bool selected) {
    // An empty list still has row 0, which carries the message. The package text is chosen by
    // libraryItems, not shownItems, to tell "nothing installed" from "nothing matches".
    const bool empty = audioMode ? audioRows().empty() : shownItems.empty();
    if (empty) {
        const juce::String text =
            audioMode ? emptyAudioListText(searchBox.getText(),
                                           services.auth->currentState() == oq::net::AuthManager::State::SignedIn)
                      : emptyPackageListText(libraryItems.empty());
        g.setColour(kDim);
        g.setFont(juce::Font(13.0f));
        drawLine(g, text, 8, 0, width - 16, height, juce::Justification::centredLeft);
        return;
    }
    if (row < 0) return;
    const auto index = static_cast<std::size_t>(row);
    if (audioMode) {
        if (index < audioRows().size()) paintAudioRow(audioRows()[index], g, width, height, selected);
    } else if (index < shownItems.size()) {
        paintPackageRow(shownItems[index], g, width, height, selected);
    }
}

// The name ends where the version begins: in a row 400 wide the name spans 10 to 290 and the
// version 290 to 390. The description has the second line to itself, from y 22 to 40.
void HostEditor::paintPackageRow(const LibraryItem& item, juce::Graphics& g, int width, int height, bool selected) {
    if (selected) g.fillAll(kSurfaceColour);
    g.setColour(kTextColour);
    g.setFont(juce::Font(14.0f, juce::Font::bold));
    drawLine(g, item.name, 10, 4, width - 120, 18, juce::Justification::centredLeft);
    g.setColour(kDim);
    g.setFont(juce::Font(12.0f));
    drawLine(g, "v" + item.version, width - 110, 4, 100, 18, juce::Justification::centredRight);
    drawLine(g, item.description, 10, 22, width - 20, 18, juce::Justification::centredLeft);
    drawSeparator(g, width, height);
}

// A playing row gets the same fill as a selected one, plus the accent colour and a triangle before
// its title. In a row 400 wide the title spans 10 to 260 and the state text 260 to 390.
void HostEditor::paintAudioRow(const AudioItem& item, juce::Graphics& g, int width, int height, bool selected) {
    const bool playing = isPlayingItem(item, host.audition.currentFile());
    if (selected || playing) g.fillAll(kSurfaceColour);
    g.setColour(playing ? kAccentColour : kTextColour);
    g.setFont(juce::Font(14.0f, juce::Font::bold));
    const juce::String title =
        playing ? juce::String::charToString(static_cast<juce::juce_wchar>(0x25B6)) + " " + item.title : item.title;
    drawLine(g, title, 10, 4, width - 150, 18, juce::Justification::centredLeft);
    const AudioRowState state = audioRowState(item, audioList != nullptr ? audioList->downloadingId() : juce::String());
    g.setColour(state.accent ? kAccentColour : kDim);
    g.setFont(juce::Font(12.0f));
    drawLine(g, state.text, width - 140, 4, 130, 18, juce::Justification::centredRight);
    // The state text may have been drawn in the accent colour, so the dim one is set again.
    g.setColour(kDim);
    drawLine(g, audioDetailLine(item), 10, 22, width - 20, 18, juce::Justification::centredLeft);
    drawSeparator(g, width, height);
}

void HostEditor::listBoxItemClicked(int row, const juce::MouseEvent&) {
    if (audioMode)
        audioClicked(row);
    else
        returnKeyPressed(row);
}

// Package clicks arrive here too. For the message row packageRowFile gives an empty File, so
// nothing is loaded.
void HostEditor::returnKeyPressed(int row) {
    if (audioMode) {
        audioClicked(row);
        return;
    }
    const juce::File file = packageRowFile(row, shownItems);
    if (file == juce::File()) return;
    const juce::String result = host.loadPluginFile(file);
    // loadPluginFile answers an empty text on success, and the panel then closes. After a failure
    // it stays open with the error shown, so another package can be picked.
    showMessage(result, true);
    if (result.isEmpty()) setBrowsing(false);
}

// The row is passed on as it is, even row 0 of an empty list, so the list decides whether it names
// an item.
void HostEditor::audioClicked(int index) {
    if (AudioList* list = audio()) list->click(index);
}

// A void description starts no drag. With several rows selected, the first one is dragged.
juce::var HostEditor::getDragSourceDescription(const juce::SparseSet<int>& rows) {
    if (!audioMode || rows.isEmpty()) return {};
    const juce::String description = audioDragDescription(rows[0], audioRows());
    return description.isEmpty() ? juce::var() : juce::var(description);
}

bool HostEditor::shouldDropFilesWhenDraggedExternally(const juce::DragAndDropTarget::SourceDetails& details,
                                                      juce::StringArray& files, bool& canMoveFiles) {
    // The row is looked up again here, since the list may have changed after the drag began.
    const juce::File file = audioDragFile(details.description.toString(), audioRows());
    if (file == juce::File()) return false;
    files.add(file.getFullPathName());
    // The DAW must copy the file; a move would take it away from where the library keeps it.
    canMoveFiles = false;
    return true;
}

} // namespace oqhost
