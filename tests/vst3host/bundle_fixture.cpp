/*
 * Gives the bundle checks their surroundings and their fixed input. BundleFolders makes a
 * temporary root and points the environment at paths inside it, so it has to exist before the
 * instances that should use them. State travels in two layers: writeChunk makes the plug-in's
 * chunk, asHostState wraps it as the host stores it, restore hands it over, and chunkOf unwraps
 * what an instance gives back. renderNoiseAndNote feeds an instance the numbers from noiseBlock,
 * which depend on nothing but block and channel.
 */
#include "bundle_fixture.h"

#include <unistd.h>

#include <random>

#include "vst3_host.h"

namespace oqtest::vst3 {

// Shared by the noise and the render, whose copies rely on both having this length; an instance
// must be prepared for blocks of at least this size.
constexpr int kBlock = 512;

namespace {

// The process id keeps test processes running side by side apart. Within one process the same name
// gives the same folder, and a second call empties it.
juce::File freshFolder(const juce::String& name) {
    const juce::File folder =
        juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile(name + "-" + juce::String(::getpid()));
    folder.deleteRecursively();
    folder.createDirectory();
    return folder;
}

std::string pathOf(const juce::File& file) {
    return file.getFullPathName().toStdString();
}

} // namespace

juce::File bundleAt(const char* built) {
    const juce::File inTree(built);
    const juce::String elsewhere = juce::SystemStats::getEnvironmentVariable("OQ_VST3_DIR", {});
    // Only the bundle's file name is taken from `built`: with OQ_VST3_DIR set to /tmp/v, a path
    // ending in build/A.vst3 becomes /tmp/v/A.vst3.
    return elsewhere.isEmpty() ? inTree : juce::File(elsewhere).getChildFile(inTree.getFileName());
}

// Members are initialised in the order the class declares them, so the folders must stay declared
// before the variables that read them. Only the root is created on disk; the paths inside it are
// just names at this point.
BundleFolders::BundleFolders(const juce::String& name)
    : root(freshFolder(name)), library(root.getChildFile("library")), slots(root.getChildFile("slots")),
      data(root.getChildFile("data")), libraryEnv_("OQ_LIBRARY_DIR", pathOf(library)),
      slotsEnv_("OQ_SLOTS_DIR", pathOf(slots)), dataEnv_("XDG_DATA_HOME", pathOf(data)) {}

// The folder goes first and the environment is put back afterwards, when the members are
// destroyed. Instances should be gone by then.
BundleFolders::~BundleFolders() {
    root.deleteRecursively();
}

juce::AudioProcessor::BusesLayout layoutOf(const juce::AudioChannelSet& in, const juce::AudioChannelSet& out) {
    juce::AudioProcessor::BusesLayout l;
    l.inputBuses.add(in);
    l.outputBuses.add(out);
    return l;
}

juce::AudioProcessor::BusesLayout outputOnly(const juce::AudioChannelSet& out) {
    juce::AudioProcessor::BusesLayout l;
    l.outputBuses.add(out);
    return l;
}

juce::MemoryBlock zipFolder(const juce::File& folder) {
    juce::ZipFile::Builder zip;
    // The search is recursive and entry names are relative to `folder` with forward slashes, as
    // zip wants them. An empty subfolder leaves no entry.
    for (const auto& file : folder.findChildFiles(juce::File::findFiles, true, "*"))
        zip.addFile(file, 9, file.getRelativePathFrom(folder).replaceCharacter('\\', '/'));
    juce::MemoryOutputStream out;
    zip.writeToStream(out, nullptr);
    return out.getMemoryBlock();
}

juce::MemoryBlock writeChunk(const PluginChunk& chunk) {
    juce::XmlElement xml("OQHOST");
    xml.setAttribute("format", "1");
    xml.setAttribute("editorW", chunk.editorWidth);
    xml.setAttribute("editorH", chunk.editorHeight);
    // Without a plug-in name, version and engineState are left out even if set; the package below
    // is written regardless.
    if (chunk.plugin.isNotEmpty()) {
        xml.setAttribute("plugin", chunk.plugin);
        xml.setAttribute("version", chunk.version);
        xml.setAttribute("state", chunk.engineState);
    }
    if (!chunk.package.isEmpty())
        xml.createNewChildElement("OQ")->addTextElement(
            juce::Base64::toBase64(chunk.package.getData(), chunk.package.getSize()));
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary(xml, block);
    return block;
}

juce::MemoryBlock asHostState(const juce::MemoryBlock& pluginChunk) {
    juce::XmlElement state("VST3PluginState");
    // MemoryBlock's own base64 form is not the standard one that writeChunk uses for the package,
    // so it must be read back with fromBase64Encoding.
    state.createNewChildElement("IComponent")->addTextElement(pluginChunk.toBase64Encoding());
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary(state, block);
    return block;
}

void restore(juce::AudioPluginInstance& p, const juce::MemoryBlock& pluginChunk) {
    const juce::MemoryBlock block = asHostState(pluginChunk);
    p.setStateInformation(block.getData(), static_cast<int>(block.getSize()));
}

std::unique_ptr<juce::XmlElement> chunkOf(juce::AudioPluginInstance& p) {
    const juce::MemoryBlock hostState = state(p);
    const auto xml = juce::AudioProcessor::getXmlFromBinary(hostState.getData(), static_cast<int>(hostState.getSize()));
    if (xml == nullptr || xml->getChildByName("IComponent") == nullptr) return nullptr;
    juce::MemoryBlock component;
    if (!component.fromBase64Encoding(xml->getChildByName("IComponent")->getAllSubText())) return nullptr;
    // JUCE's binary XML stores its own length, so bytes that follow the chunk in the component
    // state are ignored.
    return juce::AudioProcessor::getXmlFromBinary(component.getData(), static_cast<int>(component.getSize()));
}

// The seed is 1 + block * 2 + channel, so no two channels or blocks share one: block 0 uses 1 and
// 2, block 3 uses 7 and 8.
std::vector<float> noiseBlock(int block, int channel) {
    // The same numbers in every process and build.
    std::minstd_rand random(static_cast<std::minstd_rand::result_type>(1 + block * 2 + channel));
    std::vector<float> out(kBlock);
    // The fraction runs from 1/100001 to 100000/100001, so samples stay strictly between -0.5 and
    // 0.5 and none is exactly zero.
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
        // The test is on the absolute block number, so a render continued from a later firstBlock
        // sends no second note-on. Four blocks from 0 and then four from 4 get the same input as
        // eight in one go.
        if (b == 0) midi.addEvent(juce::MidiMessage::noteOn(1, 57, 0.9f), 5);
        p.processBlock(buffer, midi);
        // Each block adds 512 left samples and then 512 right ones, so the right channel of the
        // second block starts at index 1536.
        for (int c = 0; c < 2; ++c) out.insert(out.end(), buffer.getReadPointer(c), buffer.getReadPointer(c) + kBlock);
    }
    return out;
}

} // namespace oqtest::vst3
