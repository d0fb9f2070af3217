// What the host window's web view may load. The page's own addresses and
// "about:blank" load in place; an https link goes to the user's browser and
// is refused in place; everything else (plain http, file, javascript, data)
// is refused and opens nothing.
#pragma once

#include <juce_core/juce_core.h>

namespace oqhost {

enum class Navigation { Load, OpenInBrowser, Refuse };

Navigation navigationFor(const juce::String& address, const juce::String& resourceRoot);

} // namespace oqhost
