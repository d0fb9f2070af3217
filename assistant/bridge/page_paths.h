// Paths a page hands to a native. A page may name a file only when it lies
// in the plug-in's own folders or the user gave it (paths.h); anything else,
// and any path that is not absolute, names nothing.
//
// Threads: any.
#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace oq {

// The existing file (not a folder) at the absolute path `path` names, when
// the page may use it.
std::optional<juce::File> usableFile(const juce::var& path);

} // namespace oq
