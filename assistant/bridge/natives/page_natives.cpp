// The page's own calls: openExternal (a web address opened in the user's
// browser), ui_setScale (the window's scale, kept in the settings) and log
// (a line in the plug-in log). All run on the message thread and answer at
// once. Addresses leave the plug-in only through the launcher
// (webview/launcher.h): xdg-open with one argument, no shell.
#include "bridge.h"
#include "natives.h"
#include "orquilo_editor.h"
#include "orquilo_processor.h"

#include "files/log_file.h"
#include "files/paths.h"
#include "files/settings.h"
#include "webview/launcher.h"

#include <algorithm>

namespace oq {

namespace {

constexpr const char* kOpeningTooOften = "Wait a moment before opening another page.";
constexpr int kLogChars = 500;
constexpr juce::int64 kLogKeepBytes = 2 * 1024 * 1024;

// "plugin.log", shared by every assistant instance in the process.
LogFile& pluginLog() {
    static LogFile log(paths::logs().getChildFile("plugin.log"), "Orquilo plugin log", kLogKeepBytes);
    return log;
}

juce::var setScale(Bridge& bridge, const juce::var& value) {
    const auto s =
        std::clamp(static_cast<float>(static_cast<double>(value)), OrquiloEditor::kMinScale, OrquiloEditor::kMaxScale);
    bridge.processor.settings().set("uiScale", static_cast<double>(s));
    bridge.scaleWindow(s);
    return obj({{"ok", true}, {"scale", static_cast<double>(s)}});
}

} // namespace

void registerPageNatives(Bridge& bridge) {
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

    bridge.add("ui_setScale",
               [&bridge](const Bridge::Args& args, Bridge::Reply reply) { reply(setScale(bridge, arg(args, 0))); });

    bridge.add("log", [](const Bridge::Args& args, Bridge::Reply reply) {
        // Written as one line (control characters escaped by the log), so
        // a page cannot forge lines of its own.
        pluginLog().append(arg(args, 0).toString().substring(0, kLogChars));
        reply(okVar());
    });
}

} // namespace oq
