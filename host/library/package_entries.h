// The package documents the host reads besides what the engine parses: the
// manifest as a dynamic value for the page, and the faceplate's skin, style
// sheet, image and font assets and layout. Pure functions over the package's
// entries; any thread but the audio thread.
#pragma once

#include <string>

#include <juce_core/juce_core.h>

#include "package/package.h"

namespace oqhost {

// A package document as JSON, read with the bounded parser (so that deep
// nesting never reaches a recursive parser); void when the entry is missing,
// is not UTF-8 or is not JSON within the bounds.
juce::var parseEntryJson(const oq::EntryMap& entries, const std::string& path);

// The faceplate skin: void without a usable "ui/skin.json" (an object or an
// array); otherwise an object with "json" (the parsed skin), "css" (the text
// of the "ui/" entry the skin's "css" member names, only when that entry
// exists) and "assets" (every "ui/" entry whose lower-case extension is an
// image or font type, keyed by its path below "ui/", as a base64 data URL).
juce::var skinOf(const oq::EntryMap& entries);

// "ui/layout.json" when it parses to an object or an array; otherwise void.
juce::var layoutOf(const oq::EntryMap& entries);

} // namespace oqhost
