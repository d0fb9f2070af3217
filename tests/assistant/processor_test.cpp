// The assistant processor driven directly: description, layouts,
// pass-through, the input peak, the play-head values, the track, the plug-in
// state and the session id.
#include "capture_rig.h"
#include "support/alloc_guard.h"
#include "support/track_layouts.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using oq::OrquiloProcessor;
using Set = juce::AudioChannelSet;

TEST(AssistantProcessor, Description) {
    OrquiloProcessor p;
    EXPECT_EQ(p.getName(), "Orquilo");
    EXPECT_FALSE(p.acceptsMidi());
    EXPECT_FALSE(p.producesMidi());
    EXPECT_FALSE(p.isMidiEffect());
    EXPECT_FALSE(p.hasEditor());
    EXPECT_EQ(p.getTailLengthSeconds(), 0.0);
    EXPECT_EQ(p.getNumPrograms(), 1);
    EXPECT_EQ(p.getProgramName(0), "Orquilo");
    auto* bypass = dynamic_cast<juce::AudioParameterBool*>(p.getBypassParameter());
    ASSERT_NE(bypass, nullptr);
    EXPECT_EQ(bypass->getParameterID(), "bypass");
    EXPECT_EQ(bypass->getName(100), "Bypass");
    EXPECT_FALSE(bypass->get());
    EXPECT_EQ(p.getTotalNumInputChannels(), 2);
    EXPECT_EQ(p.getTotalNumOutputChannels(), 2);
    EXPECT_EQ(p.instanceId().length(), 32);
    EXPECT_TRUE(p.instanceId().containsOnly("0123456789abcdef"));
    EXPECT_NE(OrquiloProcessor().instanceId(), p.instanceId());
}

TEST(AssistantProcessor, Layouts) {
    std::vector<oqtest::LayoutCase> cases = oqtest::trackLayoutCases();
    // What only a processor is asked: a disabled bus.
    cases.push_back({Set::disabled(), Set::stereo(), false});
    cases.push_back({Set::stereo(), Set::disabled(), false});
    OrquiloProcessor p;
    for (const oqtest::LayoutCase& c : cases) {
        SCOPED_TRACE(c.describe());
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add(c.in);
        layout.outputBuses.add(c.out);
        EXPECT_EQ(p.checkBusesLayoutSupported(layout), c.accepted);
    }
}

TEST(AssistantProcessor, PassesAudioThroughAndCopiesMonoToBothOutputs) {
    for (const bool mono : {false, true}) {
        SCOPED_TRACE(mono ? "mono in, stereo out" : "stereo");
        oqtest::CaptureRig rig({}, mono ? 1 : 2, 2);
        auto& p = rig.processor();
        juce::AudioBuffer<float> buffer(2, 256), original(2, 256);
        juce::Random random(7);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 256; ++i) buffer.setSample(c, i, random.nextFloat() * 2 - 1);
        original.makeCopyOf(buffer);
        juce::MidiBuffer midi;
        midi.addEvent(juce::MidiMessage::noteOn(1, 60, 0.5f), 3);
        for (const bool bypassed : {false, true}) {
            juce::AudioBuffer<float> b;
            b.makeCopyOf(buffer);
            {
                oqtest::RealtimeScope guard;
                bypassed ? p.processBlockBypassed(b, midi) : p.processBlock(b, midi);
            }
            EXPECT_TRUE(midi.isEmpty());
            for (int i = 0; i < 256; ++i) {
                ASSERT_EQ(b.getSample(0, i), original.getSample(0, i));
                ASSERT_EQ(b.getSample(1, i), original.getSample(mono ? 0 : 1, i));
            }
            midi.addEvent(juce::MidiMessage::noteOn(1, 60, 0.5f), 3);
        }
        EXPECT_GT(p.lastCallbackMs(), 0);
    }
}

TEST(AssistantProcessor, InputPeakOnlyRises) {
    oqtest::CaptureRig rig({});
    auto& p = rig.processor();
    juce::MidiBuffer midi;
    juce::AudioBuffer<float> b(2, 64);
    b.clear();
    b.setSample(1, 10, -0.3f);
    b.setSample(0, 20, 0.2f);
    p.processBlock(b, midi);
    EXPECT_FLOAT_EQ(p.inputPeak(), 0.3f);
    b.clear();
    b.setSample(0, 0, -0.5f);
    p.processBlock(b, midi);
    b.clear();
    b.setSample(0, 0, 0.1f);
    p.processBlock(b, midi);
    EXPECT_FLOAT_EQ(p.takeInputPeak(), 0.5f); // what the editor's tick does
    EXPECT_EQ(p.inputPeak(), 0.0f) << "taken";
    b.setSample(0, 0, 0.9f);
    p.processBlockBypassed(b, midi);
    EXPECT_EQ(p.inputPeak(), 0.0f) << "bypassed blocks leave the peak alone";
}

