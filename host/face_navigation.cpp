#include "host/face_navigation.h"

namespace oqhost {

Navigation navigationFor(const juce::String& address, const juce::String& resourceRoot) {
    // An empty root would make every address "begin with" it.
    if (resourceRoot.isNotEmpty() && address.startsWith(resourceRoot)) return Navigation::Load;
    if (address == "about:blank") return Navigation::Load;
    if (address.startsWithIgnoreCase("https://")) return Navigation::OpenInBrowser;
    return Navigation::Refuse;
}

} // namespace oqhost
