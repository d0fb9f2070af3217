// libFuzzer target for the sample decoder: any bytes must either decode into
// at most two finite channels at the engine's rate or fail with an exception,
// never crash, hang or allocate past the frame limit.
//
// The decode is given a small memory budget (16 K frames of mono at 48 kHz):
// a few kilobytes of FLAC can describe millions of frames, and resampling
// them under the sanitizers takes minutes, not the milliseconds a fuzzing run
// needs. The budget is checked from the header or while reading, before the
// resampler runs, so the parsing paths are fuzzed all the same; the limits
// at full size are the unit tests' business.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <exception>

#include "package/sample_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        constexpr std::uint64_t kBudget = 64 * 1024;
        const auto sample = oq::decodeSample(data, size, 48000.0, kBudget);
        if (sample && oq::sampleBytes(*sample) > kBudget) __builtin_trap();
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
