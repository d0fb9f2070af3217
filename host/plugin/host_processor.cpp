/*
 * Joins the package host to the framework's processor: registers the parameters, forwards prepare
 * and state calls, and supplies the shared steps of an audio block. A derived processBlock queues
 * changes, takes the fade's settings from bypassFade, renders, applies fade if active, then
 * finishes the block. The gain kept in the host carries the fade from one call to the next.
 */
#include "host/plugin/host_processor.h"

#include <algorithm>

#include "host/core/plugin_state.h"
#include "host/core/slot_parameter.h"

namespace oqhost {

HostProcessor::HostProcessor(const BusesProperties& buses, bool isInstrument, WindowFactory window)
    : oq::OneProgramProcessor(buses), host_(*this, isInstrument), window_(window) {
    for (int slot = 1; slot <= kSlotCount; ++slot) {
        // The processor owns the parameter once it is added; the slots are attached to the same
        // object.
        auto* param = new SlotParameter(host_.slots, slot);
        host_.slots.attach(*param);
        addParameter(param);
    }
    auto* bypass = new juce::AudioParameterBool(juce::ParameterID("bypass", 1), "Bypass", false);
    host_.bypassParam = bypass;
    addParameter(bypass);
}

HostProcessor::~HostProcessor() = default;

juce::AudioProcessorEditor* HostProcessor::createEditor() {
    return window_ != nullptr ? window_(*this) : nullptr;
}

void HostProcessor::prepareToPlay(double sampleRate, int maximumExpectedSamplesPerBlock) {
    host_.prepare(sampleRate, maximumExpectedSamplesPerBlock);
}

void HostProcessor::getStateInformation(juce::MemoryBlock& destData) {
    saveState(host_, destData);
}

void HostProcessor::setStateInformation(const void* data, int sizeInBytes) {
    (void)restoreState(host_, data, sizeInBytes);
}

void HostProcessor::updateTrackProperties(const TrackProperties& properties) {
    host_.trackPropertiesChanged(properties);
}

void HostProcessor::queueBlockChanges(const juce::MidiBuffer& midi) {
    oq_engine* engine = host_.engine.get();
    // The exchange takes the request and leaves -1, so each preset is loaded once and 0 is a valid
    // index.
    if (const int preset = host_.pendingPreset.exchange(-1); preset >= 0) oq_load_preset(engine, preset, 0);
    host_.slots.sendChanged();

    for (const juce::MidiMessageMetadata event : midi)
        if (event.numBytes <= 3) oq_midi(engine, event.data, event.numBytes, event.samplePosition);

    if (juce::AudioPlayHead* head = getPlayHead(); head != nullptr) {
        if (const auto position = head->getPosition()) {
            oq_set_transport(engine, position->getIsPlaying() ? 1 : 0, 0, position->getBpm().orFallback(120.0),
                             position->getPpqPosition().orFallback(0.0));
        }
    }
}

HostProcessor::BypassFade HostProcessor::bypassFade() const noexcept {
    BypassFade bypass;
    bypass.target = host_.bypassed() ? 0.0f : 1.0f;
    // At gain 0 with target 0 the fade stays active, or the processed signal would be heard again;
    // at gain 1 with target 1 it is skipped.
    bypass.active = host_.bypassGain != bypass.target || bypass.target == 0.0f;
    // At 48000 Hz this is 1 / 480 per sample; the floor of 1.0 avoids dividing by zero and keeps
    // the step at most 1.
    bypass.step = static_cast<float>(1.0 / std::max(kBypassFadeSeconds * host_.sampleRate.load(), 1.0));
    return bypass;
}

void HostProcessor::fade(const BypassFade& bypass, float* const* io, const float* const* dry, bool second,
                         int n) noexcept {
    const float target = bypass.target, step = bypass.step;
    float g = host_.bypassGain;
    for (int i = 0; i < n; ++i) {
        // Clamped at the target: from 0.999 with step 1 / 480 the gain lands on exactly 1, which
        // lets bypassFade's equality test end the fade.
        g = g < target ? std::min(target, g + step) : std::max(target, g - step);
        if (dry == nullptr) {
            io[0][i] *= g;
            if (second) io[1][i] *= g;
        } else {
            io[0][i] = g * io[0][i] + (1.0f - g) * dry[0][i];
            if (second) io[1][i] = g * io[1][i] + (1.0f - g) * dry[1][i];
        }
    }
    host_.bypassGain = g;
}

void HostProcessor::finishBlock(juce::AudioBuffer<float>& buffer, int n) noexcept {
    float peak = 0.0f;
    for (int c = 0; c < std::min(buffer.getNumChannels(), 2); ++c) peak = std::max(peak, buffer.getMagnitude(c, 0, n));
    host_.peakLevel.raise(peak);
    host_.audition.mix(buffer, n);
}

} // namespace oqhost
