// The parsed "manifest.json" of a package: identity, engine profile,
// parameters with their DAW slots, sample slots, presets and MIDI input.
//
// Records are plain values, immutable once the parse returns. A parsed
// manifest guarantees: parameter ids and sample slot ids are distinct from one
// another; parameter slots are distinct and in 1..64; no retired id or slot
// is reused; defaultPreset is one of presetIds; every non-empty defaultAsset
// names an entry of the package; isInstrument equals the manifest's "midiIn";
// every parameter has max > min (min > 0 for a log scale), and Bool and Enum
// parameters have integral bounds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "package/param_type.h"
#include "package/value.h"

namespace oq {

struct ManifestParam {
    static constexpr std::uint32_t kScaleLinear = 0;
    static constexpr std::uint32_t kScaleLog = 1;
    static constexpr std::uint32_t kScaleExp = 2;

    std::string id;
    std::string name;
    std::string group;
    std::string unit = "none";
    std::string description;
    ParamType type = ParamType::Float; // never Sample
    std::int32_t slot = 0;
    double min = 0.0;
    double max = 1.0;
    double defaultValue = 0.0;
    std::vector<std::string> optionValues; // Enum only
    std::vector<std::string> optionLabels; // Enum only, parallel to optionValues
    std::uint32_t scale = kScaleLinear;    // used by Float and Int
    double step = 0.0;                     // used by Float; <= 0 means no grid
    bool automatable = true;

    // The conversions below are pure, never allocate (valueFrom only when it
    // throws) and may run on the audio thread.

    // Any number to a valid value: NaN to the default, limited to min..max,
    // then a Float snapped to its step grid, an Int or Enum rounded (halves
    // up, after the limit), a Bool to 0 or 1.
    double clamp(double x) const;
    // A value to 0..1 for the DAW-facing slot parameters; never NaN.
    double toNormalized(double value) const;
    // 0..1 (NaN as 0, limited) back to a valid value; never NaN.
    double fromNormalized(double norm) const;
    // A document value checked against the parameter and turned into its
    // value; throws LoadError at `path` when it does not fit.
    double valueFrom(const Value& value, const std::string& path) const;
};

struct SampleSlot {
    std::string id;
    std::string name;
    std::string defaultAsset; // package entry of the default sample; empty for none
};

struct Manifest {
    std::string id;
    std::string version;
    std::string name;
    std::string profile;
    bool isInstrument = false;
    std::vector<ManifestParam> params;
    std::vector<SampleSlot> samples;
    std::vector<std::string> presetIds;
    std::string defaultPreset;

    // Index of the first parameter / sample slot with exactly this id, or -1.
    int paramIndex(const std::string& id) const;
    int sampleIndex(const std::string& id) const;
};

} // namespace oq
