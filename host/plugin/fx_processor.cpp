#include "host/plugin/fx_processor.h"

#include <algorithm>

#include "host/core/plugin_state.h"
#include "host/core/slot_parameter.h"
#include "host/editor/host_editor.h"
#include "host/plugin/instrument_processor.h"

namespace oqhost {
namespace {

// Fully processed is 1, fully dry 0.
float bypassTarget(const Host& host) noexcept {
    return host.bypassParam != nullptr && host.bypassParam->get() ? 0.0f : 1.0f;
}

// Moves `gain` one step per sample toward `target` without passing it and
// mixes gain × processed + (1 − gain) × dry into `io`.
void crossfade(float* const* io, const float* const* dry, bool secondChannel, int n, float& gain, float target,
               float step) noexcept {
    float g = gain;
    for (int i = 0; i < n; ++i) {
        g = g < target ? std::min(target, g + step) : std::max(target, g - step);
        io[0][i] = g * io[0][i] + (1.0f - g) * dry[0][i];
        if (secondChannel) io[1][i] = g * io[1][i] + (1.0f - g) * dry[1][i];
    }
    gain = g;
}

} // namespace

int scratchSamplesFor(int blockSize) noexcept {
    return std::max(blockSize, 8192);
}

FxProcessor::FxProcessor()
    : juce::AudioProcessor(BusesProperties()
                               .withInput("Input", juce::AudioChannelSet::stereo(), true)
                               .withOutput("Output", juce::AudioChannelSet::stereo(), true)),
      host_(*this, false) {
    for (int slot = 1; slot <= kSlotCount; ++slot) {
        auto* param = new SlotParameter(host_, slot);
        host_.slotParams[static_cast<std::size_t>(slot - 1)] = param;
        addParameter(param);
    }
    auto* bypass = new juce::AudioParameterBool(juce::ParameterID("bypass", 1), "Bypass", false);
    host_.bypassParam = bypass;
    addParameter(bypass);
    // A block before the first prepare still finds room for its dry copy.
    host_.scratch.setSize(2, scratchSamplesFor(host_.blockSize.load()));
}

FxProcessor::~FxProcessor() = default;

juce::AudioProcessorEditor* FxProcessor::createEditor() {
    return new HostEditor(*this, host_, nullptr);
}

void FxProcessor::prepareToPlay(double sampleRate, int maximumExpectedSamplesPerBlock) {
    const juce::ScopedLock guard(host_.lock);
    host_.sampleRate.store(sampleRate);
    host_.blockSize.store(maximumExpectedSamplesPerBlock);
    oq_prepare(host_.engine.get(), maximumExpectedSamplesPerBlock, sampleRate);
    if (const int room = scratchSamplesFor(maximumExpectedSamplesPerBlock); host_.scratch.getNumSamples() != room)
        host_.scratch.setSize(2, room);
    // Playback starts on the bypass state as it is, without a fade.
    host_.bypassGain = bypassTarget(host_);
    host_.audition.prepare(sampleRate);
}

void FxProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) {
    const juce::ScopedNoDenormals noDenormals;
    const int n = buffer.getNumSamples();
    const int channels = buffer.getNumChannels();

    // A mono input on a stereo output: the second channel carries the input too.
    if (getTotalNumInputChannels() == 1 && channels >= 2 && n > 0) buffer.copyFrom(1, 0, buffer, 0, 0, n);
    // Nothing reaches the engine, the meter or the audition before a package.
    if (!host_.loaded.load(std::memory_order_acquire)) return;

    queueBlockChanges(host_, midi, getPlayHead());
    if (channels == 0 || n == 0) return;

    oq_engine* engine = host_.engine.get();
    float* io[2] = {buffer.getWritePointer(0), buffer.getWritePointer(channels > 1 ? 1 : 0)};
    const bool secondChannel = channels > 1;

    const float target = bypassTarget(host_);
    const bool fading = host_.bypassGain != target || target == 0.0f;
    const auto step = static_cast<float>(1.0 / std::max(kBypassFadeSeconds * host_.sampleRate.load(), 1.0));
    float* dry[2] = {host_.scratch.getWritePointer(0), host_.scratch.getWritePointer(1)};

    // While fading, the dry copy must fit the scratch buffer: a longer block
    // goes through in pieces. The changes queued above sit at offsets of the
    // whole block, so each takes effect in the piece it falls in.
    const int piece = fading ? host_.scratch.getNumSamples() : n;
    for (int done = 0; done < n;) {
        const int length = std::min(piece, n - done);
        float* part[2] = {io[0] + done, io[1] + done};
        if (fading) {
            std::copy_n(part[0], length, dry[0]);
            std::copy_n(part[1], length, dry[1]);
        }
        oq_process(engine, part, part, length);
        if (fading) crossfade(part, dry, secondChannel, length, host_.bypassGain, target, step);
        done += length;
    }

    float peak = 0.0f;
    for (int c = 0; c < std::min(channels, 2); ++c) peak = std::max(peak, buffer.getMagnitude(c, 0, n));
    host_.peakLevel.raise(peak);

    host_.audition.mix(buffer, n);
}

void FxProcessor::getStateInformation(juce::MemoryBlock& destData) {
    saveState(host_, destData);
}

void FxProcessor::setStateInformation(const void* data, int sizeInBytes) {
    (void)restoreState(host_, data, sizeInBytes);
}

void FxProcessor::updateTrackProperties(const TrackProperties& properties) {
    host_.trackPropertiesChanged(properties);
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
