// A standard MIDI file rendered as sine tones, so that MIDI assets can be
// previewed and written as audio. Every note of every track and channel
// sounds as a sine (a plain tone, or a brighter decaying voice), held from
// its note-on to its note-off and then released.
//
// MIDI files are outside input: a render longer than kMaxRenderSeconds, or
// with more note samples to compute than kMaxNoteSamples, is refused before
// anything is allocated. Job-pool threads only.
#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <memory>

namespace oq::audiofiles {

inline constexpr double kMaxRenderSeconds = 600.0;
// Sum over notes of held plus release samples: about 10 minutes of a
// ten-note texture at 48 kHz.
inline constexpr double kMaxNoteSamples = 300.0e6;

struct Note {
    double start = 0.0; // seconds
    double end = 0.0;   // seconds
    int note = 60;
    float velocity = 1.0f; // 0..1
};

// Two channels at `sampleRate` (8 kHz to 384 kHz). `bpm` 0 or less means 120.
// Null when the file cannot be read, holds no sounding note, or the render
// is over the bounds above.
std::shared_ptr<juce::AudioBuffer<float>> renderMidi(const juce::File& file, double bpm, double sampleRate,
                                                     bool plainTone);

} // namespace oq::audiofiles
