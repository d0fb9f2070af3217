// The description of one loaded package that the host publishes to its
// editor, the faceplate page and the DAW: names, parameters, presets and the
// faceplate's files. Built once per load from the live engine and the
// package's entries (host/library/package_entries.h); handed out as
// independent copies.
#pragma once

#include <vector>

#include <juce_core/juce_core.h>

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
    juce::var skin;     // see host/library/package_entries.h
    juce::var layout;   // see host/library/package_entries.h
};

} // namespace oqhost
