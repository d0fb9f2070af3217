// Audio files made at test time: JUCE's writers for WAV, AIFF, FLAC and Ogg
// Vorbis, and the ffmpeg command-line tool (started with an argument list,
// no shell) for M4A, ADTS AAC and Opus, from a WAV file written first.
#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

namespace oqtest {

// A sine per channel (440 Hz × (channel + 1), amplitude 0.5), starting at
// phase 0.
juce::AudioBuffer<float> sineBuffer(int channels, int samples, double rate);

// A rising sweep (200 Hz to 2 kHz over the buffer, amplitude 0.5; inverted
// on odd channels): unlike a steady tone, it lines up with a copy of itself
// at one offset only.
juce::AudioBuffer<float> sweepBuffer(int channels, int samples, double rate);

// Writes `audio` with `format` (bits per sample as the format takes them);
// false when the format refuses.
bool writeAudio(juce::AudioFormat& format, const juce::File& file, const juce::AudioBuffer<float>& audio, double rate,
                int bits = 16, const juce::StringPairArray& metadata = {}, int quality = 0);

// Runs `ffmpeg -y -i input <args> output`; true when it succeeded and the
// output exists.
bool ffmpegEncode(const juce::File& input, const juce::File& output, const juce::StringArray& args);

// The number of sample frames the ffmpeg tool decodes from `file` (its own
// reading, as an independent count); -1 on failure.
juce::int64 ffmpegDecodedFrames(const juce::File& file, int channels);

} // namespace oqtest
