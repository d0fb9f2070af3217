/*
 * Keeps the rows of the last search and turns clicks, drags and finished downloads into playback,
 * download or conversion work. Indexes and ids are looked up in those rows, so they mean what the
 * last search returned. Workers answer through the poster, and outcomes leave through the
 * callbacks, which may be empty.
 */
#include "host/editor/audio_list.h"

#include "host/library/audio_rows.h"

namespace oqhost {

AudioList::AudioList(Audition& audition, AudioIndex& index, AudioDownloadContext download, Poster post,
                     Callbacks callbacks)
    : audition_(audition), index_(index), callbacks_(std::move(callbacks)),
      dawFiles_(post, [this](const juce::File&) { tell(callbacks_.libraryChanged); }),
      downloader_(std::move(download), post, [this](const AudioDownloadResult& r) { downloadFinished(r); }) {}

juce::var AudioList::search(const juce::String& query) {
    items_ = index_.search(query, kAudioSearchLimit);
    const auto playing = playingFile();
    juce::Array<juce::var> rows;
    for (const auto& item : items_) rows.add(audioRowVar(item, playing, downloadingId()));
    return rows;
}

void AudioList::click(int index) {
    if (index < 0 || static_cast<size_t>(index) >= items_.size()) return;
    // A copy, because a callback may lead to another search, which replaces the rows.
    const AudioItem item = items_[static_cast<size_t>(index)];
    if (isLocal(item)) {
        if (item.kind == "MIDI") {
            show(kMidiDragHint, false);
            return;
        }
        if (isPlayingItem(item, playingFile()))
            audition_.stop();
        else if (!audition_.play(item.localFile))
            show("Couldn't play " + item.localFile.getFileName(), true);
        tell(callbacks_.repaintList);
        tell(callbacks_.libraryChanged);
        return;
    }
    // A refused start changes nothing, so neither list is told.
    if (!downloader_.start(item)) return;
    tell(callbacks_.repaintList);
    tell(callbacks_.libraryChanged);
}

void AudioList::clickId(const juce::String& id) {
    for (size_t i = 0; i < items_.size(); ++i)
        if (items_[i].id == id) return click(static_cast<int>(i));
}

void AudioList::stop() {
    audition_.stop();
}

int AudioList::localRowWithId(const juce::String& id) const {
    // Passes over rows with the id that are not local, so a later duplicate can still match;
    // clickId takes the first match whatever its state.
    for (size_t i = 0; i < items_.size(); ++i)
        if (items_[i].id == id && isLocal(items_[i])) return static_cast<int>(i);
    return -1;
}

bool AudioList::prepareDrag(const juce::String& id) {
    const int row = localRowWithId(id);
    if (row < 0) return false;
    const auto& file = items_[static_cast<size_t>(row)].localFile;
    // A ready file is already in the page's row: nothing to announce.
    if (readyDawFile(file) == juce::File()) dawFiles_.prepare(file);
    return true;
}

void AudioList::downloadFinished(const AudioDownloadResult& result) {
    // Sent for a failure too, since the page's rows also carry the download mark.
    tell(callbacks_.libraryChanged);
    if (result.file == juce::File() || !result.file.existsAsFile()) {
        show(result.error, true);
    } else {
        // The native list searches again before playback starts; the repaint at the end then shows
        // the row that is playing.
        tell(callbacks_.refreshList);
        // A MIDI file has nothing to hear; a file no reader takes stays silent.
        if (!result.file.hasFileExtension("mid")) audition_.play(result.file);
        show("Saved to Audio/" + result.file.getFileName(), false);
    }
    tell(callbacks_.repaintList);
}

} // namespace oqhost
