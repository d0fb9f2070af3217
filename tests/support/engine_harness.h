// Test helpers for the engine: packages as the engine takes them, and a
// block runner that calls every audio-thread entry point inside the
// allocation and lock guard (when the binary links it).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "runtime/engine.h"
#include "support/package_fixture.h"

namespace oqtest {

// The effect fixture (input -> gain "amp", parameter "mix" bound to its amp)
// with another id and a chosen default mix.
PackageFixture effectWithMix(double mix, const std::string& id = "oqp_gainfx01");

// The effect with a manifest sample slot "hit" whose default asset
// "samples/hit.wav" is a short mono WAV (all samples `level`). Its preset
// "init" names the slot's default.
PackageFixture effectWithSample(double level = 0.5);
// A mono 16-bit WAV file of `frames` samples of `level` at 48 kHz.
std::vector<std::uint8_t> constantWav(int frames, double level);

// A small instrument: one sine oscillator per voice ("osc"), an envelope
// ("env") as amp envelope, voice output osc.out, main output "voices";
// parameter "level" (float -60..6, default 0) bound to the oscillator level.
PackageFixture sineInstrument(int voices = 4, const std::string& mode = "poly");

struct Block {
    std::vector<float> L;
    std::vector<float> R;
};

// Audio-thread driver: runs `queue` (to call setParam, midi ... on the
// engine) and then process for `frames` samples, all inside a real-time
// guard scope, with a constant or given input.
class AudioDriver {
  public:
    explicit AudioDriver(oq::Engine& engine) : engine_(engine) {}
    Block run(int frames, const std::function<void(oq::Engine&)>& queue = {}, const std::vector<float>* inL = nullptr,
              const std::vector<float>* inR = nullptr, bool guarded = true);
    Block runConstant(int frames, float value, const std::function<void(oq::Engine&)>& queue = {});

  private:
    oq::Engine& engine_;
};

} // namespace oqtest
