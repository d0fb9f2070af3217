// The assistant's file-level audio helpers: one format manager for the
// process, inspection (length, rate, channels, tempo from the metadata, a
// peak overview), decoding of a file's beginning at a wanted rate, and the
// resampler that decoding and the drag-out writer share.
//
// Files come from downloads and from the user, so every size a header
// claims is checked before anything is allocated: rates outside
// kMinRate..kMaxRate are refused, sizes are computed in 64 bits, and a
// decoded buffer may not exceed kDecodeBudgetBytes. Decoding reads and
// resamples in chunks, so a high-rate file needs no second whole buffer.
//
// Threads: job-pool threads, never the audio thread. The manager's first use
// is safe from several threads at once.
#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdint>
#include <functional>
#include <memory>

namespace oq::audiofiles {

inline constexpr double kMinRate = 8000.0;
inline constexpr double kMaxRate = 384000.0;
// 1 GiB: ten stereo minutes at 192 kHz.
inline constexpr std::int64_t kDecodeBudgetBytes = std::int64_t{1} << 30;

struct Info {
    bool ok = false;
    double seconds = 0.0;
    double sampleRate = 0.0;
    int channels = 0;
    double bpm = 0.0;
    bool hasBpm = false;
    juce::Array<juce::var> peaks; // doubles 0..1
};

// The process's format manager: JUCE's basic formats, then FFmpeg's (M4A,
// AAC, Opus). Registered once.
juce::AudioFormatManager& formats();

// Length, rate, channels, tempo ("acid tempo", "tempo", "TBPM", "bpm": the
// first value strictly between 20 and 400) and up to `peakCount` peaks
// normalised to the largest. `ok` false (and everything else empty) when no
// reader opens the file or its rate is not above 0.
Info inspect(const juce::File& file, int peakCount);

// At most the first `maxSeconds` of the file, at most two channels, at
// `targetRate` (unchanged when it is 0 or less, or within 0.5 Hz of the
// file's). Null when the file does not open, its rate or the target rate lies
// outside kMinRate..kMaxRate, or the result would exceed kDecodeBudgetBytes.
std::shared_ptr<juce::AudioBuffer<float>> decode(const juce::File& file, double targetRate, double maxSeconds);

// Receives decoded audio block by block: `frames` frames of `block` (whose
// buffer is reused for the next block: copy what you keep). Answers false to
// stop the decoding.
using BlockSink = std::function<bool(const juce::AudioBuffer<float>& block, int frames)>;

// The audio decode() would return, handed to `sink` in order in blocks of at
// most 65536 frames, so that a file of any length is decoded with no more
// than a block and the resampler's staging in memory (no decode budget
// applies). False when the file is refused as decode() refuses it, or the
// sink stopped.
bool decodeInBlocks(const juce::File& file, double targetRate, double maxSeconds, const BlockSink& sink);

// Whether a buffer of `samples` frames of `channels` floats fits the decode
// budget (and JUCE's int sample counts).
bool fitsDecodeBudget(std::int64_t samples, int channels);

// `in` at `targetRate` through JUCE's fourth-order Lagrange interpolator, one
// fresh interpolator per channel: ceil(length × target / source) samples,
// zeros read past the input's end. A copy when either rate is 0 or less or
// they differ by less than 0.5 Hz. An empty buffer when the result would
// exceed the decode budget.
juce::AudioBuffer<float> resample(const juce::AudioBuffer<float>& in, double sourceRate, double targetRate);

} // namespace oq::audiofiles
