// What the load checks of every bundle use around the headless host: a
// folder of the test's own for the library and the slot files that
// instances write, layouts, the one writer of the instrument's and the
// effect's state chunks and its wrapping as a DAW stores it, and a fixed
// render of noise with one note, the same in the test process and in the
// render tool so that renders in two processes compare bit for bit.
// Message thread only.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <vector>

#include "support/scoped_env.h"

namespace oqtest::vst3 {

// The bundle this build tree made at `built`, or, when the environment
// variable OQ_VST3_DIR names a folder, the bundle of the same name in it: so
// the same checks load another build's bundles (the README's release build,
// copied into a ~/.vst3 as the README says).
juce::File bundleAt(const char* built);

// A fresh folder in the temporary folder (named after `name` and the
// process), with the library ("library"), the slots folder ("slots") and
// the user's data folder ("data") of every instance inside it; removed, and
// the environment put back, when it goes.
class BundleFolders {
  public:
    explicit BundleFolders(const juce::String& name);
    ~BundleFolders();
    BundleFolders(const BundleFolders&) = delete;
    BundleFolders& operator=(const BundleFolders&) = delete;

    const juce::File root, library, slots, data;

  private:
    ScopedEnv libraryEnv_, slotsEnv_, dataEnv_;
};

// One input bus and one output bus; an output bus alone.
juce::AudioProcessor::BusesLayout layoutOf(const juce::AudioChannelSet& in, const juce::AudioChannelSet& out);
juce::AudioProcessor::BusesLayout outputOnly(const juce::AudioChannelSet& out);

// The files under `folder` as a zip archive (a package on disk).
juce::MemoryBlock zipFolder(const juce::File& folder);

// The plug-in state chunk the instrument and the effect write: the window's
// size, and when `plugin` is set the package it names with its engine state,
// the package itself embedded when given.
struct PluginChunk {
    int editorWidth = 760, editorHeight = 640;
    juce::String plugin, version, engineState;
    juce::MemoryBlock package;
};
juce::MemoryBlock writeChunk(const PluginChunk& chunk);
// The plug-in's chunk in the test host's own state format (JUCE's hosting
// keeps the component's chunk as its "IComponent"), as a DAW hands it back.
juce::MemoryBlock asHostState(const juce::MemoryBlock& pluginChunk);
// Hands the plug-in its chunk as a DAW restoring a project does.
void restore(juce::AudioPluginInstance& p, const juce::MemoryBlock& pluginChunk);
// The plug-in's own chunk inside the state the host stores, parsed; null
// when there is none.
std::unique_ptr<juce::XmlElement> chunkOf(juce::AudioPluginInstance& p);

// Blocks of 512: both input channels carry noise (fixed seed, different per
// channel and per block), the first block a note-on at sample 5. The output,
// block by block, left then right. `firstBlock` numbers the blocks, so that a
// render can be continued.
std::vector<float> renderNoiseAndNote(juce::AudioPluginInstance& p, int blocks, int firstBlock = 0);

// The noise renderNoiseAndNote puts into channel `channel` of block `block`.
std::vector<float> noiseBlock(int block, int channel);

} // namespace oqtest::vst3
