// The page's files_* natives: files entering the page (picked in a
// chooser, imported again by path, dropped on the window, or rendered from
// MIDI as a plain tone) and where a file drag over the window is; one of the
// user's files sent to the account library and a style model's training
// archive made from the user's recordings; the drag-out folder chosen, and
// a file or folder shown in the file manager.
//
// Only the user lets a file from outside the plug-in's own folders in: by
// picking it, by dropping it, or by having done either before (the
// user-file allow-list). A page cannot add a file by naming it, so
// files_import of any other outside path gives no item. A saved session
// still restores, as its items point to the session's own copies.
//
// The natives only check paths on the message thread; reading, copying,
// inspecting, rendering, uploading and archiving run on the job pool
// (imported_items.h), and those answers come from the jobs. An upload
// streams its file from disk as a multipart form (the account client's
// uploadToLibrary), so no file is ever held in memory, whatever its size up
// to the limit. The folder chooser answers when the user closes it. Folders
// leave the plug-in only through the launcher (webview/launcher.h): xdg-open
// with one argument, no shell; a folder is shown as a folder, never a file
// opened with whatever program it names.
#include "api_log.h"
#include "api_result.h"
#include "asset_files.h"
#include "bridge.h"
#include "imported_items.h"
#include "natives.h"
#include "orquilo_processor.h"

#include "files/dataset_builder.h"
#include "files/paths.h"
#include "files/prepared_files.h"
#include "files/settings.h"
#include "net/api_call.h"
#include "net/mime.h"
#include "net/random_hex.h"
#include "webview/launcher.h"

#ifndef OQ_WEBSITE_NAME
#define OQ_WEBSITE_NAME "orquilo.com"
#endif

