/*
 * Builds small packages by editing fixture documents, and drives an engine one block at a time.
 * The package helpers return a `PackageFixture` that the test still has to load into its engine;
 * `AudioDriver` then makes the queued calls and processes the block, by default inside a
 * `RealtimeScope`. That scope comes from the allocation guard, or is an empty struct when
 * `OQTEST_NO_RT_GUARD` is defined.
 */
#include "support/engine_harness.h"

#include "support/audio_fixtures.h"

#ifndef OQTEST_NO_RT_GUARD
#include "support/alloc_guard.h"
#endif

namespace oqtest {

#ifdef OQTEST_NO_RT_GUARD
// Sanitizer builds that intercept allocation and locking themselves run
// without the guard.
namespace {
// Takes the same argument as the guard's scope, so that `run` compiles unchanged in both builds.
struct RealtimeScope {
    explicit RealtimeScope(const char*) {}
};
} // namespace
#endif

PackageFixture effectWithMix(double mix, const std::string& id) {
    PackageFixture f = PackageFixture::effect();
    f.set("manifest.json", "/id", id);
    f.set("manifest.json", "/parameters/0/default", mix);
    // The preset holds its own value for the parameter, so it changes along with the manifest
    // default; otherwise the two would disagree.
    f.set("presets/init.json", "/values/mix", mix);
    return f;
}

std::vector<std::uint8_t> constantWav(int frames, double level) {
    WavFormat format;
    // Scales the level to the 16-bit range: 0.5 becomes 16383.5 and 1.0 becomes 32767.
    return wavFile(format, std::vector<double>(static_cast<std::size_t>(frames), level * 32767.0));
}

PackageFixture effectWithSample(double level) {
    PackageFixture f = PackageFixture::effect();
    f.set("manifest.json", "/samples",
          Json::array({Json{{"id", "hit"}, {"name", "Hit"}, {"default", "samples/hit.wav"}}}));
    // This path has to equal the slot's `default` in the manifest.
    f.setBytes("samples/hit.wav", constantWav(64, level));
    f.set("presets/init.json", "/samples", Json{{"hit", Json{{"default", true}}}});
    return f;
}

PackageFixture sineInstrument(int voices, const std::string& mode) {
    PackageFixture f = PackageFixture::instrument();
    f.setDocument("manifest.json", Json::parse(R"({
      "format": "oq-plugin/1",
      "id": "oqp_sinewave01",
      "version": "1.0.0",
      "name": "Sine",
      "kind": "instrument",
      "engine": {"profile": "rt1"},
      "parameters": [
        {"id": "level", "slot": 1, "name": "Level", "unit": "dB", "type": "float",
         "min": -60, "max": 6, "default": 0}
      ],
      "presets": ["init"],
      "defaultPreset": "init",
      "io": {"midiIn": true}
    })"));
    f.setDocument("presets/init.json",
                  Json{{"format", "oq-preset/1"}, {"id", "init"}, {"name", "Init"}, {"values", {{"level", 0}}}});
    Json graph = Json::parse(R"({
      "format": "oq-graph/1",
      "voice": {
        "nodes": [
          {"id": "osc", "type": "osc@1", "params": {"wave": "sine"}},
          {"id": "env", "type": "adsr@1", "params": {"attack": 0, "release": 1}}
        ],
        "connections": [],
        "output": "osc.out",
        "config": {"voices": 4, "mode": "poly", "ampEnv": "env"}
      },
      "main": {"nodes": [], "output": "voices"},
      "bindings": [
        {"param": "level", "to": [{"target": "osc.level"}]}
      ]
    })");
    graph["voice"]["config"]["voices"] = voices;
    graph["voice"]["config"]["mode"] = mode;
    f.setDocument("dsp/graph.json", graph);
    return f;
}

Block AudioDriver::run(int frames, const std::function<void(oq::Engine&)>& queue, const std::vector<float>* inL,
                       const std::vector<float>* inR, bool guarded) {
    Block b;
    // Starts far outside the normal audio range, so that samples the engine leaves unwritten stand
    // out instead of passing as silence.
    b.L.assign(static_cast<std::size_t>(frames), -7.0f);
    b.R.assign(static_cast<std::size_t>(frames), -7.0f);
    float* out[2] = {b.L.data(), b.R.data()};
    const float* in[2] = {inL != nullptr ? inL->data() : nullptr, inR != nullptr ? inR->data() : nullptr};
    if (guarded) {
        // The output buffers are allocated before the scope opens. The callback runs inside it, so
        // its engine calls are held to the same rules as process().
        RealtimeScope scope("engine audio-thread calls");
        if (queue) queue(engine_);
        engine_.process(in, out, frames);
    } else {
        if (queue) queue(engine_);
        engine_.process(in, out, frames);
    }
    return b;
}

Block AudioDriver::runConstant(int frames, float value, const std::function<void(oq::Engine&)>& queue) {
    // Both channels read this one vector, which outlives the call to `run`.
    const std::vector<float> in(static_cast<std::size_t>(frames), value);
    return run(frames, queue, &in, &in);
}

} // namespace oqtest
