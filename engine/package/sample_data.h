// One decoded sample asset at the engine's sample rate, as sampler nodes play
// it: the first channel in L and, for files with more than one channel, the
// second in R (both the same length); R is empty for a mono file.
// Owned by the engine; immutable while a program can play it.
#pragma once

#include <vector>

namespace oq {

struct SampleData {
    std::vector<float> L;
    std::vector<float> R;
    bool stereo = false;
};

} // namespace oq
