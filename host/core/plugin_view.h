// The description of one loaded package that the host publishes to its
// editor, the faceplate page and the DAW: names, parameters, presets and the
// faceplate's files. Built once per load from the live engine and the
// package's entries; handed out as independent copies.
#pragma once

#include <vector>

#include <juce_core/juce_core.h>

#include "package/package.h"

namespace oqhost {

// One engine parameter as the host shows it.
struct ParamView {
    int index = 0; // engine parameter index
    int slot = 0;  // DAW slot 1..64 from the manifest
    juce::String id;
    juce::String name;
    juce::String group;
    juce::String unit;
    int kind = 0;              // 0 float, 1 int, 2 bool, 3 choice
    juce::StringArray options; // choice labels, empty otherwise
};

struct PluginView {
    juce::String id; // empty while no package is loaded
    juce::String name;
    juce::String version;
    juce::String hash;
    bool instrument = true;
    int latency = 0;
    std::vector<ParamView> params;
    juce::StringArray presets;
    juce::var manifest; // "manifest.json" parsed; void when missing
    juce::var skin;     // see skinOf
    juce::var layout;   // see layoutOf
};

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
