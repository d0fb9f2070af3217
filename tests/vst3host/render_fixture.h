// What the load checks of the instrument and the effect feed a bundle, in the
// test process and in the render tool alike, so that a render in one process
// can be compared bit for bit with a render in another: plug-in state chunks
// that bring a package, the test host's state wrapper around them, and a
// fixed render of noise with one note.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <vector>

namespace oqtest::vst3 {

// The files under `folder` as a zip archive (a package on disk).
juce::MemoryBlock zipFolder(const juce::File& folder);

// A state chunk as the plug-in writes it, embedding `package` (a .oq archive)
// with the engine state `engineState` (JSON text).
juce::MemoryBlock packageChunk(const juce::MemoryBlock& package, const juce::String& id, const juce::String& version,
                               const juce::String& engineState);

// The plug-in's chunk in the test host's own state format (JUCE's hosting
// keeps the component's chunk as its "IComponent"), as a DAW hands it back.
juce::MemoryBlock asHostState(const juce::MemoryBlock& pluginChunk);

// The plug-in's own state chunk inside the host's state blob, as XML; null
// when the blob holds none.
std::unique_ptr<juce::XmlElement> pluginState(juce::AudioPluginInstance& p);

// Blocks of 512: both input channels carry noise (fixed seed, different per
// channel and per block), the first block a note-on at sample 5. The output,
// block by block, left then right. `firstBlock` numbers the blocks, so that a
// render can be continued.
std::vector<float> renderNoiseAndNote(juce::AudioPluginInstance& p, int blocks, int firstBlock = 0);

// The noise renderNoiseAndNote puts into channel `channel` of block `block`.
std::vector<float> noiseBlock(int block, int channel);

} // namespace oqtest::vst3
