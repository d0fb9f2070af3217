// The effect's audio processor: the object the VST3 wrapper creates for every
// instance of "Orquilo FX". On the shared host processor (the package host
// built as an effect, its instrument flag false, the 64 slot parameters and
// "bypass") it adds an audio input; it has no keyboard state and takes no
// MIDI.
//
// processBlock runs on the audio thread and takes no lock but the audition's
// try-lock. Until the first successful load it passes its input through
// untouched. Afterwards the engine processes the track's channels in place;
// bypass crossfades to the dry input over kBypassFadeSeconds while the engine
// keeps running, so switching back resumes from the effect's current state.
// The dry signal is copied into the host's scratch buffer before processing,
// which overwrites the input; a block longer than that buffer is processed in
// pieces that fit it, each with its own dry copy, so the result is what the
// same audio in fitting blocks gives.
#pragma once

#include "host/plugin/host_processor.h"

namespace oqhost {

class FxProcessor : public HostProcessor {
  public:
    // `window` makes the processor's window; without one it has none.
    explicit FxProcessor(WindowFactory window = nullptr);
    ~FxProcessor() override;

    const juce::String getName() const override { return "Orquilo FX"; }
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using HostProcessor::processBlock;
    // Long enough for a package's reverb or delay to ring out after the input stops.
    double getTailLengthSeconds() const override { return 4.0; }
    bool acceptsMidi() const override { return false; }
    // Input and output each mono or stereo, the input no wider than the output.
    bool isBusesLayoutSupported(const BusesLayout& layout) const override;
};

} // namespace oqhost
