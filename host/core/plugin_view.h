// The description of one loaded package that the host publishes to its
// editor, the faceplate page and the DAW: names, parameters, presets and the
// faceplate's files. Built once per load from the live engine and the
// package's entries (packages/package_documents.h); handed out as
// independent copies.
#pragma once

#include <vector>

#include <juce_core/juce_core.h>

namespace oqhost {

// What an engine parameter holds. The numbers are the engine's own type
// codes (oq_param_info::type); the rules of each kind live in ParamCodec.
enum class ParamKind { continuous = 0, integer = 1, toggle = 2, choice = 3 };

// The kind of an engine type code; an unknown code reads as continuous.
inline ParamKind paramKindOf(int engineType) noexcept {
    return engineType >= 1 && engineType <= 3 ? static_cast<ParamKind>(engineType) : ParamKind::continuous;
}

// One engine parameter as the host shows it.
struct ParamView {
    int index = 0; // engine parameter index
    int slot = 0;  // DAW slot 1..64 from the manifest
    juce::String id;
    juce::String name;
    juce::String group;
    juce::String unit;
    ParamKind kind = ParamKind::continuous;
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
    juce::var skin;     // see packages/package_documents.h
    juce::var layout;   // see packages/package_documents.h
};

} // namespace oqhost
