// libFuzzer target for the sample decoder: any bytes must either decode into
// at most two finite channels at the engine's rate or fail with an exception,
// never crash, hang or allocate past the frame limit.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <exception>

#include "package/sample_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        const auto sample = oq::decodeSample(data, size, 48000.0);
        if (!sample) return 0;
        const bool stereo = sample->stereo;
        if (stereo && sample->R.size() != sample->L.size()) __builtin_trap();
        for (float v : sample->L)
            if (!std::isfinite(v)) __builtin_trap();
        for (float v : sample->R)
            if (!std::isfinite(v)) __builtin_trap();
    } catch (const std::exception&) {
    }
    return 0;
}
