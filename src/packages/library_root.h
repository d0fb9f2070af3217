// Where the per-user package library is. The instrument, the effect and the
// assistant each compute it with this one rule, so they all meet in one
// folder.
#pragma once

#include <juce_core/juce_core.h>

namespace oq::packages {

// OQ_LIBRARY_DIR when set and not empty (relative to the working folder, "~"
// the home folder); otherwise "Orquilo" in the user's Music folder
// ($XDG_MUSIC_DIR, else the user-dirs setting, else ~/Music). Neither created
// nor tested for existence.
juce::File libraryRoot();
// "Plugins" inside libraryRoot().
juce::File pluginsFolder();

} // namespace oq::packages
