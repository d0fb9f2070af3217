// The plug-in state chunk: its bytes, what it embeds, and restoring it from
// good, foreign, hostile and incomplete chunks.
#include <gtest/gtest.h>

#include "host/core/base64.h"
#include "host/core/plugin_state.h"
#include "host/library/library_names.h"
#include "host_fixture.h"
#include "support/audio_fixtures.h"

using oqhost::Host;
using oqhost::InstrumentProcessor;
using namespace oqhosttest;

namespace {

// Uses JUCE's own wrapper, so a chunk made from edited XML is framed just like one that a
// processor saves.
juce::MemoryBlock chunkOf(const juce::XmlElement& xml) {
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary(xml, block);
    return block;
}

// Writes the frame by hand: two little-endian 32-bit numbers, the text and a zero byte. The length
// is taken as given and may disagree with the text, which chunkOf() cannot produce.
juce::MemoryBlock rawChunk(juce::uint32 magic, juce::uint32 length, const std::string& text) {
    juce::MemoryOutputStream out;
    out.writeInt(static_cast<int>(magic));
    out.writeInt(static_cast<int>(length));
    out.write(text.data(), text.size());
    out.writeByte(0);
    return out.getMemoryBlock();
}

// Returns null when the frame or the XML cannot be read.
std::unique_ptr<juce::XmlElement> xmlOf(const juce::MemoryBlock& chunk) {
    return juce::AudioProcessor::getXmlFromBinary(chunk.getData(), static_cast<int>(chunk.getSize()));
}

juce::MemoryBlock save(InstrumentProcessor& p) {
    juce::MemoryBlock block;
    p.getStateInformation(block);
    return block;
}

// Calls the restore function directly because it returns the message. An empty string means the
// chunk was accepted, though a warning may still be left in lastError().
juce::String restore(InstrumentProcessor& p, const juce::MemoryBlock& chunk) {
    return oqhost::restoreState(p.host(), chunk.getData(), static_cast<int>(chunk.getSize()));
}

// The string is copied while the lock is held, as the return value is made before the guard is
// released.
juce::String lastError(Host& host) {
    const juce::ScopedLock guard(host.lock);
    return host.lastError;
}

// The lock is held throughout, so the engine pointer that the lambda captures cannot be replaced
// between the length query and the copy.
juce::String engineState(Host& host) {
    const juce::ScopedLock guard(host.lock);
    oq_engine* engine = host.engine.get();
    return oqhost::engineStateText([engine](char* d, int c) { return oq_get_state(engine, d, c); });
}

// A package whose zip archive is exactly `size` bytes (a stored padding entry).
juce::MemoryBlock packageOfSize(std::size_t size) {
    PackageFixture f = richInstrument();
    f.setBytes("ui/pad.bin", std::string());
    // First measures the archive with the padding entry empty. As the entry is stored
    // uncompressed, each byte added to it then lengthens the archive by one. The requested size
    // must be at least this base, or the unsigned subtraction wraps around.
    const std::size_t base = f.zip().size();
    f.setBytes("ui/pad.bin", std::string(size - base, 'x'));
    const auto bytes = f.zip();
    EXPECT_EQ(bytes.size(), size);
    return blockOf(bytes);
}

// The order of the members matters: the library scope is set up before the processor and outlives
// it, and the host reference needs the processor to exist first.
struct StateTest : ::testing::Test {
    LibraryScope library;
    InstrumentProcessor a;
    Host& host = a.host();
};

} // namespace

