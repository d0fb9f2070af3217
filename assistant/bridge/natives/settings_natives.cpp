// settings_get and settings_set: the page's view of the plug-in's settings,
// answered at once on the message thread. The page may change only the keys
// of kPageSettings; the drag-out folder is set by its chooser alone
// (files_chooseDragOut).
#include "bridge.h"
#include "natives.h"
#include "orquilo_processor.h"

#include "files/settings.h"

#include <algorithm>
#include <array>

namespace oq {

namespace {

// The settings the page may change; "dragOutFolder" only the folder chooser sets.
constexpr std::array<const char*, 6> kPageSettings = {"uiScale",   "dragOutFormat", "previewOutput",
                                                      "coachSeen", "cacheCapGB",    "mode"};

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

} // namespace

void registerSettingsNatives(Bridge& bridge) {
    auto& settings = bridge.processor.settings();

    bridge.add("settings_get", [&settings](const Bridge::Args&, Bridge::Reply reply) { reply(settings.all()); });
    bridge.add("settings_set", [&settings](const Bridge::Args& args, Bridge::Reply reply) {
        reply(settingsSet(settings, arg(args, 0)));
    });
}

} // namespace oq
