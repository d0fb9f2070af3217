// Decoding of sample assets (WAV, RF64, Wave64, AIFF and FLAC files in
// memory) into SampleData at the engine's sample rate.
//
// Untrusted input: the channel count and sample rate are checked from the
// header before any audio is read, audio is read in bounded chunks keeping
// only the first two channels, and the decode stops as soon as the file passes
// the frame limit, whatever length the header claims. Samples below 1e-20 in
// magnitude and non-finite samples become 0 before resampling.
//
// What a sample costs is its length at the engine's rate, which a file at a
// low rate multiplies: the resampled length must stay within the frame limit
// too, and the result within `maxBytes` (what is left of the package's sample
// budget). Both are decided from the header when it states the length, else
// while reading, so a small file cannot make us allocate or resample more than
// the limits allow.
//
// Failures throw std::runtime_error with one of the texts:
//   "audio file too small", "not a readable WAV or FLAC file",
//   "unsupported channel count", "unsupported sample rate",
//   "sample longer than 5 minutes" (more than kMaxSampleFrames in the file),
//   kTooLongAtEngineRate, kOverSampleBudget.
// Runs on loading threads, never on the audio thread; keeps no state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "package/sample_data.h"

namespace oq {

inline constexpr std::int64_t kMaxSampleFrames = 57600000; // 5 minutes at 192 kHz

// The most memory the samples of one package may hold at the engine's rate:
// its default assets and the user samples loaded into its slots, together.
// One stereo sample at the frame limit (460.8 MB) fits.
inline constexpr std::uint64_t kMaxPackageSampleBytes = 512ull * 1024 * 1024;

inline constexpr const char* kTooLongAtEngineRate = "sample longer than 57600000 frames at the engine's sample rate";
inline constexpr const char* kOverSampleBudget =
    "the package's samples would need more than 512 MiB at the engine's sample rate";

// Bytes the channels of a decoded sample hold.
std::uint64_t sampleBytes(const SampleData& sample);

std::unique_ptr<SampleData> decodeSample(const void* bytes, std::size_t size, double targetRate,
                                         std::uint64_t maxBytes = kMaxPackageSampleBytes);

} // namespace oq