TEST(AssistantProcessor, PublishesThePlayHead) {
    oqtest::CaptureRig rig({});
    auto& p = rig.processor();
    auto& head = rig.playHead();
    juce::AudioPlayHead::PositionInfo info;
    info.setIsPlaying(true);
    info.setBpm(97.3);
    info.setTimeSignature(juce::AudioPlayHead::TimeSignature{0, 0});
    info.setPpqPosition(5.75);
    info.setPpqPositionOfLastBarStart(4.0);
    info.setBarCount(1);
    info.setTimeInSamples(96000); // no seconds: taken from samples at the project rate
    info.setIsLooping(true);
    info.setLoopPoints(juce::AudioPlayHead::LoopPoints{4.0, 12.0});
    info.setFrameRate(juce::AudioPlayHead::FrameRate().withBaseRate(30).withPullDown());
    head.info = info;
    juce::AudioBuffer<float> b(2, 32);
    b.clear();
    juce::MidiBuffer midi;
    p.processBlock(b, midi);

    auto c = p.context();
    EXPECT_EQ(c.host, "Your host");
    EXPECT_EQ(c.format, "Undefined");
    EXPECT_EQ(c.channels, 2);
    EXPECT_TRUE(c.playing);
    EXPECT_TRUE(c.tempoKnown);
    EXPECT_DOUBLE_EQ(c.tempo, 97.3);
    EXPECT_EQ(c.timeSignature, (oq::TimeSignature{0, 0}));
    EXPECT_TRUE(c.positionKnown && c.barStartKnown && c.barCountKnown && c.looping);
    EXPECT_EQ(c.barCount, 1);
    EXPECT_DOUBLE_EQ(c.seconds, 2.0);
    EXPECT_DOUBLE_EQ(c.loopEnd, 12.0);
    EXPECT_DOUBLE_EQ(c.frameRate, 30 / 1.001);
    EXPECT_FALSE(c.videoHost);
    EXPECT_EQ(c.toVar()["pos"].toString(), "2.2.4");
    EXPECT_EQ(juce::JSON::toString(c.toVar()["sig"], true), "[0, 0]");

    // A tempo of 0 is not a tempo: the flag drops and the last value stays.
    info.setBpm(0.0);
    info.setFrameRate({});
    head.info = info;
    p.processBlockBypassed(b, midi);
    c = p.context();
    EXPECT_FALSE(c.tempoKnown);
    EXPECT_DOUBLE_EQ(c.tempo, 97.3);
    EXPECT_EQ(c.frameRate, 0.0);

    // No position at all: nothing reported is current, bar values included.
    head.hasPosition = false;
    p.processBlock(b, midi);
    c = p.context();
    EXPECT_FALSE(c.playing || c.positionKnown || c.tempoKnown || c.barStartKnown || c.barCountKnown);
    EXPECT_DOUBLE_EQ(c.position, 5.75);

    p.setPlayHead(nullptr);
    head.hasPosition = true;
    p.processBlock(b, midi);
    EXPECT_FALSE(p.context().playing);
}

TEST(AssistantProcessor, TrackProperties) {
    OrquiloProcessor p;
    juce::AudioProcessor::TrackProperties t;
    t.name = "Lead";
    t.colour = juce::Colour(0x80a1b2c3); // alpha dropped
    p.updateTrackProperties(t);
    auto c = p.context();
    EXPECT_EQ(c.trackName, "Lead");
    EXPECT_EQ(c.trackColour, "#a1b2c3");
    // JUCE 7's "not given": an empty name and transparent black.
    p.updateTrackProperties({});
    c = p.context();
    EXPECT_EQ(c.trackName, "");
    EXPECT_EQ(c.trackColour, "");
    t.name = "";
    t.colour = juce::Colours::black;
    p.updateTrackProperties(t);
    EXPECT_EQ(p.context().trackColour, "#000000");
}

