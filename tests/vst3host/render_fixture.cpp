/*
 * Packs a folder into an archive, embeds that in a plug-in chunk and wraps the chunk in the host's
 * state XML; pluginState peels the host layer off again. The render side feeds an instance noise
 * computed from block and channel numbers alone. Nothing is kept here between calls, so a render
 * is continued by passing the next block number with the same instance.
 */
#include "render_fixture.h"

#include "vst3_host.h"

#include <random>

namespace oqtest::vst3 {

// Instances must be prepared for at least this block size before rendering.
constexpr int kBlock = 512;

juce::MemoryBlock zipFolder(const juce::File& folder) {
    juce::ZipFile::Builder zip;
    // Entry names are relative to the folder, with forward slashes, so the folder's own name stays
    // out of the archive.
    for (const auto& file : folder.findChildFiles(juce::File::findFiles, true, "*"))
        zip.addFile(file, 9, file.getRelativePathFrom(folder).replaceCharacter('\\', '/'));
    juce::MemoryOutputStream out;
    zip.writeToStream(out, nullptr);
    return out.getMemoryBlock();
}

juce::MemoryBlock packageChunk(const juce::MemoryBlock& package, const juce::String& id, const juce::String& version,
                               const juce::String& engineState) {
    juce::XmlElement xml("OQHOST");
    xml.setAttribute("format", "1");
    xml.setAttribute("editorW", 760);
    xml.setAttribute("editorH", 640);
    xml.setAttribute("plugin", id);
    xml.setAttribute("version", version);
    xml.setAttribute("state", engineState);
    xml.createNewChildElement("OQ")->addTextElement(juce::Base64::toBase64(package.getData(), package.getSize()));
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary(xml, block);
    return block;
}

juce::MemoryBlock asHostState(const juce::MemoryBlock& pluginChunk) {
    juce::XmlElement state("VST3PluginState");
    // MemoryBlock's own encoding, not the standard Base64 used for the package; pluginState
    // decodes it with the matching fromBase64Encoding.
    state.createNewChildElement("IComponent")->addTextElement(pluginChunk.toBase64Encoding());
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary(state, block);
    return block;
}

std::unique_ptr<juce::XmlElement> pluginState(juce::AudioPluginInstance& p) {
    const juce::MemoryBlock hostState = state(p);
    const auto host =
        juce::AudioProcessor::getXmlFromBinary(hostState.getData(), static_cast<int>(hostState.getSize()));
    if (host == nullptr || host->getChildByName("IComponent") == nullptr) return nullptr;
    juce::MemoryBlock chunk;
    if (!chunk.fromBase64Encoding(host->getChildByName("IComponent")->getAllSubText())) return nullptr;
    return juce::AudioProcessor::getXmlFromBinary(chunk.getData(), static_cast<int>(chunk.getSize()));
}

std::vector<float> noiseBlock(int block, int channel) {
    // The same numbers in every process and build.
    std::minstd_rand random(static_cast<std::minstd_rand::result_type>(1 + block * 2 + channel));
    std::vector<float> out(kBlock);
    // The remainder plus one runs from 1 to 100000, so samples stay strictly between -0.5 and 0.5.
    for (float& v : out) v = static_cast<float>(random() % 100000 + 1) / 100001.0f - 0.5f;
    return out;
}

std::vector<float> renderNoiseAndNote(juce::AudioPluginInstance& p, int blocks, int firstBlock) {
    std::vector<float> out;
    juce::AudioBuffer<float> buffer(2, kBlock);
    for (int b = firstBlock; b < firstBlock + blocks; ++b) {
        for (int c = 0; c < 2; ++c) {
            const std::vector<float> in = noiseBlock(b, c);
            std::copy(in.begin(), in.end(), buffer.getWritePointer(c));
        }
        juce::MidiBuffer midi;
        // Only block 0 carries the note, so a render continued from block 16 doesn't strike it
        // again; no note-off follows.
        if (b == 0) midi.addEvent(juce::MidiMessage::noteOn(1, 57, 0.9f), 5);
        p.processBlock(buffer, midi);
        // Two blocks give 2048 floats, with the second block's left channel starting at index
        // 1024.
        for (int c = 0; c < 2; ++c) out.insert(out.end(), buffer.getReadPointer(c), buffer.getReadPointer(c) + kBlock);
    }
    return out;
}

} // namespace oqtest::vst3
