#include "host/plugin/instrument_processor.h"

#include <algorithm>

#include "host/core/plugin_state.h"
#include "host/core/slot_parameter.h"
#include "host/editor/host_editor.h"

namespace oqhost {

void sendChangedSlots(Host& host) noexcept {
    for (std::size_t n = 0; n < kSlotCount; ++n) {
        const int index = host.slotMap[n].load(std::memory_order_acquire);
        SlotParameter* param = host.slotParams[n];
        if (index < 0 || param == nullptr) continue;
        const float value = param->get();
        // Exact comparison; a NaN always differs.
        if (value == host.slotValues[n].load()) continue;
        host.slotValues[n].store(value);
        oq_set_param_normalized(host.engine.get(), index, 0, value);
    }
}

void queueBlockChanges(Host& host, const juce::MidiBuffer& midi, juce::AudioPlayHead* head) {
    oq_engine* engine = host.engine.get();
    if (const int preset = host.pendingPreset.exchange(-1); preset >= 0) oq_load_preset(engine, preset, 0);
    sendChangedSlots(host);

    for (const juce::MidiMessageMetadata event : midi)
        if (event.numBytes <= 3) oq_midi(engine, event.data, event.numBytes, event.samplePosition);

    if (head != nullptr) {
        if (const auto position = head->getPosition()) {
            oq_set_transport(engine, position->getIsPlaying() ? 1 : 0, 0, position->getBpm().orFallback(120.0),
                             position->getPpqPosition().orFallback(0.0));
        }
    }
}

InstrumentProcessor::InstrumentProcessor()
    : juce::AudioProcessor(BusesProperties().withOutput("Output", juce::AudioChannelSet::stereo(), true)),
      host_(*this, true) {
    for (int slot = 1; slot <= kSlotCount; ++slot) {
        auto* param = new SlotParameter(host_, slot);
        host_.slotParams[static_cast<std::size_t>(slot - 1)] = param;
        addParameter(param);
    }
    auto* bypass = new juce::AudioParameterBool(juce::ParameterID("bypass", 1), "Bypass", false);
    host_.bypassParam = bypass;
    addParameter(bypass);
}

InstrumentProcessor::~InstrumentProcessor() = default;

void InstrumentProcessor::prepareToPlay(double sampleRate, int maximumExpectedSamplesPerBlock) {
    {
        const juce::ScopedLock guard(host_.lock);
        host_.sampleRate.store(sampleRate);
        host_.blockSize.store(maximumExpectedSamplesPerBlock);
        oq_prepare(host_.engine.get(), maximumExpectedSamplesPerBlock, sampleRate);
        host_.scratch.setSize(2, std::max(maximumExpectedSamplesPerBlock, 8192));
        host_.bypassGain = host_.bypassParam != nullptr && host_.bypassParam->get() ? 0.0f : 1.0f;
        host_.audition.prepare(sampleRate);
    }
    keyboardState_.reset();
}

void InstrumentProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) {
    const juce::ScopedNoDenormals noDenormals;
    const int n = buffer.getNumSamples();
    oq_engine* engine = host_.engine.get();

    keyboardState_.processNextMidiBuffer(midi, 0, n, true);
    buffer.clear();

    queueBlockChanges(host_, midi, getPlayHead());

    const int channels = buffer.getNumChannels();
    if (channels == 0 || n == 0) return;
    float* outputs[2] = {buffer.getWritePointer(0), buffer.getWritePointer(channels > 1 ? 1 : 0)};

    const bool bypassed = host_.bypassParam != nullptr && host_.bypassParam->get();
    const float target = bypassed ? 0.0f : 1.0f;
    const bool fading = host_.bypassGain != target || bypassed;

    oq_process(engine, nullptr, outputs, n);

    if (fading) {
        const auto step = static_cast<float>(1.0 / std::max(0.01 * host_.sampleRate.load(), 1.0));
        float gain = host_.bypassGain;
        for (int i = 0; i < n; ++i) {
            gain = gain < target ? std::min(target, gain + step) : std::max(target, gain - step);
            outputs[0][i] *= gain;
            if (channels > 1) outputs[1][i] *= gain;
        }
        host_.bypassGain = gain;
    }

    float peak = 0.0f;
    for (int c = 0; c < std::min(channels, 2); ++c) peak = std::max(peak, buffer.getMagnitude(c, 0, n));
    host_.peakLevel.raise(peak);

    host_.audition.mix(buffer, n);
}

juce::AudioProcessorEditor* InstrumentProcessor::createEditor() {
    return new HostEditor(*this, host_, &keyboardState_);
}

void InstrumentProcessor::getStateInformation(juce::MemoryBlock& destData) {
    saveState(host_, destData);
}

void InstrumentProcessor::setStateInformation(const void* data, int sizeInBytes) {
    (void)restoreState(host_, data, sizeInBytes);
}

void InstrumentProcessor::updateTrackProperties(const TrackProperties& properties) {
    host_.trackPropertiesChanged(properties);
}

bool InstrumentProcessor::isBusesLayoutSupported(const BusesLayout& layout) const {
    const juce::AudioChannelSet out =
        layout.outputBuses.isEmpty() ? juce::AudioChannelSet() : layout.getMainOutputChannelSet();
    return out == juce::AudioChannelSet::stereo() || out == juce::AudioChannelSet::mono();
}

} // namespace oqhost
