#include "vst3_host.h"

#include <algorithm>

namespace juce {
// JUCE's Linux message loop step (juce_linux_Messaging.cpp): one pending
// message or event, or false when there is none.
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce

namespace oqtest::vst3 {

namespace {
double longestDispatch = 0.0;
double closeMs = 0.0;
} // namespace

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

std::unique_ptr<juce::AudioProcessorEditor> PluginWindow::timedEditor(juce::AudioPluginInstance& p, double& ms) {
    const double start = juce::Time::getMillisecondCounterHiRes();
    std::unique_ptr<juce::AudioProcessorEditor> editor(p.createEditorIfNeeded());
    ms = juce::Time::getMillisecondCounterHiRes() - start;
    return editor;
}

PluginWindow::PluginWindow(juce::AudioPluginInstance& p)
    : juce::DocumentWindow("plug-in", juce::Colours::black, 0, true), editor_(timedEditor(p, createEditorMs_)) {
    if (editor_ == nullptr) return;
    setUsingNativeTitleBar(false);
    setTitleBarHeight(0);
    setContentNonOwned(editor_.get(), true);
    setTopLeftPosition(0, 0);
    setVisible(true);
}

PluginWindow::~PluginWindow() {
    // JUCE's host side of the embedded plug-in view answers X events with
    // calls posted to the message queue that point back at the view (see
    // XEmbedComponent): hidden first and its queue drained, the window
    // leaves none behind to run on a deleted view.
    setVisible(false);
    pump(20);
    // The editor goes before the window, as a DAW closes a plug-in window.
    const double start = juce::Time::getMillisecondCounterHiRes();
    clearContentComponent();
    editor_.reset();
    closeMs = juce::Time::getMillisecondCounterHiRes() - start;
}

double PluginWindow::lastCloseMs() {
    return closeMs;
}

bool dispatchOne() {
    // The project builds JUCE without modal loops (no runDispatchLoopUntil);
    // this is the step that loop takes, from JUCE's Linux messaging.
    const double start = juce::Time::getMillisecondCounterHiRes();
    const bool handled = juce::dispatchNextMessageOnSystemQueue(true);
    if (handled) longestDispatch = std::max(longestDispatch, juce::Time::getMillisecondCounterHiRes() - start);
    return handled;
}

double longestDispatchMs() {
    return longestDispatch;
}

void resetLongestDispatch() {
    longestDispatch = 0.0;
}

void pump(int milliseconds) {
    const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(milliseconds);
    while (juce::Time::getMillisecondCounter() < end)
        if (!dispatchOne()) juce::Thread::sleep(1);
    // Then whatever is still queued, so that nothing posted for a window
    // waits past the window's end.
    for (int i = 0; i < 10000 && dispatchOne(); ++i) {
    }
}

} // namespace oqtest::vst3
