// A mono 16-bit PCM WAV file written from float samples, for the files the
// assistant renders for the user (MIDI tones, dataset pieces).
//
// Threads: job-pool threads; any number at once on different files.
#pragma once

#include <juce_core/juce_core.h>

namespace oq::audiofiles {

// Writes `count` samples at `sampleRate` into `target` (created, or emptied
// when it exists), through a 16 KiB buffer. False when any byte did not reach
// the file (a full disk included); what was written is then left for the
// caller to remove.
bool writeMonoWav16(const juce::File& target, const float* samples, int count, double sampleRate);

} // namespace oq::audiofiles
