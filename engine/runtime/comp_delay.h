// A latency-compensation delay line on one audio connection of a program:
// it hands each sample on exactly `samples` samples later. Owned by the
// program; built on the message thread, run and cleared on the audio thread.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace oq {

struct CompDelay {
    explicit CompDelay(int delaySamples)
        : samples(std::max(1, delaySamples)), L(static_cast<std::size_t>(samples) + 1, 0.0f),
          R(static_cast<std::size_t>(samples) + 1, 0.0f) {}

    // Writes one input sample and adds the sample that entered `samples`
    // samples ago to outL/outR.
    void step(float inL, float inR, float& outL, float& outR) {
        L[pos] = inL;
        R[pos] = inR;
        pos = (pos + 1) % L.size();
        outL += L[pos];
        outR += R[pos];
    }

    void clear() {
        std::fill(L.begin(), L.end(), 0.0f);
        std::fill(R.begin(), R.end(), 0.0f);
        pos = 0;
    }

    int samples;
    std::vector<float> L;
    std::vector<float> R;
    std::size_t pos = 0;
};

} // namespace oq
