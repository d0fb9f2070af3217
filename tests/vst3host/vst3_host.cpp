#include "vst3_host.h"

namespace oqtest::vst3 {

Loaded load(const juce::File& bundle, double sampleRate, int blockSize) {
    Loaded out;
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile(types, bundle.getFullPathName());
    if (types.isEmpty()) {
        out.error = "no plug-in class in " + bundle.getFullPathName();
        return out;
    }
    out.description = *types[0];
    out.instance = format.createInstanceFromDescription(out.description, sampleRate, blockSize, out.error);
    return out;
}

juce::Optional<juce::AudioPlayHead::PositionInfo> ScriptedPlayHead::getPosition() const {
    PositionInfo info;
    info.setIsPlaying(playing);
    info.setIsLooping(looping);
    info.setLoopPoints(LoopPoints{loopStart, loopEnd});
    info.setBpm(tempoAt(sample_));
    info.setTimeSignature(TimeSignature{4, 4});
    info.setPpqPosition(ppq_);
    info.setPpqPositionOfLastBarStart(std::floor(ppq_ / 4.0) * 4.0);
    info.setTimeInSamples(sample_);
    info.setTimeInSeconds(static_cast<double>(sample_) / sampleRate);
    return info;
}

void ScriptedPlayHead::advance(int n) {
    if (playing) {
        ppq_ += n * tempoAt(sample_) / (60.0 * sampleRate);
        if (looping && ppq_ >= loopEnd) ppq_ = loopStart + (ppq_ - loopEnd);
    }
    sample_ += n;
}

bool prepare(juce::AudioPluginInstance& p, const juce::AudioProcessor::BusesLayout& layout, double rate, int block) {
    p.releaseResources();
    if (!p.setBusesLayout(layout)) return false;
    p.setRateAndBufferSizeDetails(rate, block);
    p.prepareToPlay(rate, block);
    return true;
}

juce::MemoryBlock state(juce::AudioPluginInstance& p) {
    juce::MemoryBlock block;
    p.getStateInformation(block);
    return block;
}

PluginWindow::PluginWindow(juce::AudioPluginInstance& p)
    : juce::DocumentWindow("plug-in", juce::Colours::black, 0, true), editor_(p.createEditorIfNeeded()) {
    if (editor_ == nullptr) return;
    setUsingNativeTitleBar(false);
    setTitleBarHeight(0);
    setContentNonOwned(editor_.get(), true);
    setTopLeftPosition(0, 0);
    setVisible(true);
}

PluginWindow::~PluginWindow() {
    // The editor goes before the window, as a DAW closes a plug-in window.
    clearContentComponent();
    editor_.reset();
}

void pump(int milliseconds) {
    juce::MessageManager::getInstance()->runDispatchLoopUntil(milliseconds);
}

} // namespace oqtest::vst3
