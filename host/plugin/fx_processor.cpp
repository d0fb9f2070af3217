#include "host/plugin/fx_processor.h"

#include <algorithm>

namespace oqhost {

FxProcessor::FxProcessor(WindowFactory window)
    : HostProcessor(BusesProperties()
                        .withInput("Input", juce::AudioChannelSet::stereo(), true)
                        .withOutput("Output", juce::AudioChannelSet::stereo(), true),
                    false, window) {}

FxProcessor::~FxProcessor() = default;

void FxProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) {
    const juce::ScopedNoDenormals noDenormals;
    const int n = buffer.getNumSamples();
    const int channels = buffer.getNumChannels();

    // A mono input on a stereo output: the second channel carries the input too.
    if (getTotalNumInputChannels() == 1 && channels >= 2 && n > 0) buffer.copyFrom(1, 0, buffer, 0, 0, n);
    // Nothing reaches the engine, the meter or the audition before a package.
    if (!host_.loaded.load(std::memory_order_acquire)) return;

    queueBlockChanges(midi);
    if (channels == 0 || n == 0) return;

    oq_engine* engine = host_.engine.get();
    float* io[2] = {buffer.getWritePointer(0), buffer.getWritePointer(channels > 1 ? 1 : 0)};
    const bool secondChannel = channels > 1;

    const BypassFade bypass = bypassFade();
    float* dry[2] = {host_.scratch.getWritePointer(0), host_.scratch.getWritePointer(1)};

    // While fading, the dry copy must fit the scratch buffer: a longer block
    // goes through in pieces. The changes queued above sit at offsets of the
    // whole block, so each takes effect in the piece it falls in.
    const int piece = bypass.active ? host_.scratch.getNumSamples() : n;
    for (int done = 0; done < n;) {
        const int length = std::min(piece, n - done);
        float* part[2] = {io[0] + done, io[1] + done};
        if (bypass.active) {
            std::copy_n(part[0], length, dry[0]);
            std::copy_n(part[1], length, dry[1]);
        }
        oq_process(engine, part, part, length);
        if (bypass.active) fade(bypass, part, dry, secondChannel, length);
        done += length;
    }

    finishBlock(buffer, n);
}

bool FxProcessor::isBusesLayoutSupported(const BusesLayout& layout) const {
    if (layout.inputBuses.isEmpty() || layout.outputBuses.isEmpty()) return false;
    const juce::AudioChannelSet in = layout.getMainInputChannelSet();
    const juce::AudioChannelSet out = layout.getMainOutputChannelSet();
    const auto monoOrStereo = [](const juce::AudioChannelSet& set) {
        return set == juce::AudioChannelSet::mono() || set == juce::AudioChannelSet::stereo();
    };
    return monoOrStereo(in) && monoOrStereo(out) && in.size() <= out.size();
}

} // namespace oqhost
