// What the assistant knows of the DAW it runs in: the play-head values the
// audio thread publishes once per block (one atomic each, so readers never
// block it but may see neighbouring blocks side by side), and the
// HostContext snapshot built from them with its JSON form for the page.
#pragma once

#include "musical_time.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>

namespace oq {

// Written only by the audio thread (readPlayHead); read by any thread.
// A value "written only when reported" keeps its last value otherwise, and
// its known flag says whether it is current.
struct PublishedPlayHead {
    std::atomic<bool> tempoKnown{false};
    std::atomic<bool> playing{false};
    std::atomic<bool> positionKnown{false};
    std::atomic<bool> barStartKnown{false};
    std::atomic<bool> barCountKnown{false};
    std::atomic<bool> looping{false};
    std::atomic<double> tempo{0.0};
    std::atomic<double> position{0.0};
    std::atomic<double> lastBarStart{0.0};
    std::atomic<double> seconds{0.0};
    std::atomic<double> loopStart{0.0};
    std::atomic<double> loopEnd{0.0};
    std::atomic<double> frameRate{0.0};
    std::atomic<int> sigNumerator{4};
    std::atomic<int> sigDenominator{4};
    std::atomic<std::int64_t> barCount{0};

    TimeSignature timeSignature() const { return {sigNumerator.load(), sigDenominator.load()}; }
};

struct HostContext {
    juce::String host;
    juce::String format;
    double sampleRate = 48000.0;
    int channels = 2;
    bool tempoKnown = false;
    double tempo = 0.0;
    TimeSignature timeSignature;
    bool playing = false;
    bool positionKnown = false;
    double position = 0.0;
    bool barStartKnown = false;
    double lastBarStart = 0.0;
    bool barCountKnown = false;
    long long barCount = 0;
    double seconds = 0.0;
    bool looping = false;
    double loopStart = 0.0;
    double loopEnd = 0.0;
    double frameRate = 0.0;
    juce::String trackName;
    juce::String trackColour;
    bool followSupported = false;
    bool videoHost = false;

    // The page's "context" object; keys always present, in a fixed order.
    juce::var toVar() const;
};

} // namespace oq
