// A whole package parsed: the checked, immutable description of one plug-in
// that the engine compiles and plays.
//
// oq::parsePlugin reads, in this order, the package-wide size limit,
// "manifest.json", every listed "presets/<id>.json" and "dsp/graph.json", and
// stops at the first fault with an oq::LoadError (path + ": " + message). A
// few typed reads ("automatable", "midiIn", a retired "slot") let the JSON
// library's type error through instead. No partly parsed plug-in is ever
// returned. Runs on any thread but the audio thread; parses may run
// concurrently.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "package/graph_spec.h"
#include "package/load_error.h"
#include "package/manifest.h"
#include "package/package.h"
#include "package/preset.h"

namespace oq {

inline constexpr std::uint64_t kMaxPackageBytes = 50'000'000;

struct ParsedPlugin {
    Package package;  // every entry, carried along untouched
    std::string hash; // "sha256:" + 64 hex digits
    Manifest manifest;
    GraphSpec graph;
    std::vector<Preset> presets; // one per listed id, in the manifest's order
};

ParsedPlugin parsePlugin(Package package);

} // namespace oq
