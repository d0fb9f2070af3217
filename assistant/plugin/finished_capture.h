// One finished capture as the processor queues it for the page: the kept
// file (or none) and what the capture was.
#pragma once

#include "musical_time.h"

#include <juce_core/juce_core.h>

namespace oq {

struct FinishedCapture {
    juce::String path;    // the kept file; empty when nothing was kept
    juce::String name;    // the name the page gave the capture
    int bars = 0;         // bars mode: whole bars; 0 in seconds mode
    double seconds = 0.0; // length in seconds
    double bpm = 0.0;     // the DAW's tempo when recording started; 0 when none
    TimeSignature sig;    // the signature the capture was counted in
    double sampleRate = 48000.0;
    int channels = 2; // the file's channels
    bool discarded = false;
    bool overflowed = false; // blocks were dropped and replaced by silence
};

} // namespace oq
