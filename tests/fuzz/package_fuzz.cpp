// libFuzzer target for the package readers and the parser.
//
// The first byte picks what the rest of the input is: 0 a whole zip archive
// (oqcli::unzip, then oq::parsePlugin); 1, 2, 3 the bytes of manifest.json,
// presets/init.json or dsp/graph.json inside an otherwise valid instrument
// package, so the fuzzer reaches the document rules without having to build
// a zip first. Faults must be exceptions, never crashes; a package that parses
// must give normalised values in 0..1 and plain values that are not NaN.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <limits>
#include <string>

#include "package/parsed_plugin.h"
#include "package/unzip.h"

namespace {

const char* const kManifest = R"({"format":"oq-plugin/1","id":"oqp_fuzzpack","version":"1.0.0","name":"Fuzz",
"kind":"instrument","engine":{"profile":"rt1"},"parameters":[
{"id":"cutoff","slot":1,"name":"Cutoff","type":"float","min":20,"max":20000,"default":2000,"scale":"log"},
{"id":"wave","slot":2,"name":"Wave","type":"enum","options":[{"value":"saw","label":"Saw"},{"value":"sq","label":"Sq"}],"default":"saw"},
{"id":"steps","slot":3,"name":"Steps","type":"int","min":0.4,"max":7.5,"default":2,"scale":"exp"}],
"samples":[{"id":"pad","name":"Pad"}],"presets":["init"],"defaultPreset":"init","io":{"midiIn":true}})";

const char* const kPreset = R"({"format":"oq-preset/1","id":"init","name":"Init",
"values":{"cutoff":2000,"wave":"saw"},"samples":{"pad":{"hash":"sha256:00","name":"a.wav"}}})";

const char* const kGraph =
    R"({"format":"oq-graph/1","voice":{"nodes":[{"id":"osc","type":"osc@1","params":{"wave":"saw"}},
{"id":"env","type":"adsr@1"}],"connections":[{"from":"osc.out","to":"env.in","amount":1}],"output":"osc.out",
"config":{"voices":8,"mode":"poly","glide":3,"ampEnv":"env"}},"main":{"nodes":[],"output":"voices"},
"bindings":[{"param":"cutoff","to":[{"target":"osc.pitch","map":{"curve":"step","from":[0,1],"to":[0,2],"steps":4}}]}]})";

oq::Bytes bytesOf(const char* text) {
    return oq::Bytes(text, text + std::char_traits<char>::length(text));
}

void checkConversions(const oq::ParsedPlugin& plugin) {
    const double inputs[] = {std::numeric_limits<double>::quiet_NaN(), -1.0, 0.0, 0.3, 0.5, 1.0, 2.0, 1e300};
    for (const oq::ManifestParam& p : plugin.manifest.params) {
        for (const double x : inputs) {
            const double norm = p.toNormalized(x);
            if (!(norm >= 0.0 && norm <= 1.0)) __builtin_trap();
            if (std::isnan(p.fromNormalized(x)) || std::isnan(p.clamp(x))) __builtin_trap();
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t mode = data[0] % 4;
    ++data;
    --size;
    try {
        oq::Package package;
        if (mode == 0) {
            package.entries = oqcli::unzip(data, size);
        } else {
            package.entries["manifest.json"] = bytesOf(kManifest);
            package.entries["presets/init.json"] = bytesOf(kPreset);
            package.entries["dsp/graph.json"] = bytesOf(kGraph);
            const char* const target = mode == 1 ? "manifest.json" : mode == 2 ? "presets/init.json" : "dsp/graph.json";
            package.entries[target] = oq::Bytes(data, data + size);
        }
        checkConversions(oq::parsePlugin(std::move(package)));
    } catch (const std::exception&) {
        // Every fault of a package is an exception; that is the expected outcome.
    }
    return 0;
}
