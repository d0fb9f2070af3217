// Files entering the page: picked, imported again, dropped on the window, or
// rendered from MIDI; and where a file drag over the window is.
//
// Not built yet here: files_pick, files_import and files_renderMidiTone, and
// the import itself. Until it is, importPaths answers an empty list, so a
// drop still ends in a "drop" event the page can take.
#include "bridge.h"
#include "natives.h"

namespace oq {

void registerImportNatives(Bridge&) {}

void Bridge::importPaths(const juce::StringArray&, Reply reply) {
    post([reply = std::move(reply)] { reply(juce::var(juce::Array<juce::var>())); });
}

void Bridge::handleDragOver(int x, int y, bool active) {
    emit("dragOver", obj({{"x", x}, {"y", y}, {"active", active}}));
}

void Bridge::handleDrop(const juce::StringArray& files, int x, int y) {
    // The import answers later; the window may have closed and the bridge
    // gone by then.
    importPaths(files, [link = link(), x, y](juce::var items) {
        link.post([items, x, y](Bridge& bridge) { bridge.emit("drop", obj({{"items", items}, {"x", x}, {"y", y}})); });
    });
}

} // namespace oq
