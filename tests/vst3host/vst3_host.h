// A headless VST3 host for tests: loads a .vst3 bundle through JUCE's own
// VST3 hosting (the way a DAW sees the plug-in), plays blocks through it
// under a scripted play head and reads its state. Shared by the load checks
// of every bundle the project builds. Message thread only (the test's main
// thread, after JUCE is initialised).
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>
#include <ostream>

namespace oqtest::vst3 {

struct Loaded {
    juce::PluginDescription description;
    std::unique_ptr<juce::AudioPluginInstance> instance;
    juce::String error;
};

// One of the project's bundles, for checks that run on each of them.
struct Bundle {
    const char* name;
    const char* path;
};

inline void PrintTo(const Bundle& bundle, std::ostream* out) {
    *out << bundle.name;
}

// The bundle's first class, created at the given rate and block size.
Loaded load(const juce::File& bundle, double sampleRate = 48000.0, int blockSize = 512);

// A transport the host reports block by block: playing, looping, and a tempo
// that may change from block to block.
class ScriptedPlayHead : public juce::AudioPlayHead {
  public:
    double sampleRate = 48000.0;
    bool playing = true;
    bool looping = true;
    double loopStart = 0.0, loopEnd = 16.0;
    std::function<double(long long sample)> tempoAt = [](long long) { return 120.0; };

    juce::Optional<PositionInfo> getPosition() const override;
    // Moves the transport on by one block of n samples.
    void advance(int n);

  private:
    long long sample_ = 0;
    double ppq_ = 0.0;
};

// Prepares the instance for `layout` (false when the plug-in refuses it).
bool prepare(juce::AudioPluginInstance& p, const juce::AudioProcessor::BusesLayout& layout, double rate, int block);

// The plug-in's state blob as the host stores it in a project.
juce::MemoryBlock state(juce::AudioPluginInstance& p);

// A DAW's plug-in window: a desktop window at the screen's top left around
// the plug-in's editor, which it resizes to follow the editor. Needs a
// display. editor() is null when the plug-in gave none.
class PluginWindow : public juce::DocumentWindow {
  public:
    explicit PluginWindow(juce::AudioPluginInstance& p);
    ~PluginWindow() override;
    juce::AudioProcessorEditor* editor() const { return editor_.get(); }

  private:
    std::unique_ptr<juce::AudioProcessorEditor> editor_;
};

// Runs the message loop for a while (the plug-in's window work arrives
// through it).
void pump(int milliseconds);

} // namespace oqtest::vst3
