// Audio files built in memory for decoder tests.
//
// wavFile() writes RIFF/WAVE bytes by hand (no audio library), so the bytes
// and the values they hold are known independently of any decoder.
// encodeWithSndfile() lets libsndfile write other containers (FLAC, AIFF,
// RF64, Wave64, and containers the decoder must refuse) to memory.
#pragma once

#include <cstdint>
#include <vector>

namespace oqtest {

using ByteVec = std::vector<std::uint8_t>;

struct WavFormat {
    int channels = 1;
    int sampleRate = 48000;
    int bits = 16;          // 8, 16, 24 or 32 (PCM) / 32 (float)
    bool floatData = false; // format tag 3 (IEEE float) instead of 1 (PCM)
};

// Interleaved samples: PCM values as integers in the sample width's range
// (8-bit as unsigned 0..255), float data as their value.
ByteVec wavFile(const WavFormat& format, const std::vector<double>& interleaved);

// libsndfile's encoding of interleaved float samples with the given format
// (SF_FORMAT_* major | minor); empty when libsndfile refuses.
ByteVec encodeWithSndfile(int format, int channels, int sampleRate, const std::vector<float>& interleaved);
// The same with `block` written `times` times (long files without the memory).
ByteVec encodeRepeated(int format, int channels, int sampleRate, const std::vector<float>& block, long times);

// A 16-bit FLAC of `frames` frames of silence: a few bytes per second of
// audio, so that files at the decoder's limits stay small. Without
// lengthInHeader the stream does not say how long it is.
ByteVec silentFlac(int channels, int sampleRate, long frames, bool lengthInHeader = true);

} // namespace oqtest
