// The audio rows of the library panel and the host page, and what the user
// does with them: search, click (audition a saved item, or download it
// first), stop, and drag out to the DAW. The editor owns one and forwards its
// native list and its four audio native functions to it.
//
// It owns the rows last searched, the download worker (AudioDownloader) and
// the worker that prepares dragged files (DawFileWorker); the audition and
// the index belong to the host and outlive it. What it shows goes through
// the editor's callbacks: messages, "the library changed" for the page, and
// refreshing or repainting the native list.
//
// Threads: the message thread only; the workers report back through the
// poster. Destroying it cancels a running download (no file left, nothing
// shown) and waits for a conversion in progress.
#pragma once

#include "host/library/audio_download.h"
#include "host/library/audio_index.h"
#include "host/library/audition.h"
#include "host/library/daw_file_worker.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <vector>

namespace oqhost {

inline constexpr int kAudioSearchLimit = 300;
inline constexpr const char* kMidiDragHint = "MIDI: drag it onto a track in your DAW.";

class AudioList {
  public:
    using Poster = std::function<void(std::function<void()>)>;

    struct Callbacks {
        std::function<void(const juce::String& text, bool isError)> showMessage;
        std::function<void()> libraryChanged; // the page searches again (sent only with a face)
        std::function<void()> refreshList;    // the native list searches again (filterLibrary)
        std::function<void()> repaintList;
    };

    AudioList(Audition& audition, AudioIndex& index, AudioDownloadContext download, Poster post, Callbacks callbacks);
    AudioList(const AudioList&) = delete;
    AudioList& operator=(const AudioList&) = delete;

    // Searches the index (the newest items for an empty query) and makes the
    // result the rows; answers them as the page's rows (audioRowVar).
    juce::var search(const juce::String& query);
    const std::vector<AudioItem>& items() const { return items_; }

    // A click on row `index`: a saved MIDI item only shows how to use it; a
    // saved item plays, or stops when it is the one playing; an item that is
    // not saved is downloaded (ignored while another download runs). A row
    // outside the list does nothing.
    void click(int index);
    // click on the first row with exactly that id.
    void clickId(const juce::String& id);
    void stop();

    // The first row with that id whose file is local: its index, or -1.
    int localRowWithId(const juce::String& id) const;
    // Prepares the missing DAW file of the first local row with that id on
    // the worker, then reports the library changed (the page drags the file
    // itself once its row has a `dawFile`); a ready file needs nothing.
    // False when no such row exists.
    bool prepareDrag(const juce::String& id);

    const juce::String& downloadingId() const { return downloader_.downloadingId(); }
    // The file the audition plays; empty when none.
    juce::String playingFile() const { return audition_.currentFile(); }

  private:
    void downloadFinished(const AudioDownloadResult& result);
    void tell(const std::function<void()>& callback) const {
        if (callback) callback();
    }
    void show(const juce::String& text, bool isError) const {
        if (callbacks_.showMessage) callbacks_.showMessage(text, isError);
    }

    Audition& audition_;
    AudioIndex& index_;
    Callbacks callbacks_;
    std::vector<AudioItem> items_;
    // Workers last: their destructors stop them before the rest goes.
    DawFileWorker dawFiles_;
    AudioDownloader downloader_;
};

} // namespace oqhost
