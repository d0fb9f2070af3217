/*
 * Renders a block of the instrument: merges on-screen keys into the MIDI, queues the changes, lets
 * the engine render, then fades and finishes.
 */
#include "host/plugin/instrument_processor.h"

namespace oqhost {

InstrumentProcessor::InstrumentProcessor(WindowFactory window)
    : HostProcessor(BusesProperties().withOutput("Output", juce::AudioChannelSet::stereo(), true), true, window) {}

InstrumentProcessor::~InstrumentProcessor() = default;

void InstrumentProcessor::prepareToPlay(double sampleRate, int maximumExpectedSamplesPerBlock) {
    HostProcessor::prepareToPlay(sampleRate, maximumExpectedSamplesPerBlock);
    // Drops keys still held from before the new preparation.
    keyboardState_.reset();
}

void InstrumentProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) {
    const juce::ScopedNoDenormals noDenormals;
    const int n = buffer.getNumSamples();

    keyboardState_.processNextMidiBuffer(midi, 0, n, true);
    buffer.clear();

    // After the keyboard merge, so on-screen notes reach the engine, and before the early return,
    // so an empty block still delivers its changes.
    queueBlockChanges(midi);

    const int channels = buffer.getNumChannels();
    if (channels == 0 || n == 0) return;
    // For mono both pointers name channel 0; fade is then told not to scale it twice.
    float* outputs[2] = {buffer.getWritePointer(0), buffer.getWritePointer(channels > 1 ? 1 : 0)};

    const BypassFade bypass = bypassFade();
    oq_process(host_.engine.get(), nullptr, outputs, n);
    if (bypass.active) fade(bypass, outputs, nullptr, channels > 1, n);

    finishBlock(buffer, n);
}

bool InstrumentProcessor::isBusesLayoutSupported(const BusesLayout& layout) const {
    const juce::AudioChannelSet out =
        layout.outputBuses.isEmpty() ? juce::AudioChannelSet() : layout.getMainOutputChannelSet();
    return out == juce::AudioChannelSet::stereo() || out == juce::AudioChannelSet::mono();
}

} // namespace oqhost
