// Decoding of sample assets (WAV, RF64, Wave64, AIFF and FLAC files in
// memory) into SampleData at the engine's sample rate.
//
// Untrusted input: the channel count and sample rate are checked from the
// header before any audio is read, audio is read in bounded chunks keeping
// only the first two channels, and the decode stops as soon as the file passes
// the frame limit, whatever length the header claims. Samples below 1e-20 in
// magnitude and non-finite samples become 0 before resampling.
//
// Failures throw std::runtime_error with one of the texts:
//   "audio file too small", "not a readable WAV or FLAC file",
//   "unsupported channel count", "unsupported sample rate",
//   "sample longer than 5 minutes".
// Runs on loading threads, never on the audio thread; keeps no state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "package/sample_data.h"

namespace oq {

inline constexpr std::int64_t kMaxSampleFrames = 57600000; // 5 minutes at 192 kHz

std::unique_ptr<SampleData> decodeSample(const void* bytes, std::size_t size, double targetRate);

} // namespace oq