TEST_F(StateTest, ByteLayoutWithoutAPackage) {
    host.editorWidth.store(900);
    const juce::MemoryBlock chunk = save(a);
    const auto* bytes = static_cast<const char*>(chunk.getData());
    // Nine bytes are the frame alone, eight in front of the text and one zero behind it. The
    // checks below subtract the same nine.
    ASSERT_GT(chunk.getSize(), 9u);
    EXPECT_EQ(juce::ByteOrder::littleEndianInt(bytes), 0x21324356u);
    EXPECT_EQ(juce::ByteOrder::littleEndianInt(bytes + 4), chunk.getSize() - 9);
    EXPECT_EQ(bytes[chunk.getSize() - 1], 0);
    EXPECT_EQ(juce::String::fromUTF8(bytes + 8, static_cast<int>(chunk.getSize() - 9)),
              R"(<?xml version="1.0" encoding="UTF-8"?> <OQHOST format="1" editorW="900" editorH="640"/>)");

    // Restoring it sets the editor size and keeps the loaded package.
    InstrumentProcessor b;
    // This second processor has a package loaded, to show that a chunk naming none leaves it
    // loaded instead of clearing it.
    ASSERT_EQ(b.host().loadPlugin(zipOf(richInstrument()), false), "");
    EXPECT_EQ(restore(b, chunk), "");
    EXPECT_EQ(b.host().editorWidth.load(), 900);
    EXPECT_EQ(b.host().view().id, "oqp_initsaw01");
}

// Slots 1, 3, 5 and 6 are the first ones bound in this package, so the list skips 2 and 4. Values
// are written with nine decimals, which makes 0.5 appear as 0.500000000.
TEST_F(StateTest, ChunkHoldsThePackageStateAndBoundSlots) {
    const juce::MemoryBlock package = zipOf(richInstrument());
    ASSERT_EQ(host.loadPlugin(package, false), "");
    host.slots.parameter(1)->setValueNotifyingHost(0.5f);
    host.slots.parameter(2)->setValueNotifyingHost(0.75f); // unbound: not written
    host.slots.parameter(3)->setValueNotifyingHost(0.25f);
    {
        const juce::ScopedLock guard(host.lock);
        // Added in the order b, a on purpose. The chunk is expected to list them by slot name, so
        // a comes first.
        host.userSamples["b"] = Host::UserSample{juce::MemoryBlock("BB", 2), "b.wav"};
        host.userSamples["a"] = Host::UserSample{juce::MemoryBlock("A", 1), "a.wav"};
    }
    const auto xml = xmlOf(save(a));
    ASSERT_NE(xml, nullptr);
    juce::StringArray names;
    for (int i = 0; i < xml->getNumAttributes(); ++i) names.add(xml->getAttributeName(i));
    EXPECT_EQ(names,
              juce::StringArray({"format", "editorW", "editorH", "plugin", "version", "hash", "state", "slots"}));
    EXPECT_EQ(xml->getStringAttribute("plugin"), "oqp_initsaw01");
    EXPECT_EQ(xml->getStringAttribute("hash"), host.view().hash);
    EXPECT_EQ(xml->getStringAttribute("state"), engineState(host));
    EXPECT_TRUE(xml->getStringAttribute("slots").startsWith("1=0.500000000;3=0.250000000;5=0.000000000;6="))
        << xml->getStringAttribute("slots");

    ASSERT_EQ(xml->getNumChildElements(), 3);
    EXPECT_EQ(xml->getChildElement(0)->getTagName(), "OQ");
    EXPECT_EQ(xml->getChildElement(0)->getAllSubText(), juce::Base64::toBase64(package.getData(), package.getSize()));
    EXPECT_EQ(xml->getChildElement(1)->getStringAttribute("slot"), "a");
    EXPECT_EQ(xml->getChildElement(1)->getAllSubText(), "QQ==");
    EXPECT_EQ(xml->getChildElement(2)->getStringAttribute("name"), "b.wav");
}

// 5,242,879 bytes are embedded; 5,242,880 are not, and the restore then finds
// the library file id-version.oq.
TEST_F(StateTest, EmbeddingLimit) {
    // This is one byte below 5 MiB, the largest package still carried inside the chunk.
    const juce::MemoryBlock small = packageOfSize(5'242'879);
    ASSERT_EQ(host.loadPlugin(small, false), "");
    EXPECT_NE(xmlOf(save(a))->getChildByName("OQ"), nullptr);

    const juce::MemoryBlock large = packageOfSize(5'242'880);
    ASSERT_EQ(host.loadPlugin(large, false), "");
    const juce::MemoryBlock chunk = save(a);
    EXPECT_EQ(xmlOf(chunk)->getChildByName("OQ"), nullptr);

    InstrumentProcessor b;
    EXPECT_EQ(restore(b, chunk), "This project uses oqp_initsaw01 1.0.0, which is not in the Library. Locate the .oq "
                                 "to continue.");
    // Restores a second time, which must give the same message as before and leave it as the
    // host's last error.
    EXPECT_EQ(lastError(b.host()), restore(b, chunk));
    writeFile(library.plugins().getChildFile("oqp_initsaw01-1.0.0.oq"), large);
    EXPECT_EQ(restore(b, chunk), "");
    EXPECT_EQ(b.host().view().hash, host.view().hash);
    EXPECT_EQ(lastError(b.host()), "");
}

