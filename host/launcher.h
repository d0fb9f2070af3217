// Hands an address or a folder to the desktop's opener. The framework's own
// calls pass their text through /bin/sh, where "$(...)" in an address would
// run; here `xdg-open` gets it as one argument of an argument list, and only
// https addresses and folders that exist are handed over.
//
// Message thread. The children are kept until they have ended, so none is
// left as a zombie.
#pragma once

#include <juce_core/juce_core.h>

namespace oqhost {

// Opens an address beginning with "https://" (any letter case) in the
// default browser; false, and nothing started, for any other address.
bool openInBrowser(const juce::String& address);
// Shows a folder in the file manager; false when it is not a folder.
bool revealFolder(const juce::File& folder);

} // namespace oqhost
