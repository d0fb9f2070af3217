// The page's settings and saved state, the window's scale, the cache, the
// drag-out folder, links and folders opened outside the plug-in, and the
// plug-in log: thin layers over the settings, the per-user folders and the
// processor's UI state.
//
// Everything runs on the message thread and answers at once, except the
// cache's size (its walk is a job, so a large cache never holds up the
// DAW's interface) and the folder chooser (answered when the user closes
// it). Links and folders leave the plug-in only through the launcher
// (webview/launcher.h): xdg-open with one argument, no shell; a folder is
// shown as a folder, never a file opened with whatever program it names.
#include "bridge.h"
#include "natives.h"
#include "orquilo_editor.h"
#include "orquilo_processor.h"

#include "files/log_file.h"
#include "files/paths.h"
#include "files/settings.h"
#include "webview/launcher.h"

#include <algorithm>
#include <array>
#include <filesystem>

namespace oq {

namespace {

// The settings the page may change; "dragOutFolder" only the folder chooser sets.
constexpr std::array<const char*, 6> kPageSettings = {"uiScale",   "dragOutFormat", "previewOutput",
                                                      "coachSeen", "cacheCapGB",    "mode"};
constexpr const char* kTooLarge = "This session is too large to keep in the DAW project.";
constexpr const char* kUnreadable = "This session can't be kept in the DAW project.";
constexpr const char* kNotHome = "Choose a folder of its own for drag-out files, not your home folder.";
constexpr const char* kOpeningTooOften = "Wait a moment before opening another page.";
constexpr int kLogChars = 500;
constexpr juce::int64 kLogKeepBytes = 2 * 1024 * 1024;

// "plugin.log", shared by every assistant instance in the process.
LogFile& pluginLog() {
    static LogFile log(paths::logs().getChildFile("plugin.log"), "Orquilo plugin log", kLogKeepBytes);
    return log;
}

juce::File dragOutFolder(const Settings& settings) {
    return paths::dragOutFor(settings.getString("dragOutFolder", {}));
}

juce::var settingsSet(Settings& settings, const juce::var& partial) {
    std::vector<std::pair<juce::String, juce::var>> changes;
    if (auto* object = partial.getDynamicObject(); object != nullptr && !partial.isArray()) {
        for (const auto& property : object->getProperties()) {
            const auto key = property.name.toString();
            const bool accepted = std::find(kPageSettings.begin(), kPageSettings.end(), key) != kPageSettings.end();
            if (accepted && !property.value.isObject() && !property.value.isArray())
                changes.emplace_back(key, property.value);
        }
    }
    // Saved even when nothing changed.
    settings.setAll(changes);
    return settings.all();
}

juce::var stateSave(OrquiloProcessor& processor, const juce::var& state) {
    switch (processor.keepUiState(state)) {
    case OrquiloProcessor::UiStateChange::tooLarge:
        return errorVar(kTooLarge);
    case OrquiloProcessor::UiStateChange::unreadable:
        return errorVar(kUnreadable);
    case OrquiloProcessor::UiStateChange::stored:
    case OrquiloProcessor::UiStateChange::unchanged:
        break;
    }
    return okVar();
}

juce::var setScale(Bridge& bridge, const juce::var& value) {
    const auto s =
        std::clamp(static_cast<float>(static_cast<double>(value)), OrquiloEditor::kMinScale, OrquiloEditor::kMaxScale);
    bridge.processor.settings().set("uiScale", static_cast<double>(s));
    bridge.scaleWindow(s);
    return obj({{"ok", true}, {"scale", static_cast<double>(s)}});
}

// Bytes in every file below `folder`, hidden ones included. Links are
// neither followed nor counted, so a link to a folder outside (or to the
// cache itself) adds nothing and cannot make the walk endless.
juce::int64 bytesBelow(const juce::File& folder) {
    namespace fs = std::filesystem;
    std::error_code error;
    juce::int64 total = 0;
    fs::recursive_directory_iterator it(folder.getFullPathName().toStdString(),
                                        fs::directory_options::skip_permission_denied, error);
    for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        std::error_code sizeError;
        if (!it->is_regular_file(sizeError) || it->is_symlink(sizeError)) continue;
        const auto size = it->file_size(sizeError);
        if (!sizeError) total += static_cast<juce::int64>(size);
    }
    return total;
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

void registerSettingsNatives(Bridge& bridge) {
    auto& settings = bridge.processor.settings();

    bridge.add("settings_get", [&settings](const Bridge::Args&, Bridge::Reply reply) { reply(settings.all()); });
    bridge.add("settings_set", [&settings](const Bridge::Args& args, Bridge::Reply reply) {
        reply(settingsSet(settings, arg(args, 0)));
    });

    bridge.add("state_save", [&bridge](const Bridge::Args& args, Bridge::Reply reply) {
        reply(stateSave(bridge.processor, arg(args, 0)));
    });
    bridge.add("state_load",
               [&bridge](const Bridge::Args&, Bridge::Reply reply) { reply(bridge.processor.uiState()); });

    bridge.add("ui_setScale",
               [&bridge](const Bridge::Args& args, Bridge::Reply reply) { reply(setScale(bridge, arg(args, 0))); });

    // A web address opens at most once a second for the window (a page in a
    // loop must not bury the DAW under browser windows); one over the bound
    // opens nothing and says so.
    bridge.add("openExternal", [&bridge](const Bridge::Args& args, Bridge::Reply reply) {
        const auto address = arg(args, 0).toString();
        if (oq::webview::isWebAddress(address)) {
            if (!bridge.launchLimit().take()) return reply(errorVar(kOpeningTooOften));
            bridge.services().openInBrowser(address);
        }
        reply(okVar());
    });

    bridge.add("cache_size", [](const Bridge::Args&, Bridge::Reply reply) {
        Bridge::answerInBackground(reply, [] { return obj({{"bytes", bytesBelow(paths::cache())}}); });
    });
    bridge.add("cache_clear", [](const Bridge::Args&, Bridge::Reply reply) {
        const auto cache = paths::cache();
        for (const char* name : {"downloads", "previews"}) cache.getChildFile(name).deleteRecursively(false);
        reply(okVar());
    });

    bridge.add("files_chooseDragOut",
               [&bridge](const Bridge::Args&, Bridge::Reply reply) { chooseDragOut(bridge, std::move(reply)); });
    bridge.add("files_reveal", [&settings](const Bridge::Args& args, Bridge::Reply reply) {
        reveal(settings, arg(args, 0).toString());
        reply(okVar());
    });

    bridge.add("log", [](const Bridge::Args& args, Bridge::Reply reply) {
        // Written as one line (control characters escaped by the log), so
        // a page cannot forge lines of its own.
        pluginLog().append(arg(args, 0).toString().substring(0, kLogChars));
        reply(okVar());
    });
}

} // namespace oq