std::string saved(OrquiloProcessor& p) {
    juce::MemoryBlock block;
    p.getStateInformation(block);
    return block.toString().toStdString();
}

void restore(OrquiloProcessor& p, const std::string& bytes) {
    p.setStateInformation(bytes.data(), static_cast<int>(bytes.size()));
}

TEST(AssistantProcessor, StateRoundTrips) {
    const std::string session = R"({"schema":1,"ui":{"localSessionId":"abc","tabs":[1,2.5,"x"],"deep":{"a":null}}})";
    OrquiloProcessor p;
    EXPECT_EQ(saved(p), R"({"schema":1,"ui":null})");
    restore(p, session);
    EXPECT_EQ(saved(p), session) << "a saved state reads back byte for byte";
    OrquiloProcessor q;
    restore(q, saved(p));
    EXPECT_EQ(saved(q), session);
    // Blanks in a stored text (older projects) read the same.
    restore(q, R"({"schema": 1, "ui": {"localSessionId": "abc", "tabs": [1, 2.5, "x"], "deep": {"a": null}}})");
    EXPECT_EQ(saved(q), session);

    std::string deep;
    for (int i = 0; i < 300; ++i) deep += "[";
    for (int i = 0; i < 300; ++i) deep += "]";
    struct Case {
        const char* name;
        std::string bytes;
        std::string after;
    };
    const Case unchanged[] = {
        {"an array", "[1, 2]", session},
        {"not JSON", "{not json", session},
        {"a zero first byte", std::string("\0{\"ui\": 1}", 10), session},
        {"nesting deeper than 256", "{\"schema\": 1, \"ui\": " + deep + "}", session},
        {"empty", "", session},
        {"only schema", R"({"schema": 1})", R"({"schema":1,"ui":null})"},
        {"any schema", R"({"schema": "what", "ui": 5})", R"({"schema":1,"ui":5})"},
    };
    for (const auto& c : unchanged) {
        SCOPED_TRACE(c.name);
        restore(p, session);
        restore(p, c.bytes);
        EXPECT_EQ(saved(p), c.after);
    }
    restore(p, session);
    p.setStateInformation(nullptr, 10);
    EXPECT_EQ(saved(p), session);

    // Too large to keep: only the schema is saved, and restoring that leaves no UI state.
    const std::string big = R"({"schema":1,"ui":{"blob":")" + std::string(70000, 'x') + "\"}}";
    restore(p, big);
    EXPECT_EQ(saved(p), R"({"schema":1})");
    // 65536 bytes exactly are still kept.
    const std::string head = R"({"schema":1,"ui":")";
    const std::string edge = head + std::string(65536 - head.size() - 2, 'y') + "\"}";
    ASSERT_EQ(edge.size(), 65536u);
    restore(p, edge);
    EXPECT_EQ(saved(p), edge);
}

// A project saved bypassed reopens bypassed; the key is written only when
// on, so an active plug-in's state keeps its bytes.
TEST(AssistantProcessor, BypassSurvivesTheState) {
    OrquiloProcessor p;
    auto* bypass = p.getBypassParameter();
    ASSERT_NE(bypass, nullptr);
    restore(p, R"({"schema": 1, "ui": {"localSessionId": "abc"}})");
    bypass->setValueNotifyingHost(1.0f);
    EXPECT_EQ(saved(p), R"({"schema":1,"ui":{"localSessionId":"abc"},"bypass":true})");

    OrquiloProcessor q;
    restore(q, saved(p));
    EXPECT_GE(q.getBypassParameter()->getValue(), 0.5f);
    EXPECT_EQ(saved(q), saved(p));
    // Any state without it reopens active, whatever the instance was.
    for (const std::string other : {R"({"schema": 1, "ui": null})", R"({"schema": 1, "bypass": "yes"})",
                                    R"({"schema": 1, "bypass": 1})", R"({"schema": 1, "bypass": false})"}) {
        q.getBypassParameter()->setValueNotifyingHost(1.0f);
        restore(q, other);
        EXPECT_LT(q.getBypassParameter()->getValue(), 0.5f) << other;
    }
    // The page's limit is its own: a page state of the largest size kept
    // is saved whole beside the bypass; too large a one leaves the bypass
    // with the schema.
    const std::string head = R"({"schema":1,"ui":")";
    const std::string edge = head + std::string(65536 - head.size() - 2, 'y') + "\"}";
    restore(p, edge);
    p.getBypassParameter()->setValueNotifyingHost(1.0f);
    EXPECT_EQ(saved(p), edge.substr(0, edge.size() - 1) + R"(,"bypass":true})");
    restore(p, R"({"schema": 1, "ui": {"blob": ")" + std::string(70000, 'x') + "\"}, \"bypass\": true}");
    EXPECT_EQ(saved(p), R"({"schema":1,"bypass":true})");
}

