// The file and folder choosers the page opens (a file pick, the drag-out
// folder): one request shape and one factory, so that the bridge owns
// whichever chooser is open and tests answer it without a dialog.
//
// The bridge keeps the chooser it opened last (Bridge::chooser); opening
// another replaces it, and closing the window or destroying the bridge
// destroys it. A chooser that is destroyed never calls its `done`, so the
// call that opened it is never answered.
//
// Threads: message thread only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace oq {

struct ChooserRequest {
    juce::String title;
    juce::File start;      // the folder it opens in
    juce::String patterns; // e.g. "*.wav;*.mid"; empty: every file
    int flags = 0;         // juce::FileBrowserComponent's flags
};

// What the user chose; empty when the chooser was cancelled.
using ChooserDone = std::function<void(const juce::Array<juce::File>& chosen)>;

// An open chooser: destroying it closes it without calling its `done`.
class OpenChooser {
  public:
    virtual ~OpenChooser() = default;
};

// Opens a chooser for the request; `done` is called once, on the message
// thread, unless the chooser is destroyed first.
using ChooserFactory = std::function<std::unique_ptr<OpenChooser>(const ChooserRequest& request, ChooserDone done)>;

// JUCE's file chooser (the desktop's dialog where there is one), launched
// without blocking.
std::unique_ptr<OpenChooser> openPlatformChooser(const ChooserRequest& request, ChooserDone done);

} // namespace oq