// A synced package is named after its title; a project that did not embed it
// still reopens. A package read from the library is not copied again.
TEST_F(StateTest, SyncedFileFallback) {
    ASSERT_EQ(host.loadPlugin(zipOf(richInstrument()), false), "");
    auto xml = xmlOf(save(a));
    // Removing the embedded package leaves just the id, version and hash, so the restore has to
    // look in the library.
    xml->removeChildElement(xml->getChildByName("OQ"), true);
    const juce::File synced =
        library.plugins().getChildFile(oqhost::syncedFileName("Init Saw", "oqp_initsaw01", "1.0.0"));
    writeFile(synced, zipOf(richInstrument()));

    InstrumentProcessor b;
    EXPECT_EQ(restore(b, chunkOf(*xml)), "");
    EXPECT_EQ(b.host().view().id, "oqp_initsaw01");
    // A single file means that no second copy was made under the id and version name.
    EXPECT_EQ(library.plugins().findChildFiles(juce::File::findFiles, false, "*.oq").size(), 1);

    // Another version under the synced name: loaded, with the hash warning.
    writeFile(synced, zipOf(richInstrument().set("manifest.json", "/version", "1.1.0")));
    InstrumentProcessor c;
    EXPECT_EQ(restore(c, chunkOf(*xml)), "");
    EXPECT_EQ(c.host().view().version, "1.1.0");
    EXPECT_EQ(lastError(c.host()),
              "The .oq found does not match the one saved with this project (" + host.view().hash + ").");
}

// Names from the project that are not a package id and version never reach
// the library look-up, even where a package of the real id is there.
TEST_F(StateTest, BadIdOrVersionIsMissing) {
    // With the real package in place, a look-up that tidied up a bad name would find it and the
    // test would fail.
    writeFile(library.plugins().getChildFile("oqp_initsaw01-1.0.0.oq"), zipOf(richInstrument()));
    // In turn: capitals in the id, a version with two parts, a path in the id, a path in the
    // version that leads back to the same file name, and a leading zero.
    const std::vector<std::pair<juce::String, juce::String>> cases = {{"OQP_INITSAW01", "1.0.0"},
                                                                      {"oqp_initsaw01", "1.0"},
                                                                      {"../Plugins/oqp_initsaw01", "1.0.0"},
                                                                      {"oqp_initsaw01", "1.0.0/../1.0.0"},
                                                                      {"oqp_initsaw01", "01.0.0"}};
    for (const auto& [id, version] : cases) {
        juce::XmlElement xml("OQHOST");
        xml.setAttribute("plugin", id);
        xml.setAttribute("version", version);
        InstrumentProcessor b;
        EXPECT_EQ(restore(b, chunkOf(xml)), "This project uses " + id + " " + version +
                                                ", which is not in the Library. Locate the .oq to "
                                                "continue.");
        EXPECT_EQ(b.host().view().id, "");
    }
}

// A saved hash that differs: the package loads, the values come back, the
// warning stays.
TEST_F(StateTest, HashWarningStillRestoresEverything) {
    ASSERT_EQ(host.loadPlugin(zipOf(richInstrument()), false), "");
    // Set away from its starting value, so that finding it again in the second processor proves
    // the slots were restored in spite of the warning.
    host.slots.parameter(3)->setValueNotifyingHost(1.0f);
    auto xml = xmlOf(save(a));
    xml->setAttribute("hash", "sha256:0000");
    InstrumentProcessor b;
    EXPECT_EQ(restore(b, chunkOf(*xml)), "");
    EXPECT_EQ(lastError(b.host()), "The .oq found does not match the one saved with this project (sha256:0000).");
    EXPECT_EQ(slotValue(b.host(), 3), 1.0f);
}