// Text the page saves comes back exactly: a bell character (JUCE's writer
// would store "\a", which is not JSON) and a character beyond the basic plane
// (JUCE's reader would split its two escaped halves).
TEST(AssistantProcessor, StateKeepsEveryCharacter) {
    const juce::String text = juce::String::fromUTF8("ring \x07 caf\xc3\xa9 \xf0\x9f\x8e\xb9 <b>");
    OrquiloProcessor p;
    ASSERT_EQ(p.keepUiState(juce::var(text)), OrquiloProcessor::UiStateChange::stored);
    const std::string bytes = saved(p);
    EXPECT_EQ(bytes.find("\\a"), std::string::npos) << bytes;
    EXPECT_NE(bytes.find("\\ud83c\\udfb9"), std::string::npos) << bytes;
    OrquiloProcessor q;
    restore(q, bytes);
    EXPECT_EQ(q.uiState().toString(), text);
}

TEST(AssistantProcessor, SessionIdIsOneSafeFolderName) {
    OrquiloProcessor p;
    EXPECT_EQ(p.sessionId(), p.instanceId());
    struct Case {
        juce::var id;
        bool kept;
    };
    const Case cases[] = {
        {"abc", true},
        {"2024-05-01 take two", true},
        {"..", false},
        {".", false},
        {"", false},
        {"~", false},
        {"~root", false},
        {"a/b", false},
        {"a\\b", false},
        {"/etc", false},
        {juce::String(std::string(300, 'a')), false},
        {juce::String(std::string(255, 'a')), true},
        {juce::String::fromUTF8("caf\xc3\xa9"), true},
        {42, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id.toString().substring(0, 40).toStdString());
        auto* o = new juce::DynamicObject();
        o->setProperty("localSessionId", c.id);
        p.keepUiState(juce::var(o));
        EXPECT_EQ(p.sessionId(), c.kept ? c.id.toString() : p.instanceId());
    }
    // A NUL inside the text ends it as JUCE reads it; a path from it stays one name.
    restore(p, std::string("{\"ui\": {\"localSessionId\": \"a\\u0000/../b\"}}"));
    EXPECT_FALSE(p.sessionId().containsChar('/'));
}

} // namespace

namespace {

// The processor mixes the preview into its output only in a real-time,
// unbypassed block (and while the fallback is off: PreviewFallback's tests,
// with a fake sound card); always inside the guard.
TEST(AssistantProcessor, MixesPreviewsOnlyWhereItShould) {
    oqtest::CaptureRig rig({});
    auto& p = rig.processor();
    p.prepareToPlay(48000.0, 256);
    auto audio = std::make_shared<juce::AudioBuffer<float>>(1, 48000);
    juce::FloatVectorOperations::fill(audio->getWritePointer(0), 0.25f, 48000);
    ASSERT_TRUE(p.previewEngine().play(p.previewEngine().makeVoice(
        oq::PreviewSource{"id", audio, std::nullopt, oq::AssetShape::oneShot, true}, false, 0, false)));
    juce::MidiBuffer midi;
    juce::AudioBuffer<float> b(2, 256);
    const auto blockOut = [&](auto&& process) {
        b.clear();
        {
            oqtest::RealtimeScope scope("processor with preview");
            process();
        }
        return b.getSample(1, 255);
    };
    for (int i = 0; i < 3; ++i) blockOut([&] { p.processBlock(b, midi); }); // past the fade-in
    EXPECT_FLOAT_EQ(blockOut([&] { p.processBlock(b, midi); }), 0.25f);
    EXPECT_EQ(blockOut([&] { p.processBlockBypassed(b, midi); }), 0.0f);
    p.setNonRealtime(true);
    EXPECT_EQ(blockOut([&] { p.processBlock(b, midi); }), 0.0f);
    p.setNonRealtime(false);
    EXPECT_FLOAT_EQ(blockOut([&] { p.processBlock(b, midi); }), 0.25f);
}

} // namespace
