// Files entering the page: picked in a chooser, imported again by path,
// dropped on the window, or rendered from MIDI as a plain tone; and where a
// file drag over the window is.
//
// Only the user lets a file from outside the plug-in's own folders in: by
// picking it, by dropping it, or by having done either before (the
// user-file allow-list). A page cannot add a file by naming it, so
// files_import of any other outside path gives no item. A saved session
// still restores, as its items point to the session's own copies.
//
// The natives only check paths on the message thread; reading, copying,
// inspecting and rendering run on the job pool (imported_items.h).
#include "asset_files.h"
#include "bridge.h"
#include "imported_items.h"
#include "natives.h"
#include "orquilo_processor.h"

#include "files/paths.h"
#include "files/prepared_files.h"

namespace oq {

namespace {

constexpr const char* kPickTitle = "Add to Orquilo";
constexpr const char* kDefaultPatterns = "*.wav;*.aif;*.aiff;*.flac;*.mp3;*.m4a;*.aac;*.ogg;*.mid;*.midi;*.mp4;*.mov;"
                                         "*.webm;*.png;*.jpg;*.jpeg;*.webp;*.gif;*.txt";
constexpr const char* kMidiUnavailable = "That MIDI file isn't available.";

// Imported copies and tone renders go to the session's "files" folder.
juce::File sessionFiles(const Bridge& bridge) {
    return paths::session(bridge.processor.sessionId()).getChildFile("files");
}

void pick(Bridge& bridge, const juce::var& options, Bridge::Reply reply) {
    ChooserRequest request;
    request.title = kPickTitle;
    request.patterns =
        options.hasProperty("patterns") ? options["patterns"].toString() : juce::String(kDefaultPatterns);
    const bool multiple = options.hasProperty("multiple") ? static_cast<bool>(options["multiple"]) : true;
    request.flags = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles |
                    (multiple ? juce::FileBrowserComponent::canSelectMultipleItems : 0);
    // The chooser belongs to the bridge: while its callback runs, the bridge lives.
    bridge.openChooser(request, [&bridge, reply](const juce::Array<juce::File>& chosen) {
        if (chosen.isEmpty()) return reply(juce::Array<juce::var>());
        juce::StringArray files;
        for (const auto& file : chosen) {
            paths::allowUserFile(file);
            files.add(file.getFullPathName());
        }
        bridge.importPaths(files, reply);
    });
}

void importGiven(Bridge& bridge, const juce::var& list, Bridge::Reply reply) {
    juce::StringArray kept;
    if (const auto* given = list.getArray()) {
        for (const auto& value : *given) {
            const auto path = value.toString();
            if (!isUsableFile(path, PreparedFiles::get())) continue;
            paths::allowUserFile(juce::File(path));
            kept.add(path);
        }
    }
    bridge.importPaths(kept, std::move(reply));
}

void renderMidiTone(Bridge& bridge, const juce::var& options, Bridge::Reply reply) {
    const auto path = options["path"].toString();
    const double bpm = options.hasProperty("bpm") ? static_cast<double>(options["bpm"]) : 120.0;
    if (!isUsableFile(path, PreparedFiles::get())) return reply(errorVar(kMidiUnavailable));
    Bridge::answerInBackground(std::move(reply), [midi = juce::File(path), bpm, folder = sessionFiles(bridge)] {
        return renderTone(midi, bpm, folder);
    });
}

} // namespace

void registerImportNatives(Bridge& bridge) {
    bridge.add("files_pick",
               [&bridge](const Bridge::Args& args, Bridge::Reply reply) { pick(bridge, arg(args, 0), reply); });
    bridge.add("files_import", [&bridge](const Bridge::Args& args, Bridge::Reply reply) {
        importGiven(bridge, arg(args, 0), std::move(reply));
    });
    bridge.add("files_renderMidiTone", [&bridge](const Bridge::Args& args, Bridge::Reply reply) {
        renderMidiTone(bridge, arg(args, 0), std::move(reply));
    });
}

void Bridge::importPaths(const juce::StringArray& files, Reply reply) {
    // The session folder is made here; its "files" folder only when a copy
    // needs it.
    runInBackground([files, folder = sessionFiles(*this), reply = std::move(reply), link = link()] {
        juce::Array<juce::var> items;
        for (const auto& path : files) {
            if (!path.startsWithChar('/')) continue;
            if (auto item = importFile(juce::File(path), folder); !item.isVoid()) items.add(std::move(item));
        }
        link.post([reply, items = juce::var(items)](Bridge&) { reply(items); });
    });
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