// Chunks that are not this plug-in's state change nothing at all.
TEST_F(StateTest, NotOrquiloState) {
    ASSERT_EQ(host.loadPlugin(zipOf(richInstrument()), false), "");
    const juce::String good = R"(<OQHOST editorW="1000"/>)";
    // 70,000 open elements, one inside the other. The format needs one level below the root, so
    // the text must be turned away however deep it goes.
    std::string deep;
    for (int i = 0; i < 70000; ++i) deep += "<a>";
    for (int i = 0; i < 70000; ++i) deep += "</a>";
    // The closing tags inside the document type are not elements. A depth count that included them
    // would stand at minus 70,000 before the real nesting began and would end up near zero at its
    // deepest point.
    std::string hidden = "<!DOCTYPE x [";
    for (int i = 0; i < 70000; ++i) hidden += "</b>";
    hidden += "]><OQHOST>" + deep + "</OQHOST>";
    // Each chunk has a single thing wrong with it: the size, the magic, the length or the text.
    // "Third level" is otherwise good XML, 30 characters long, refused for the element inside OQ.
    const std::vector<std::pair<const char*, juce::MemoryBlock>> cases = {
        {"short", rawChunk(0x21324356, 0, "")},
        {"eight bytes", juce::MemoryBlock("VC2!\0\0\0\0", 8)},
        {"wrong magic", rawChunk(0x21324357, static_cast<juce::uint32>(good.length()), good.toStdString())},
        {"zero length", rawChunk(0x21324356, 0, good.toStdString())},
        {"bad XML", rawChunk(0x21324356, 12, "<OQHOST edit")},
        {"another root", chunkOf(juce::XmlElement("OTHER"))},
        {"deep nesting", rawChunk(0x21324356, static_cast<juce::uint32>(deep.size() + 8), "<OQHOST>" + deep)},
        {"third level", rawChunk(0x21324356, 30, "<OQHOST><OQ><X/></OQ></OQHOST>")},
        {"nesting hidden by a document type", rawChunk(0x21324356, static_cast<juce::uint32>(hidden.size()), hidden)},
        {"not UTF-8", rawChunk(0x21324356, 40, "<?xml version\xff\xff\xff\xff?><OQHOST editorW=\"1\"/>")},
        {"closing tag first",
         rawChunk(0x21324356, static_cast<juce::uint32>(good.length() + 4), "</x>" + good.toStdString())},
    };
    for (const auto& [label, chunk] : cases) {
        SCOPED_TRACE(label);
        EXPECT_EQ(restore(a, chunk), "Not Orquilo state");
        // 760 is the width before any restore. A chunk that was half applied before being refused
        // would show up here.
        EXPECT_EQ(host.editorWidth.load(), 760);
        EXPECT_EQ(host.view().id, "oqp_initsaw01");
    }
    // The same text in a good wrapper is taken.
    EXPECT_EQ(restore(a, rawChunk(0x21324356, static_cast<juce::uint32>(good.length()), good.toStdString())), "");
    EXPECT_EQ(host.editorWidth.load(), 1000);
}

// The root is matched without regard to case, attributes exactly; a length
// past the chunk's end reads what is there.
TEST_F(StateTest, RootCaseAndAttributeNames) {
    // The root is in lower case and is accepted. "EditorH" has the wrong case and is ignored, so
    // the height stays at 640.
    const std::string text = R"(<oqhost editorW="800" EditorH="900"/>)";
    EXPECT_EQ(restore(a, rawChunk(0x21324356, static_cast<juce::uint32>(text.size() + 1000), text)), "");
    EXPECT_EQ(host.editorWidth.load(), 800);
    EXPECT_EQ(host.editorHeight.load(), 640);
}

