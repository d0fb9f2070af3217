#include "page_paths.h"

#include "files/paths.h"

namespace oq {

std::optional<juce::File> usableFile(const juce::var& path) {
    const auto text = path.toString();
    // juce::File would take a relative path from the working folder.
    if (!text.startsWithChar('/')) return std::nullopt;
    const juce::File file(text);
    if (!file.existsAsFile() || !(paths::isOwned(file) || paths::isUserFile(file))) return std::nullopt;
    return file;
}

} // namespace oq
