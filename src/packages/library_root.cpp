/*
 * Works out the library's folders from the environment, falling back to the platform's music
 * folder. Nothing is stored, so a changed variable shows at the next call.
 */
#include "packages/library_root.h"

#include <cstdlib>

namespace oq::packages {
namespace {

juce::String envValue(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? juce::String::fromUTF8(value) : juce::String();
}

juce::File musicFolder() {
    // The XDG rules ignore a relative value.
    if (const juce::String xdg = envValue("XDG_MUSIC_DIR"); xdg.startsWithChar('/')) return juce::File(xdg);
    return juce::File::getSpecialLocation(juce::File::userMusicDirectory);
}

} // namespace

juce::File libraryRoot() {
    // The value is the whole root, with no "Orquilo" added: "lib" in /work gives /work/lib, and an
    // absolute path stands as it is.
    if (const juce::String custom = envValue("OQ_LIBRARY_DIR"); custom.isNotEmpty())
        return juce::File::getCurrentWorkingDirectory().getChildFile(custom);
    return musicFolder().getChildFile("Orquilo");
}

juce::File pluginsFolder() {
    return libraryRoot().getChildFile("Plugins");
}

} // namespace oq::packages