// Slot entries outside 1..64 and slots unbound after the load are ignored.
TEST_F(StateTest, SlotEntriesRestoreOnlyBoundSlots) {
    ASSERT_EQ(host.loadPlugin(zipOf(richInstrument()), false), "");
    auto xml = xmlOf(save(a));
    // Only one entry applies: 0 and 65 are out of range, 2 is not bound in this package, and
    // "junk" has no number or value. The bad entries do not stop slot 1 from being set.
    xml->setAttribute("slots", "0=0.5;65=1;2=0.9;1=0.125000000;junk");
    InstrumentProcessor b;
    EXPECT_EQ(restore(b, chunkOf(*xml)), "");
    EXPECT_EQ(slotValue(b.host(), 1), 0.125f);
    EXPECT_EQ(slotValue(b.host(), 2), 0.0f);
}

// The embedded package loads in a fresh instance, is copied into the library
// once, and the values and the sound come back to the bit.
TEST_F(StateTest, RoundTripIntoASecondProcessor) {
    ASSERT_EQ(host.loadPlugin(zipOf(richInstrument()), false), "");
    oq_engine* engine = host.engine.get();
    // Slots hold values from 0 to 1, so the real value 700 is first converted with the range of
    // the engine's parameter 0.
    host.slots.parameter(1)->setValueNotifyingHost(static_cast<float>(oq_param_to_normalized(engine, 0, 700.0)));
    host.slots.parameter(3)->setValueNotifyingHost(1.0f);
    host.slots.parameter(5)->setValueNotifyingHost(1.0f);
    {
        // The DAW's values reach the engine at the next block.
        a.prepareToPlay(48000.0, 256);
        juce::AudioBuffer<float> buffer(2, 256);
        juce::MidiBuffer midi;
        a.processBlock(buffer, midi);
    }
    // Saved after the block was processed, so the engine's own state text already includes the
    // slot values.
    const juce::MemoryBlock chunk = save(a);

    InstrumentProcessor b;
    EXPECT_EQ(restore(b, chunk), "");
    EXPECT_TRUE(library.plugins().getChildFile("oqp_initsaw01-1.0.0.oq").existsAsFile());
    EXPECT_EQ(engineState(b.host()), engineState(host));
    for (int slot = 1; slot <= 64; ++slot) EXPECT_EQ(slotValue(b.host(), slot), slotValue(host, slot)) << slot;
    // Saving the restored processor gives the same bytes, so nothing is lost or reordered by going
    // through a chunk.
    EXPECT_EQ(save(b), chunk);

    // Both from the same history: prepared, then one silent block.
    {
        b.prepareToPlay(48000.0, 256);
        juce::AudioBuffer<float> buffer(2, 256);
        juce::MidiBuffer midi;
        b.processBlock(buffer, midi);
    }
    // Eight blocks of 256 samples, with one note starting at sample 10 of the first. Both
    // processors get identical input from identical states.
    const auto render = [](InstrumentProcessor& p) {
        Rendered r;
        for (int i = 0; i < 8; ++i) {
            juce::MidiBuffer midi;
            if (i == 0) midi.addEvent(juce::MidiMessage::noteOn(1, 64, 0.9f), 10);
            runBlock(p, 256, midi, r);
        }
        return r;
    };
    const Rendered ra = render(a), rb = render(b);
    // Makes sure there is sound at all, since two silent outputs would also be equal.
    EXPECT_GT(*std::max_element(ra.left.begin(), ra.left.end()), 0.01f);
    EXPECT_EQ(ra.left, rb.left);
    EXPECT_EQ(ra.right, rb.right);
}

// White space is skipped and a foreign character ends the decoding, so "QUJD*QQ==" gives ABC. An
// incomplete last group is dropped, as in "QUJDQQ", while padding does not end the text:
// "QQ==QUJD" gives AABC.
TEST(StateBase64, DecodesTheStandardAlphabetAndStops) {
    const std::vector<std::pair<juce::String, std::string>> cases = {
        {"QUJD", "ABC"},
        {"QUI=", "AB"},
        {"QQ==", "A"},
        {"QUJDQQ", "ABC"},
        {"QU\r\nJ D\tQQ==", "ABCA"},
        {"QUJD*QQ==", "ABC"},
        {"QQ==QUJD", "AABC"},
        {"", ""},
        {"Q", ""},
        {"+/+/", "\xfb\xff\xbf"},
        {juce::String::fromUTF8("QUJD\xc3\xa9QQ=="), "ABC"},
    };
    for (const auto& [text, expected] : cases) {
        // Starts out filled, to show that the old contents are replaced even when the result is
        // empty.
        juce::MemoryBlock out("junk", 4);
        oqhost::fromBase64(text, out);
        EXPECT_EQ(out.toString().toStdString(), expected) << text;
        EXPECT_EQ(out.getSize(), expected.size()) << text;
    }
}