namespace oq {

namespace {

constexpr const char* kPickTitle = "Add to Orquilo";
constexpr const char* kDefaultPatterns = "*.wav;*.aif;*.aiff;*.flac;*.mp3;*.m4a;*.aac;*.ogg;*.mid;*.midi;*.mp4;*.mov;"
                                         "*.webm;*.png;*.jpg;*.jpeg;*.webp;*.gif;*.txt";
constexpr const char* kMidiUnavailable = "That MIDI file isn't available.";
constexpr juce::int64 kMaxUploadBytes = 100 * 1024 * 1024;
constexpr const char* kNotAvailable = "That file isn't available to upload.";
constexpr const char* kTooLarge =
    "Files over 100 MB can't be uploaded from the plugin yet. Add it on " OQ_WEBSITE_NAME ".";
constexpr const char* kNoRecordings = "Add recordings first.";
constexpr const char* kNoWorkspace = "00000000-0000-0000-0000-000000000000";
constexpr const char* kLibraryTag = "orquilo-plugin";
constexpr const char* kNotHome = "Choose a folder of its own for drag-out files, not your home folder.";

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

void upload(Bridge& bridge, const juce::var& options, Bridge::Reply reply) {
    const auto path = options["path"].toString();
    if (!isUsableFile(path, PreparedFiles::get())) return reply(errorVar(kNotAvailable));
    const juce::File file(path);
    const auto size = file.getSize();
    if (size > kMaxUploadBytes) return reply(errorVar(kTooLarge));

    juce::StringPairArray form;
    form.set("workspaceId", options.hasProperty("workspaceId") ? options["workspaceId"].toString() : kNoWorkspace);
    if (const auto project = options["projectId"].toString(); project.isNotEmpty()) form.set("projectId", project);
    if (options.hasProperty("metadataJson")) {
        const auto& metadata = options["metadataJson"];
        form.set("metadataJson", metadata.isString() ? metadata.toString() : juce::JSON::toString(metadata, true));
    }
    juce::StringArray tags;
    if (const auto* given = options["tags"].getArray())
        for (const auto& tag : *given) tags.add(tag.toString());
    if (!tags.contains(kLibraryTag)) tags.add(kLibraryTag);

    // The sign-in manager and the parked bodies are the process's (a test's
    // outlive its jobs), so the job may run on after the bridge is gone.
    Bridge::answerInBackground(
        std::move(reply), [&auth = bridge.auth(), &bodies = bridge.bodies(), file, form, tags, size] {
            const auto response = oq::net::uploadToLibrary(auth, file, oq::net::mimeTypeFor(file), form, tags, nullptr);
            apiLog(uploadLogText(size, response));
            return responseVar(response, bodies);
        });
}

juce::var archiveAnswer(const audiofiles::DatasetResult& result) {
    if (result.error.isNotEmpty()) return errorVar(result.error);
    const auto& zip = result.archive;
    return obj({{"ok", true},
                {"path", zip.getFullPathName()},
                {"item", obj({{"id", newLocalId()},
                              {"path", zip.getFullPathName()},
                              {"name", zip.getFileNameWithoutExtension()},
                              {"fileName", zip.getFileName()},
                              {"kind", "file"},
                              {"mime", "application/zip"},
                              {"size", static_cast<juce::int64>(zip.getSize())}})},
                {"splits", result.pieces}});
}

void buildDataset(Bridge& bridge, const juce::var& options, Bridge::Reply reply) {
    audiofiles::DatasetRequest request;
    if (const auto* given = options["paths"].getArray())
        for (const auto& path : *given)
            if (isUsableFile(path.toString(), PreparedFiles::get())) request.recordings.emplace_back(path.toString());
    request.modelName =
        audiofiles::datasetModelName(options.hasProperty("modelName") ? options["modelName"].toString() : "model");
    request.splitSeconds = audiofiles::clampSplitSeconds(
        options.hasProperty("splitSeconds") ? static_cast<double>(options["splitSeconds"]) : 10.0);
    if (request.recordings.empty()) return reply(errorVar(kNoRecordings));

    request.folder = paths::session(bridge.processor.sessionId()).getChildFile("datasets");
    request.buildFolder = request.folder.getChildFile("build-" + juce::String(oq::net::randomHex(4)));
    Bridge::answerInBackground(std::move(reply),
                               [request] { return archiveAnswer(audiofiles::buildDataset(request)); });
}

juce::File dragOutFolder(const Settings& settings) {
    return paths::dragOutFor(settings.getString("dragOutFolder", {}));
}

// Shows a folder in the file manager; a file is shown by its folder.
void showInFileManager(const juce::File& target) {
    const auto folder = target.isDirectory() ? target : target.getParentDirectory();
    if (folder.isDirectory()) oq::webview::launchXdgOpen(folder.getFullPathName());
}

void reveal(const Settings& settings, const juce::String& what) {
    if (what == "dragOut") return showInFileManager(dragOutFolder(settings));
    if (what == "cache") return showInFileManager(paths::cache());
    // A full path only: JUCE would read "~/..." as the home folder.
    if (!what.startsWithChar('/')) return;
    const juce::File file(what);
    if (file.exists() && (paths::isOwned(file) || paths::isUserFile(file))) showInFileManager(file);
}

void chooseDragOut(Bridge& bridge, Bridge::Reply reply) {
    auto& settings = bridge.processor.settings();
    ChooserRequest request;
    request.title = "Drag-out folder";
    request.start = dragOutFolder(settings);
    request.flags = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories;
    // The chooser belongs to the bridge: while this runs, the bridge lives.
    bridge.openChooser(request, [&settings, reply](const juce::Array<juce::File>& chosen) {
        const juce::File folder = chosen.isEmpty() ? juce::File() : chosen.getFirst();
        if (folder != juce::File() && folder.isDirectory()) {
            if (!paths::isSafeDragOutFolder(folder)) return reply(errorVar(kNotHome));
            paths::setDragOutOverride(folder);
            settings.set("dragOutFolder", folder.getFullPathName());
        }
        reply(obj({{"path", dragOutFolder(settings).getFullPathName()}}));
    });
}

} // namespace

void registerFilesNatives(Bridge& bridge) {
    bridge.add("files_pick",
               [&bridge](const Bridge::Args& args, Bridge::Reply reply) { pick(bridge, arg(args, 0), reply); });
    bridge.add("files_import", [&bridge](const Bridge::Args& args, Bridge::Reply reply) {
        importGiven(bridge, arg(args, 0), std::move(reply));
    });
    bridge.add("files_renderMidiTone", [&bridge](const Bridge::Args& args, Bridge::Reply reply) {
        renderMidiTone(bridge, arg(args, 0), std::move(reply));
    });
    bridge.add("files_buildDataset", [&bridge](const Bridge::Args& args, Bridge::Reply reply) {
        buildDataset(bridge, arg(args, 0), std::move(reply));
    });
    bridge.add("files_upload", [&bridge](const Bridge::Args& args, Bridge::Reply reply) {
        upload(bridge, arg(args, 0), std::move(reply));
    });
    bridge.add("files_chooseDragOut",
               [&bridge](const Bridge::Args&, Bridge::Reply reply) { chooseDragOut(bridge, std::move(reply)); });
    bridge.add("files_reveal", [&bridge](const Bridge::Args& args, Bridge::Reply reply) {
        reveal(bridge.processor.settings(), arg(args, 0).toString());
        reply(okVar());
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
