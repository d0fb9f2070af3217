// The main-bus layouts a DAW may offer a plug-in that sits on a track's
// audio (the effect and the assistant), and whether it takes each: mono or
// stereo in and out, the input no wider than the output. One table for the
// processors' own checks and the bundles' checks through the VST3 wrapper.
#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <string>
#include <vector>

namespace oqtest {

struct LayoutCase {
    juce::AudioChannelSet in, out;
    bool accepted;

    std::string describe() const { return (in.getDescription() + " -> " + out.getDescription()).toStdString(); }
};

inline std::vector<LayoutCase> trackLayoutCases() {
    using Set = juce::AudioChannelSet;
    return {
        {Set::mono(), Set::mono(), true},
        {Set::mono(), Set::stereo(), true},
        {Set::stereo(), Set::stereo(), true},
        {Set::stereo(), Set::mono(), false},
        {Set::createLCR(), Set::createLCR(), false},
        {Set::create5point1(), Set::create5point1(), false},
        {Set::stereo(), Set::quadraphonic(), false},
        {Set::quadraphonic(), Set::stereo(), false},
    };
}

} // namespace oqtest