// The state text may grow between the length query and the copy: asked
// again until it fits, never saved empty.
TEST(StateText, AsksAgainUntilTheTextFits) {
    std::string text = "{\"a\":1}";
    int calls = 0;
    // Stands in for the engine's text call: it returns the full length and copies only if the text
    // and its closing zero fit. The first call reports 7, the second finds the text grown to 17
    // and copies nothing, and the third succeeds.
    const auto growing = [&](char* dst, int capacity) {
        ++calls;
        if (calls == 2) text = "{\"a\":1,\"b\":22222}"; // grew after the length query
        const int length = static_cast<int>(text.size());
        if (dst != nullptr && length < capacity) std::memcpy(dst, text.c_str(), text.size() + 1);
        return length;
    };
    EXPECT_EQ(oqhost::engineStateText(growing), "{\"a\":1,\"b\":22222}");
    EXPECT_EQ(calls, 3);
    // A negative result is an error code and not a length, so it gives an empty text and no
    // further attempts.
    EXPECT_EQ(oqhost::engineStateText([](char*, int) { return -2; }), "");
}

// User samples travel in the chunk: restored into the engine and the host;
// one the engine refuses and one without text are skipped.
TEST_F(StateTest, UserSamplesRoundTrip) {
    PackageFixture f = richInstrument();
    f.set("manifest.json", "/samples", Json::parse(R"([{"id": "pad", "name": "Pad"}, {"id": "hit", "name": "Hit"}])"));
    // The "-" at the end of the JSON pointer appends to the list of nodes. The new sampler plays
    // the slot "pad", while "hit" is declared but used by no node.
    f.set("dsp/graph.json", "/voice/nodes/-",
          Json::parse(R"({"id": "smp", "type": "sampler@1", "params": {"slot": "pad", "root": 48}})"));
    ASSERT_EQ(host.loadPlugin(zipOf(f), false), "");
    const auto wav = oqtest::wavFile({1, 48000, 16, false}, std::vector<double>(4800, 0.25));
    {
        const juce::ScopedLock guard(host.lock);
        ASSERT_EQ(oq_load_sample(host.engine.get(), "pad", wav.data(), wav.size(), "kick.wav"), 0);
        // The sample goes to both places: the engine needs it to play, and the host keeps the
        // original file bytes, which are what the chunk carries.
        host.userSamples["pad"] = Host::UserSample{juce::MemoryBlock(wav.data(), wav.size()), "kick.wav"};
    }
    auto xml = xmlOf(save(a));
    auto* refused = xml->createNewChildElement("SAMPLE");
    refused->setAttribute("slot", "hit");
    refused->setAttribute("name", "junk.wav");
    // The text decodes without trouble, but its contents are no audio file, so it is the engine
    // that turns it down.
    refused->addTextElement(juce::Base64::toBase64("not audio", 9));
    // The tag is in lower case and the element has no text, so there is nothing to decode for it.
    auto* empty = xml->createNewChildElement("sample");
    empty->setAttribute("slot", "hit");

    InstrumentProcessor b;
    EXPECT_EQ(restore(b, chunkOf(*xml)), "");
    // Held to the end because the map is read directly. engineState() takes the same lock again,
    // which works because a JUCE critical section can be entered repeatedly by one thread.
    const juce::ScopedLock guard(b.host().lock);
    ASSERT_EQ(b.host().userSamples.size(), 1u);
    EXPECT_EQ(b.host().userSamples["pad"].fileName, "kick.wav");
    EXPECT_EQ(b.host().userSamples["pad"].bytes, juce::MemoryBlock(wav.data(), wav.size()));
    EXPECT_EQ(engineState(b.host()), engineState(host));
}
