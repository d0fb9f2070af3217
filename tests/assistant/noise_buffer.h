// A mono buffer of uniform white noise for the preview tests: the same
// samples for the same seed on every run.
#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>
#include <random>

namespace oqtest {

inline std::shared_ptr<juce::AudioBuffer<float>> noise(int samples, float amplitude = 0.4f, unsigned seed = 7) {
    auto b = std::make_shared<juce::AudioBuffer<float>>(1, samples);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-amplitude, amplitude);
    for (int i = 0; i < samples; ++i) b->setSample(0, i, u(rng));
    return b;
}

} // namespace oqtest
