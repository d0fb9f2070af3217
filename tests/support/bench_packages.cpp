/*
 * Assembles benchmark packages in memory as entry maps: a manifest, one preset and a DSP graph,
 * stored as text by put. The manifest and preset helpers produce the shared JSON with its single
 * parameter, level, and each builder adds a graph that binds it. The parts refer to each other by
 * id, so renaming a parameter, node or sample slot means changing each place that names it.
 * noiseWav makes audio that longSample can embed.
 */
#include "support/bench_packages.h"

#include <string>

namespace oqbench {
namespace {

void put(oq::EntryMap& m, const std::string& name, const std::string& text) {
    m[name] = oq::Bytes(text.begin(), text.end());
}

// Pastes its arguments into the JSON text unescaped, so id and kind must not contain quotes or
// backslashes. extra lands just before the closing brace and must be empty or start with a comma.
// A kind other than "instrument" turns midiIn off.
std::string manifest(const std::string& id, const std::string& kind, const std::string& extra) {
    return R"({"format": "oq-plugin/1", "id": ")" + id + R"(", "version": "1.0.0", "name": "Bench",
      "kind": ")" +
           kind + R"(", "engine": {"profile": "rt1"},
      "parameters": [{"id": "level", "slot": 1, "name": "Level", "type": "float",
                      "min": -60, "max": 6, "default": 0}],
      "presets": ["init"], "defaultPreset": "init",
      "io": {"midiIn": )" +
           (kind == "instrument" ? "true" : "false") + "}" + extra + "}";
}

// As in manifest, extra must be empty or start with a comma, because it follows the values object
// directly.
std::string preset(const std::string& extra) {
    return R"({"format": "oq-preset/1", "id": "init", "name": "Init", "values": {"level": 0})" + extra + "}";
}

// Appends the low bytes of v, lowest first, and drops the rest: 44100 in 4 bytes is 44 AC 00 00.
void le(std::vector<std::uint8_t>& out, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

} // namespace

// A unison above 1 selects the second id, so the plain and the detuned package stay distinct. At
// 7, the 16 voices add up to 112 saws.
oq::EntryMap sub16(int unison) {
    oq::EntryMap m;
    put(m, "manifest.json", manifest(unison > 1 ? "oqp_benchuni7" : "oqp_benchsub16", "instrument", ""));
    put(m, "presets/init.json", preset(""));
    // unison is spliced in as a bare JSON number. ampEnv has to name the env node, which drives
    // amp.amp up from its resting 0; fenv sweeps the filter cutoff instead and decays to a sustain
    // of 0.
    put(m, "dsp/graph.json",
        R"({"format": "oq-graph/1",
      "voice": {
        "nodes": [
          {"id": "osc", "type": "osc@1", "params": {"wave": "saw", "unison": )" +
            std::to_string(unison) +
            R"(, "detune": 20}},
          {"id": "fenv", "type": "adsr@1", "params": {"attack": 5, "decay": 3000, "sustain": 0, "release": 300}},
          {"id": "filter", "type": "svf@1", "params": {"mode": "lp", "cutoff": 400, "res": 10}},
          {"id": "env", "type": "adsr@1", "params": {"attack": 5, "decay": 200, "sustain": 70, "release": 300}},
          {"id": "amp", "type": "gain@1", "params": {"amp": 0, "gain": -12}}
        ],
        "connections": [
          {"from": "osc.out", "to": "filter.in"},
          {"from": "fenv.out", "to": "filter.cutoff", "amount": 2},
          {"from": "filter.out", "to": "amp.in"},
          {"from": "env.out", "to": "amp.amp", "amount": 1}
        ],
        "output": "amp.out",
        "config": {"voices": 16, "mode": "poly", "ampEnv": "env"}
      },
      "main": {"nodes": [], "output": "voices"},
      "bindings": [{"param": "level", "to": [{"target": "osc.level"}]}]
    })");
    return m;
}

oq::EntryMap fx5() {
    oq::EntryMap m;
    put(m, "manifest.json", manifest("oqp_benchfx5", "effect", ""));
    put(m, "presets/init.json", preset(""));
    // One serial chain from input to out.out, so each effect works on the output of the one
    // before. level drives the last gain node, after the reverb.
    put(m, "dsp/graph.json", R"({"format": "oq-graph/1",
      "main": {
        "nodes": [
          {"id": "eq", "type": "eq@1", "params": {"type": "peak", "freq": 1000, "gain": 6, "q": 2}},
          {"id": "sat", "type": "saturate@1", "params": {"mode": "soft", "drive": 6, "oversample": "2"}},
          {"id": "cho", "type": "chorus@1", "params": {"rate": 0.8, "depth": 40, "delay": 12, "mix": 50}},
          {"id": "dly", "type": "delay@1", "params": {"time": 375, "feedback": 35, "tone": 8000, "mix": 30}},
          {"id": "rev", "type": "reverb@1", "params": {"size": 50, "decay": 2, "damp": 6000, "mix": 25}},
          {"id": "out", "type": "gain@1", "params": {"gain": 0}}
        ],
        "connections": [
          {"from": "input", "to": "eq.in"},
          {"from": "eq.out", "to": "sat.in"},
          {"from": "sat.out", "to": "cho.in"},
          {"from": "cho.out", "to": "dly.in"},
          {"from": "dly.out", "to": "rev.in"},
          {"from": "rev.out", "to": "out.in"}
        ],
        "output": "out.out"
      },
      "bindings": [{"param": "level", "to": [{"target": "out.gain"}]}]
    })");
    return m;
}

std::vector<std::uint8_t> noiseWav(double seconds, int rate) {
    // A fractional frame is cut off. Half a second at 44100 Hz gives 22050 frames, 88200 data
    // bytes at 4 per stereo frame, and a file of 88244 bytes.
    const auto frames = static_cast<std::uint32_t>(seconds * rate);
    const std::uint32_t data = frames * 4;
    std::vector<std::uint8_t> w;
    w.reserve(44 + data);
    for (char c : std::string("RIFF")) w.push_back(static_cast<std::uint8_t>(c));
    le(w, 36 + data, 4);
    for (char c : std::string("WAVEfmt ")) w.push_back(static_cast<std::uint8_t>(c));
    le(w, 16, 4);
    le(w, 1, 2); // PCM
    le(w, 2, 2); // stereo
    le(w, static_cast<std::uint32_t>(rate), 4);
    le(w, static_cast<std::uint32_t>(rate) * 4, 4);
    le(w, 4, 2);
    le(w, 16, 2);
    for (char c : std::string("data")) w.push_back(static_cast<std::uint8_t>(c));
    le(w, data, 4);
    // The fixed seed and unsigned 32-bit wraparound yield the same bytes on each run, so repeated
    // measurements decode identical input.
    std::uint32_t s = 12345;
    for (std::uint32_t i = 0; i < frames * 2; ++i) {
        s = s * 1664525u + 1013904223u;
        le(w, (s >> 16) / 4, 2); // about -12 dB
    }
    return w;
}

oq::EntryMap longSample(const std::vector<std::uint8_t>& wav) {
    oq::EntryMap m;
    // The id "long" ties the manifest's sample list, the preset's samples and the sampler's slot
    // together; the default path must equal the key the WAV bytes are stored under below.
    put(m, "manifest.json",
        manifest("oqp_benchload", "instrument",
                 R"(, "samples": [{"id": "long", "name": "Long", "default": "samples/long.wav"}])"));
    put(m, "presets/init.json", preset(R"(, "samples": {"long": {"default": true}})"));
    m["samples/long.wav"] = wav;
    put(m, "dsp/graph.json", R"({"format": "oq-graph/1",
      "voice": {
        "nodes": [
          {"id": "smp", "type": "sampler@1", "params": {"slot": "long", "loop": "forward"}},
          {"id": "env", "type": "adsr@1", "params": {"attack": 5, "sustain": 100}},
          {"id": "amp", "type": "gain@1", "params": {"amp": 0, "gain": -12}}
        ],
        "connections": [
          {"from": "smp.out", "to": "amp.in"},
          {"from": "env.out", "to": "amp.amp", "amount": 1}
        ],
        "output": "amp.out",
        "config": {"voices": 16, "mode": "poly", "ampEnv": "env"}
      },
      "main": {"nodes": [], "output": "voices"},
      "bindings": [{"param": "level", "to": [{"target": "smp.level"}]}]
    })");
    return m;
}

} // namespace oqbench
