// The host object driven through the instrument processor, without a DAW:
// load errors, library copies, the view and skin, slot bindings and services,
// faceplate values, presets and an engine that refuses a load.
#include <gtest/gtest.h>

#include <unistd.h>

#include "host/core/slot_parameter.h"
#include "host_fixture.h"
#include "support/zip_builder.h"

using oqhost::Host;
using oqhost::InstrumentProcessor;
using namespace oqhosttest;

namespace {

struct HostTest : ::testing::Test {
    LibraryScope library;
    InstrumentProcessor processor;
    Host& host = processor.host();

    juce::String lastError() {
        const juce::ScopedLock guard(host.lock);
        return host.lastError;
    }
};

} // namespace

// Each failure answers its sentence, keeps it as the last error (except an
// unreadable file) and leaves the loaded package as it was.
TEST_F(HostTest, LoadErrorsLeaveThePackageInPlace) {
    ASSERT_EQ(host.loadPlugin(zipOf(richInstrument()), false), "");
    ASSERT_TRUE(host.loaded.load());

    const juce::File missing = library.temp() / "nowhere.oq";
    EXPECT_EQ(host.loadPluginFile(missing), "Could not read " + missing.getFullPathName());
    EXPECT_EQ(lastError(), "");

    // One byte over the limit, as a sparse file: refused before any read.
    const juce::File huge = library.temp() / "huge.oq";
    huge.create();
    ASSERT_EQ(::truncate(huge.getFullPathName().toRawUTF8(), 64 * 1024 * 1024 + 1), 0);
    EXPECT_EQ(host.loadPluginFile(huge), "Not a .oq file: file too large");
    EXPECT_EQ(lastError(), "Not a .oq file: file too large");

    struct Case {
        const char* label;
        juce::MemoryBlock bytes;
        juce::String expected; // a prefix when it ends in ": "
    };
    // An entry that cannot be extracted, its name not UTF-8: the sentence
    // quotes the name with U+FFFD for what is not text.
    auto damaged = oqtest::ZipEntry::stored("samples/\xff\xc0\xbc.wav", "data");
    damaged.recordedCrc = 1;
    const auto damagedZip = oqtest::ZipBuilder().add(damaged).build();
    const std::vector<Case> cases = {
        {"not a zip", blockOf(oqtest::bytesOf("hello, not a zip archive at all")), "Not a .oq file: not a zip archive"},
        {"a damaged entry named in bytes that are not text", blockOf(damagedZip),
         juce::String::fromUTF8("Not a .oq file: cannot extract samples/\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd.wav")},
        {"no manifest", zipOf(richInstrument().removeEntry("manifest.json")), "This .oq could not be loaded: "},
        {"effect in the instrument", zipOf(PackageFixture::effect()), "This is an effect. Load it in Orquilo FX."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const juce::String error = host.loadPlugin(c.bytes, false);
        if (c.expected.endsWith(": ")) {
            EXPECT_TRUE(error.startsWith(c.expected)) << error;
            EXPECT_GT(error.length(), c.expected.length()) << "the engine's text follows";
        } else {
            EXPECT_EQ(error, c.expected);
        }
        EXPECT_EQ(lastError(), error);
        EXPECT_EQ(host.view().id, "oqp_initsaw01");
        EXPECT_EQ(host.slots.binding(1), 0);
    }

    // A successful load empties the last error.
    EXPECT_EQ(host.loadPlugin(zipOf(richInstrument()), false), "");
    EXPECT_EQ(lastError(), "");
}

// Copied once from outside the library, never over an existing file, never
// from inside "Plugins".
TEST_F(HostTest, LibraryCopyRules) {
    const juce::File target = library.plugins().getChildFile("oqp_initsaw01-1.0.0.oq");
    const juce::File outside = writeFile(library.temp() / "desktop/saw.oq", zipOf(richInstrument()));
    ASSERT_EQ(host.loadPluginFile(outside), "");
    ASSERT_TRUE(target.existsAsFile());
    juce::MemoryBlock copied;
    target.loadFileAsData(copied);
    EXPECT_EQ(copied, zipOf(richInstrument()));

    // Another build of the same id and version from outside: the library file stays.
    const juce::File other =
        writeFile(library.temp() / "desktop/other.oq", zipOf(richInstrument().set("manifest.json", "/name", "Other")));
    ASSERT_EQ(host.loadPluginFile(other), "");
    EXPECT_EQ(host.view().name, "Other");
    juce::MemoryBlock after;
    target.loadFileAsData(after);
    EXPECT_EQ(after, copied);

    // From a sub-folder of Plugins: nothing is written.
    target.deleteFile();
    const juce::File inside = writeFile(library.plugins().getChildFile("mine/saw.oq"), zipOf(richInstrument()));
    ASSERT_EQ(host.loadPluginFile(inside), "");
    EXPECT_FALSE(target.exists());
    EXPECT_EQ(library.plugins().findChildFiles(juce::File::findFiles, false, "*").size(), 0);
}

TEST_F(HostTest, ViewDescribesThePackageAndItsFaceplate) {
    PackageFixture f = richInstrument();
    f.setBytes("ui/skin.json", std::string(R"({"css": "missing.css", "base": "dark"})"));
    f.setBytes("ui/img/Knob.PNG", std::string("\x89PNG", 4));
    f.setBytes("ui/font.woff2", std::string("wOF2"));
    f.setBytes("ui/readme.txt", std::string("text"));
    f.setBytes("ui/layout.json", std::string("42"));
    ASSERT_EQ(host.loadPlugin(zipOf(f), false), "");

    const oqhost::PluginView v = host.view();
    EXPECT_EQ(v.id, "oqp_initsaw01");
    EXPECT_EQ(v.name, "Init Saw");
    EXPECT_EQ(v.version, "1.0.0");
    EXPECT_TRUE(v.hash.startsWith("sha256:"));
    EXPECT_EQ(v.hash.length(), 71);
    EXPECT_TRUE(v.instrument);
    EXPECT_EQ(v.presets, juce::StringArray({"Init", "Bright"}));
    ASSERT_EQ(v.params.size(), 4u);
    EXPECT_EQ(v.params[1].id, "wave");
    EXPECT_EQ(v.params[1].slot, 3);
    EXPECT_EQ(v.params[1].kind, oqhost::ParamKind::choice);
    EXPECT_EQ(v.params[1].options, juce::StringArray({"Saw", "Square"}));
    EXPECT_EQ(v.manifest.getProperty("id", {}).toString(), "oqp_initsaw01");

    EXPECT_EQ(v.skin.getProperty("json", {}).getProperty("base", {}).toString(), "dark");
    EXPECT_FALSE(v.skin.hasProperty("css"));
    const juce::var assets = v.skin.getProperty("assets", {});
    ASSERT_TRUE(assets.isObject());
    EXPECT_EQ(assets.getProperty("img/Knob.PNG", {}).toString(), "data:image/png;base64,iVBORw==");
    EXPECT_EQ(assets.getProperty("font.woff2", {}).toString(), "data:font/woff2;base64,d09GMg==");
    EXPECT_EQ(assets.getDynamicObject()->getProperties().size(), 2);
    EXPECT_TRUE(v.layout.isVoid());

    // A css that exists is embedded as text; a layout object is kept; a skin
    // that is no object gives no skin at all.
    f.setBytes("ui/skin.json", std::string(R"({"css": "look.css"})"));
    f.setBytes("ui/look.css", std::string(".knob { color: red }"));
    f.setBytes("ui/layout.json", std::string(R"({"rows": []})"));
    ASSERT_EQ(host.loadPlugin(zipOf(f), false), "");
    EXPECT_EQ(host.view().skin.getProperty("css", {}).toString(), ".knob { color: red }");
    EXPECT_TRUE(host.view().layout.isObject());
    f.setBytes("ui/skin.json", std::string("\"text\""));
    ASSERT_EQ(host.loadPlugin(zipOf(f), false), "");
    EXPECT_TRUE(host.view().skin.isVoid());
}

// Slots 1 and 3 bound, 2 unbound; names, steps and values follow the binding.
TEST_F(HostTest, SlotsBindToTheManifestSlots) {
    const auto params = [&](int index) { return host.slots.parameter(index + 1); };
    EXPECT_EQ(params(4)->getName(100), "P5");
    EXPECT_EQ(params(4)->getParameterID(), "s05");

    ASSERT_EQ(host.loadPlugin(zipOf(richInstrument()), false), "");
    EXPECT_EQ(host.slots.binding(1), 0);
    EXPECT_EQ(host.slots.binding(2), -1);
    EXPECT_EQ(host.slots.binding(3), 1);
    EXPECT_EQ(params(0)->getName(100), "Cutoff");
    EXPECT_EQ(params(0)->getName(3), "Cut");
    EXPECT_EQ(params(1)->getName(100), "P2");
    EXPECT_EQ(params(2)->getName(100), "Wave");
    EXPECT_EQ(slotValue(host, 2), 0.0f);
    // Each bound slot shows the engine's value (cutoff 2000 Hz on a log range).
    EXPECT_NEAR(slotValue(host, 1), std::log(2000.0 / 20.0) / std::log(1000.0), 1e-6);
    EXPECT_EQ(processor.getParameters()[64]->getName(100), "Bypass");
    EXPECT_EQ(processor.getParameters().size(), 65);
}

TEST_F(HostTest, SlotServices) {
    auto* p5 = host.slots.parameter(5);
    // No package: plain numbers, continuous.
    EXPECT_EQ(p5->getText(0.25f, 100), "0.250");
    EXPECT_FLOAT_EQ(p5->getValueForText("0.7"), 0.7f);
    EXPECT_FLOAT_EQ(p5->getValueForText("2"), 2.0f);
    EXPECT_EQ(p5->getNumSteps(), oqhost::kContinuousSteps);
    EXPECT_FALSE(p5->isDiscrete());

    ASSERT_EQ(host.loadPlugin(zipOf(richInstrument()), false), "");
    oq_engine* engine = host.engine.get();
    auto* cutoff = host.slots.parameter(1);
    auto* wave = host.slots.parameter(3);
    auto* boost = host.slots.parameter(5);
    auto* steps = host.slots.parameter(6);

    EXPECT_FLOAT_EQ(wave->getValueForText("  square "), static_cast<float>(oq_param_to_normalized(engine, 1, 1)));
    EXPECT_FLOAT_EQ(wave->getValueForText("1"), static_cast<float>(oq_param_to_normalized(engine, 1, 1.0)));
    EXPECT_EQ(wave->getNumSteps(), 2);
    EXPECT_TRUE(wave->isDiscrete());
    EXPECT_EQ(wave->getText(1.0f, 100), "Square");

    EXPECT_FLOAT_EQ(cutoff->getValueForText("1.5 kHz"), cutoff->getValueForText("1500"));
    EXPECT_FLOAT_EQ(cutoff->getValueForText("1500"), static_cast<float>(oq_param_to_normalized(engine, 0, 1500.0)));
    char expected[64] = {};
    oq_param_format(engine, 0, expected, 64, oq_param_from_normalized(engine, 0, 0.5));
    EXPECT_EQ(cutoff->getText(0.5f, 100), juce::String(expected));
    EXPECT_FALSE(cutoff->isDiscrete());

    EXPECT_EQ(steps->getNumSteps(), 8);
    EXPECT_EQ(boost->getNumSteps(), 2);
    EXPECT_TRUE(boost->isBoolean());
    EXPECT_FALSE(steps->isBoolean());
    // Slot 2 is unbound: the fallbacks again.
    EXPECT_EQ(host.slots.parameter(2)->getText(0.25f, 100), "0.250");
    EXPECT_EQ(host.slots.parameter(2)->getNumSteps(), oqhost::kContinuousSteps);
}

// A maximum length cuts names and texts; 0 or less asks for all of it, as
// the framework's own parameter attachments call them.
TEST_F(HostTest, SlotTextLengths) {
    ASSERT_EQ(host.loadPlugin(zipOf(richInstrument()), false), "");
    const oqhost::SlotParameter& cutoff = *host.slots.parameter(1);
    const oqhost::SlotParameter& unbound = *host.slots.parameter(2);
    const juce::String full = cutoff.getText(0.5f, 100);
    ASSERT_GT(full.length(), 3);
    struct Case {
        int maximum;
        juce::String name, text, unboundName;
    };
    const Case cases[] = {
        {100, "Cutoff", full, "P2"},         {3, "Cut", full.substring(0, 3), "P2"},
        {1, "C", full.substring(0, 1), "P"}, {0, "Cutoff", full, "P2"},
        {-1, "Cutoff", full, "P2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.maximum);
        EXPECT_EQ(cutoff.getName(c.maximum), c.name);
        EXPECT_EQ(cutoff.getText(0.5f, c.maximum), c.text);
        EXPECT_EQ(unbound.getName(c.maximum), c.unboundName);
    }
    EXPECT_EQ(unbound.getText(0.25f, 0), "0.250");
}

// The DAW's column of the value-text table that the page's tests run too:
// each case becomes a parameter of one package, and its slot parameter shows
// the engine's text of the case's value.
TEST_F(HostTest, ValueTextsTheDawShows) {
    const Json table = Json::parse(juce::File(OQ_VALUE_TEXTS).loadFileAsString().toStdString());
    ASSERT_FALSE(table.at("cases").empty());
    PackageFixture f = PackageFixture::instrument();
    constexpr int kFirstSlot = 10;
    int slot = kFirstSlot;
    for (const Json& c : table.at("cases")) {
        Json p = c.at("param");
        p["id"] = "case" + std::to_string(slot);
        p["name"] = "Case " + std::to_string(slot);
        p["slot"] = slot++;
        const std::string type = p.at("type");
        p["default"] = type == "bool" ? Json(false) : type == "enum" ? p.at("options").at(0).at("value") : p.at("min");
        // Each case drives a gain node of its own that nothing listens to,
        // so the package stays valid whatever the case's kind and range.
        const std::string node = p.at("id").get<std::string>() + "gain";
        Json map = {{"curve", "linear"}, {"from", {p.value("min", 0), p.value("max", 1)}}, {"to", {0, 0}}};
        if (type == "bool") map = {{"curve", "enum"}, {"table", {{"false", 0}, {"true", 0}}}};
        if (type == "enum") {
            map = {{"curve", "enum"}, {"table", Json::object()}};
            for (const Json& option : p.at("options")) map["table"][option.at("value").get<std::string>()] = 0;
        }
        f.set("dsp/graph.json", "/voice/nodes/-", Json{{"id", node}, {"type", "gain@1"}});
        f.set("dsp/graph.json", "/bindings/-",
              Json{{"param", p.at("id")}, {"to", Json::array({Json{{"target", node + ".gain"}, {"map", map}}})}});
        f.set("manifest.json", "/parameters/-", p);
    }
    ASSERT_EQ(host.loadPlugin(zipOf(f), false), "");

    slot = kFirstSlot;
    for (const Json& c : table.at("cases")) {
        SCOPED_TRACE(c.dump());
        const int index = host.slots.binding(slot);
        ASSERT_GE(index, 0);
        double real = 0.0;
        if (c.at("value").is_boolean()) {
            real = c.at("value").get<bool>() ? 1.0 : 0.0;
        } else if (c.at("value").is_string()) {
            const Json& options = c.at("param").at("options");
            for (std::size_t o = 0; o < options.size(); ++o)
                if (options[o].at("value") == c.at("value")) real = static_cast<double>(o);
        } else {
            real = c.at("value").get<double>();
        }
        const auto normalised = static_cast<float>(oq_param_to_normalized(host.engine.get(), index, real));
        EXPECT_EQ(host.slots.parameter(slot++)->getText(normalised, 0), juce::String(c.at("daw").get<std::string>()));
    }
}

TEST_F(HostTest, FaceplateValuesByKind) {
    ASSERT_EQ(host.loadPlugin(zipOf(richInstrument()), false), "");
    oq_engine* engine = host.engine.get();
    host.slots.parameter(1)->setValueNotifyingHost(static_cast<float>(oq_param_to_normalized(engine, 0, 440.0)));
    host.slots.parameter(3)->setValueNotifyingHost(1.0f);
    host.slots.parameter(5)->setValueNotifyingHost(1.0f);
    host.slots.parameter(6)->setValueNotifyingHost(static_cast<float>(oq_param_to_normalized(engine, 3, 5.0)));

    const juce::var values = host.faceplateValues();
    EXPECT_NEAR(static_cast<double>(values.getProperty("cutoff", {})), 440.0, 0.01);
    EXPECT_TRUE(values.getProperty("cutoff", {}).isDouble());
    EXPECT_EQ(values.getProperty("wave", {}).toString(), "square"); // the value text, not the label
    EXPECT_TRUE(values.getProperty("boost", {}).isBool());
    EXPECT_TRUE(static_cast<bool>(values.getProperty("boost", {})));
    EXPECT_TRUE(values.getProperty("steps", {}).isInt());
    EXPECT_EQ(static_cast<int>(values.getProperty("steps", {})), 5);

    // A parameter whose slot has no parameter is left out: a host whose
    // processor registered slots 1 to 5 only.
    Host partial(processor, true);
    std::vector<std::unique_ptr<oqhost::SlotParameter>> registered;
    for (int slot = 1; slot <= 5; ++slot) {
        registered.push_back(std::make_unique<oqhost::SlotParameter>(partial.slots, slot));
        partial.slots.attach(*registered.back());
    }
    ASSERT_EQ(partial.loadPlugin(zipOf(richInstrument()), false), "");
    EXPECT_TRUE(partial.faceplateValues().hasProperty("boost"));
    EXPECT_FALSE(partial.faceplateValues().hasProperty("steps"));
}

TEST_F(HostTest, SelectPresetBounds) {
    ASSERT_EQ(host.loadPlugin(zipOf(richInstrument()), false), "");
    const auto presetId = [&] {
        const juce::ScopedLock guard(host.lock);
        return host.presetId;
    };
    EXPECT_EQ(presetId(), "");
    host.selectPreset(1);
    EXPECT_EQ(presetId(), "bright");
    EXPECT_EQ(host.pendingPreset.load(), 1);
    for (const int outside : {-1, 2, 99}) {
        host.selectPreset(outside);
        EXPECT_EQ(presetId(), "bright") << outside;
    }
    // The preset id survives a load.
    ASSERT_EQ(host.loadPlugin(zipOf(richInstrument()), false), "");
    EXPECT_EQ(presetId(), "bright");
}

// The live engine refuses (its command ring is full: no audio thread takes
// the programs): the answer is its text, and the view, bindings and package
// bytes still describe the previous package.
TEST_F(HostTest, EngineBusyRefusalChangesNothing) {
    const juce::MemoryBlock first = zipOf(richInstrument());
    ASSERT_EQ(host.loadPlugin(first, false), "");
    for (int i = 0; i < 600 && oq_prepare(host.engine.get(), 256, 48000.0) == 0; ++i) {
    }

    PackageFixture other = richInstrument();
    other.set("manifest.json", "/id", "oqp_otherone1");
    other.set("manifest.json", "/parameters/0/slot", 9);
    int changes = 0;
    host.onPluginChanged = [&] { ++changes; };
    EXPECT_EQ(host.loadPlugin(zipOf(other), false), "engine busy: the audio thread is not consuming loads");
    EXPECT_EQ(host.view().id, "oqp_initsaw01");
    EXPECT_EQ(host.slots.binding(1), 0);
    EXPECT_EQ(host.slots.binding(9), -1);
    EXPECT_EQ(changes, 0);
    const juce::ScopedLock guard(host.lock);
    EXPECT_EQ(host.packageBytes, first);
    EXPECT_EQ(host.lastError, "engine busy: the audio thread is not consuming loads");
}

// Loads announce themselves; the loaded flag stays set after a failure.
TEST_F(HostTest, LoadedFlagAndChangeCallback) {
    int changes = 0;
    host.onPluginChanged = [&] { ++changes; };
    EXPECT_FALSE(host.loaded.load());
    ASSERT_EQ(host.loadPlugin(zipOf(richInstrument()), false), "");
    EXPECT_EQ(changes, 1);
    ASSERT_NE(host.loadPlugin(zipOf(PackageFixture::effect()), false), "");
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(host.loaded.load());

    // The same id keeps the user samples; another id clears them.
    {
        const juce::ScopedLock guard(host.lock);
        host.userSamples["pad"] = Host::UserSample{juce::MemoryBlock("x", 1), "x.wav"};
    }
    ASSERT_EQ(host.loadPlugin(zipOf(richInstrument()), false), "");
    EXPECT_EQ(host.userSamples.size(), 1u);
    ASSERT_EQ(host.loadPlugin(zipOf(richInstrument().set("manifest.json", "/id", "oqp_otherone1")), false), "");
    EXPECT_TRUE(host.userSamples.empty());

    const juce::var status = host.beaconStatus();
    EXPECT_EQ(status.getProperty("pluginId", {}).toString(), "oqp_otherone1");
    EXPECT_EQ(status.getProperty("pluginName", {}).toString(), "Init Saw");
}

// Without a message manager (this binary has none) a host has no slot
// beacon, and the DAW's track name and colour are ignored. With one, they
// reach the beacon's file (oq_host_slot_tests, on a message thread).
TEST_F(HostTest, TrackPropertiesWithoutABeacon) {
    ASSERT_EQ(juce::MessageManager::getInstanceWithoutCreating(), nullptr);
    EXPECT_EQ(host.beacon, nullptr);
    juce::AudioProcessor::TrackProperties track;
    track.name = "Lead";
    track.colour = juce::Colour(0xff123456);
    processor.updateTrackProperties(track);
    processor.updateTrackProperties({});
    EXPECT_EQ(host.beacon, nullptr);
}
