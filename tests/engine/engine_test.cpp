// The engine end to end: loads, hand-over, timing, crossfade, output stage,
// queues and rings. Every audio-thread call runs inside the real-time guard.
#include "runtime/engine.h"

#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "package/sample_decoder.h"
#include "support/alloc_guard.h"
#include "support/audio_fixtures.h"
#include "support/engine_harness.h"

namespace {

using oqtest::AudioDriver;
using oqtest::Block;
using oqtest::effectWithMix;
using oqtest::sineInstrument;

constexpr double kRate = 48000.0;

int load(oq::Engine& e, const oqtest::PackageFixture& f) {
    return e.load(f.package());
}

void sendMidi(oq::Engine& e, int a, int b, int c, int offset) {
    const std::uint8_t m[3] = {static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(b),
                               static_cast<std::uint8_t>(c)};
    e.midi(m, 3, offset);
}

// A reference output stage fed with what the engine should mix.
std::vector<float> throughStage(const std::vector<double>& x) {
    oq::OutputStage s;
    s.prepare(kRate);
    std::vector<float> out(x.size());
    float r = 0;
    for (std::size_t i = 0; i < x.size(); ++i) s.process(x[i], x[i], out[i], r);
    return out;
}

TEST(Engine, EmptyEngineOutputsSilenceAndAcceptsEvents) {
    oq::Engine e(64, kRate);
    AudioDriver audio(e);
    const Block b = audio.runConstant(100, 0.5f, [](oq::Engine& en) {
        en.setParam(3, 0, 0.25);
        sendMidi(en, 0x90, 60, 100, 10);
        en.loadPreset(0, 0);
    });
    for (float v : b.L) ASSERT_EQ(v, 0.0f);
    EXPECT_EQ(e.paramValue(3), 0.25); // stored even with nothing loaded
    EXPECT_EQ(e.samplesProcessed(), 100);
}

TEST(Engine, FirstInstallPlaysAtOnceAndSecondCrossfadesOver480Samples) {
    oq::Engine e(64, kRate);
    AudioDriver audio(e);
    ASSERT_EQ(load(e, effectWithMix(1.0)), 0);
    const Block first = audio.runConstant(64, 0.5f);
    EXPECT_EQ(e.fadingProgram(), nullptr);
    EXPECT_TRUE(e.crossfade().done());
    ASSERT_NE(e.currentProgram(), nullptr);

    ASSERT_EQ(load(e, effectWithMix(0.0)), 0); // the new program is silent
    const Block second = audio.runConstant(512, 0.5f);
    EXPECT_EQ(e.fadingProgram(), nullptr);
    EXPECT_EQ(e.pendingRetired(), 1u); // the old program came back

    // What should have been mixed: the pass-through, then a linear fade of
    // the old program's 0.5 over 480 samples against the new one's 0.
    std::vector<double> x(64, 0.5);
    for (int k = 0; k < 512; ++k) {
        const double w = std::min(1.0, (k + 1) / 480.0);
        x.push_back(0.0 * w + 0.5 * (1.0 - w));
    }
    const std::vector<float> expected = throughStage(x);
    for (int k = 0; k < 64; ++k) ASSERT_EQ(first.L[static_cast<std::size_t>(k)], expected[static_cast<std::size_t>(k)]);
    for (int k = 0; k < 512; ++k) {
        ASSERT_EQ(second.L[static_cast<std::size_t>(k)], expected[static_cast<std::size_t>(64 + k)]) << k;
    }
    e.collect();
    EXPECT_EQ(e.pendingRetired(), 0u);
}

TEST(Engine, ThirdLoadBeforeTheSecondPlaysReplacesItWithoutAFade) {
    oq::Engine e(64, kRate);
    AudioDriver audio(e);
    ASSERT_EQ(load(e, effectWithMix(1.0)), 0);
    audio.runConstant(32, 0.5f);
    const oq::Program* first = e.currentProgram();
    ASSERT_EQ(load(e, effectWithMix(0.5)), 0);
    ASSERT_EQ(load(e, effectWithMix(0.0)), 0);
    EXPECT_EQ(e.pendingCommands(), 2u);
    audio.runConstant(32, 0.5f);
    ASSERT_NE(e.currentProgram(), nullptr);
    EXPECT_EQ(e.currentProgram()->generation(), 3); // the second never reached the audio thread
    EXPECT_EQ(e.fadingProgram(), first);
    EXPECT_EQ(e.pendingRetired(), 0u);
}

TEST(Engine, InstallsQueuedWhileStoppedKeepOneProgram) {
    oq::Engine e(64, kRate);
    AudioDriver audio(e);
    for (int i = 0; i < 40; ++i) ASSERT_EQ(load(e, effectWithMix(i % 2)), 0) << i;
    EXPECT_EQ(e.pendingCommands(), 40u);
    audio.runConstant(32, 0.5f);
    ASSERT_NE(e.currentProgram(), nullptr);
    EXPECT_EQ(e.currentProgram()->generation(), 40);
    EXPECT_EQ(e.fadingProgram(), nullptr); // the first install: no fade, nothing retired
    EXPECT_EQ(e.pendingRetired(), 0u);
}

TEST(Engine, NoteAtOffsetFiveSoundsAtSampleFive) {
    oq::Engine e(64, kRate);
    AudioDriver audio(e);
    ASSERT_EQ(load(e, sineInstrument()), 0);
    audio.run(64);
    const Block b = audio.run(64, [](oq::Engine& en) { sendMidi(en, 0x90, 69, 127, 5); });
    for (int i = 0; i < 5; ++i) EXPECT_EQ(b.L[static_cast<std::size_t>(i)], 0.0f) << i;
    bool sounding = false;
    for (int i = 5; i < 9; ++i) sounding = sounding || b.L[static_cast<std::size_t>(i)] != 0.0f;
    EXPECT_TRUE(sounding);
    const oq::VoicePool& pool = e.currentProgram()->voicePool();
    EXPECT_EQ(pool.voices()[0].state, oq::Voice::Held);
    EXPECT_EQ(pool.voices()[0].noteId, 1u);
}

TEST(Engine, ParameterAtOffsetFiveAppliesAtTheNextTickStart) {
    // Two engines, one of which gets a parameter change at offset 5: they
    // agree until the ramp starts at sample 32 (whose first value is still
    // the old one) and differ from sample 33 on.
    oq::Engine a(64, kRate);
    oq::Engine b(64, kRate);
    AudioDriver da(a), db(b);
    ASSERT_EQ(load(a, effectWithMix(1.0)), 0);
    ASSERT_EQ(load(b, effectWithMix(1.0)), 0);
    da.runConstant(64, 0.5f);
    db.runConstant(64, 0.5f);
    const Block ra = da.runConstant(64, 0.5f);
    const Block rb = db.runConstant(64, 0.5f, [](oq::Engine& en) { en.setParam(0, 5, 0.0); });
    for (int i = 0; i <= 32; ++i) ASSERT_EQ(ra.L[static_cast<std::size_t>(i)], rb.L[static_cast<std::size_t>(i)]) << i;
    EXPECT_LT(rb.L[33], ra.L[33]);
    EXPECT_EQ(b.paramValue(0), 0.0);
    // The ramp reaches its target after 15 ticks (480 samples).
    db.runConstant(480 - 32, 0.5f);
    const oq::Program* p = b.currentProgram();
    const int slot = p->plan().targets[0][0].slot;
    EXPECT_EQ(p->slotValue(slot).end, 0.0);
    EXPECT_GT(p->slotValue(slot).start, 0.0);
}

TEST(Engine, ParameterAppliesBeforeANoteDueAtTheSameTickStart) {
    oq::Engine e(64, kRate);
    AudioDriver audio(e);
    ASSERT_EQ(load(e, sineInstrument()), 0);
    audio.run(64);
    // Queue the note first, then the level change, both due at sample 32.
    audio.run(64, [](oq::Engine& en) {
        sendMidi(en, 0x90, 60, 100, 32);
        en.setParam(0, 32, -60.0);
    });
    const oq::Program* p = e.currentProgram();
    const int slot = p->plan().targets[0][0].slot;
    EXPECT_EQ(p->slotValue(slot).target, -60.0);
    EXPECT_EQ(p->voicePool().voices()[0].state, oq::Voice::Held);
}

TEST(Engine, BadSamplesBecomeZeroAndTheStageResets) {
    struct Case {
        const char* name;
        float bad;
    } cases[] = {{"nan", std::nanf("")}, {"huge", 2e6f}, {"negative_huge", -1.5e6f}, {"inf", INFINITY}};
    for (const Case& c : cases) {
        oq::Engine e(64, kRate);
        AudioDriver audio(e);
        ASSERT_EQ(load(e, effectWithMix(1.0)), 0);
        std::vector<float> in(96, 0.25f);
        in[40] = c.bad;
        const Block b = audio.run(96, {}, &in, &in);
        EXPECT_EQ(b.L[40], 0.0f) << c.name;
        for (float v : b.L) ASSERT_TRUE(std::isfinite(v)) << c.name;
        // After the reset the DC blocker starts again from the next sample.
        EXPECT_EQ(b.L[41], 0.25f) << c.name;
    }
}

TEST(Engine, ConstantInputDecaysAndLoudInputIsLimited) {
    oq::Engine e(64, kRate);
    AudioDriver audio(e);
    ASSERT_EQ(load(e, effectWithMix(1.0)), 0);
    Block b = audio.runConstant(48000, 1.0f);
    EXPECT_LT(std::fabs(b.L.back()), 1e-4f);
    std::vector<float> sine(4800);
    for (std::size_t i = 0; i < sine.size(); ++i) sine[i] = static_cast<float>(std::sin(0.0575958653 * i));
    b = audio.run(4800, {}, &sine, &sine);
    float peak = 0;
    for (float v : b.L) peak = std::max(peak, std::fabs(v));
    EXPECT_LE(peak, static_cast<float>(oq::OutputStage::kCeiling));
    EXPECT_NEAR(peak, oq::OutputStage::kThreshold, 0.01);
}

TEST(Engine, TempoClampAndStoppedTransport) {
    oq::Engine e(64, kRate);
    AudioDriver audio(e);
    audio.run(32, [](oq::Engine& en) { en.transport(1, 0, 0.0, 4.0); });
    EXPECT_EQ(e.globals().tick.bpm, 1.0);
    audio.run(32, [](oq::Engine& en) { en.transport(1, 0, 2000.0, 4.0); });
    EXPECT_EQ(e.globals().tick.bpm, 999.0);
    EXPECT_EQ(e.globals().tick.ppq, 4.0);
    audio.run(32, [](oq::Engine& en) { en.transport(1, 0, 120.0, 8.0); });
    const double playingPpq = e.globals().tick.ppq;
    EXPECT_EQ(playingPpq, 8.0);
    audio.run(64, [](oq::Engine& en) { en.transport(0, 0, 120.0, 50.0); });
    EXPECT_FALSE(e.globals().tick.playing);
    EXPECT_DOUBLE_EQ(e.globals().tick.ppq, 8.0 + 120.0 * 32 / 60 / kRate);
}

TEST(Engine, FullEventQueueDropsAndDoesNotStore) {
    oq::Engine e(64, kRate);
    oqtest::RealtimeScope guard("filling the event queue");
    for (int i = 0; i < 8192; ++i) sendMidi(e, 0xB0, 7, 1, 0);
    EXPECT_EQ(e.pendingEvents(), 8192u);
    e.setParam(5, 0, 0.75);
    EXPECT_EQ(e.paramValue(5), 0.0);
    e.loadPreset(0, 0);
    EXPECT_EQ(e.pendingEvents(), 8192u);
}

TEST(Engine, FullCommandRingAnswersBusyAndChangesNothing) {
    oq::Engine e(64, kRate);
    ASSERT_EQ(load(e, effectWithMix(0.3)), 0);
    const std::string hash = e.plugin()->hash;
    int pushed = 1; // the install
    while (e.restoreParam(0, 0.3)) ++pushed;
    EXPECT_EQ(pushed, 511);
    EXPECT_EQ(load(e, effectWithMix(0.9, "oqp_otherfx01")), -2);
    EXPECT_EQ(e.lastError(), "engine busy: the audio thread is not consuming loads");
    EXPECT_EQ(e.plugin()->manifest.id, "oqp_gainfx01");
    EXPECT_EQ(e.plugin()->hash, hash);
    EXPECT_EQ(e.paramValue(0), 0.3);
    EXPECT_EQ(e.prepare(64, 44100.0), -2);
    EXPECT_EQ(e.generation(), 1);
    EXPECT_EQ(e.resetSample("nope"), -1);
    // Once the audio thread drains the ring, loads go through again.
    AudioDriver audio(e);
    audio.run(32);
    EXPECT_EQ(load(e, effectWithMix(0.9, "oqp_otherfx01")), 0);
}

TEST(Engine, FailedLoadLeavesEverythingAsItWas) {
    oq::Engine e(64, kRate);
    AudioDriver audio(e);
    ASSERT_EQ(load(e, effectWithMix(0.3)), 0);
    audio.runConstant(64, 0.5f, [](oq::Engine& en) { en.setParam(0, 0, 0.7); });
    const oq::Program* playing = e.currentProgram();

    // Same id (so the user-sample table would be kept) but a graph that does
    // not compile.
    oqtest::PackageFixture broken = effectWithMix(0.9);
    broken.set("dsp/graph.json", "/main/nodes/0/type", "nope@1");
    EXPECT_EQ(load(e, broken), -1);
    EXPECT_NE(e.lastError().find("graph.main.amp"), std::string::npos) << e.lastError();
    EXPECT_EQ(e.paramValue(0), 0.7);
    EXPECT_EQ(e.plugin()->manifest.params[0].defaultValue, 0.3);
    audio.runConstant(32, 0.5f);
    EXPECT_EQ(e.currentProgram(), playing);
    EXPECT_EQ(e.generation(), 1);
}

TEST(Engine, ParameterCommandsReachOnlyTheirGeneration) {
    oq::Engine e(64, kRate);
    AudioDriver audio(e);
    ASSERT_EQ(load(e, effectWithMix(1.0)), 0);
    audio.runConstant(32, 0.5f);
    ASSERT_EQ(load(e, sineInstrument()), 0);    // generation 2, not yet taken
    EXPECT_TRUE(e.restoreParam(0, -30.0));      // meant for generation 2
    ASSERT_EQ(load(e, effectWithMix(0.25)), 0); // generation 3 replaces it
    audio.runConstant(32, 0.5f);
    const oq::Program* p = e.currentProgram();
    ASSERT_EQ(p->generation(), 3);
    const int slot = p->plan().targets[0][0].slot;
    EXPECT_EQ(p->slotValue(slot).target, 0.25); // the -30 for the instrument never arrived
}

TEST(Engine, PresetEventsUpdateStoredValues) {
    oq::Engine e(64, kRate);
    AudioDriver audio(e);
    ASSERT_EQ(load(e, effectWithMix(0.4)), 0);
    audio.run(32, [](oq::Engine& en) { en.setParam(0, 0, 0.9); });
    EXPECT_EQ(e.paramValue(0), 0.9);
    audio.run(32, [](oq::Engine& en) { en.loadPreset(0, 0); });
    EXPECT_EQ(e.paramValue(0), 0.4);
    audio.run(32, [](oq::Engine& en) { en.loadPreset(7, 0); }); // unknown preset: nothing
    EXPECT_EQ(e.paramValue(0), 0.4);
}

TEST(Engine, NoteOffWithVelocityZeroReachesTheFadingProgram) {
    oq::Engine e(64, kRate);
    AudioDriver audio(e);
    ASSERT_EQ(load(e, sineInstrument()), 0);
    audio.run(32, [](oq::Engine& en) { sendMidi(en, 0x90, 60, 100, 0); });
    const oq::Program* old = e.currentProgram();
    ASSERT_EQ(load(e, sineInstrument()), 0);
    audio.run(32, [](oq::Engine& en) { sendMidi(en, 0x90, 60, 0, 3); });
    ASSERT_EQ(e.fadingProgram(), old);
    EXPECT_EQ(old->voicePool().voices()[0].state, oq::Voice::Releasing);
}

TEST(Engine, ControllersDriveSustainAndAllNotesOff) {
    oq::Engine e(64, kRate);
    AudioDriver audio(e);
    ASSERT_EQ(load(e, sineInstrument()), 0);
    audio.run(32, [](oq::Engine& en) {
        sendMidi(en, 0xB0, 64, 127, 0);
        sendMidi(en, 0x90, 60, 100, 1);
        sendMidi(en, 0x80, 60, 0, 2);
        sendMidi(en, 0xB0, 1, 127, 3);
        sendMidi(en, 0xE0, 0, 0, 4);
        sendMidi(en, 0xD0, 64, 0, 5);
    });
    const oq::Program* p = e.currentProgram();
    EXPECT_EQ(p->voicePool().voices()[0].state, oq::Voice::Held);
    EXPECT_TRUE(p->voicePool().voices()[0].sustained);
    EXPECT_EQ(e.globals().modwheel[31], 1.0f);
    EXPECT_EQ(e.globals().bend[31], -1.0f);
    EXPECT_EQ(e.globals().pressure[31], 64.0f / 127.0f);
    audio.run(32, [](oq::Engine& en) { sendMidi(en, 0xB0, 64, 0, 0); });
    EXPECT_EQ(p->voicePool().voices()[0].state, oq::Voice::Releasing);
    audio.run(32, [](oq::Engine& en) {
        sendMidi(en, 0x90, 62, 100, 0);
        sendMidi(en, 0xB0, 123, 0, 1);
    });
    EXPECT_EQ(p->voicePool().voices()[1].state, oq::Voice::Releasing);
    EXPECT_TRUE(p->voicePool().heldNotes().empty());
    audio.run(32, [](oq::Engine& en) {
        sendMidi(en, 0x90, 64, 100, 0);
        sendMidi(en, 0xB0, 120, 0, 1);
    });
    for (const oq::Voice& v : p->voicePool().voices()) EXPECT_EQ(v.state, oq::Voice::Free);
}

TEST(Engine, AudioThreadSeesThePublishedPlugin) {
    oq::Engine e(64, kRate);
    {
        oqtest::RealtimeScope guard("reading the plug-in");
        EXPECT_EQ(e.withAudioPlugin([](const oq::ParsedPlugin* p) { return p; }), nullptr);
        e.setParamNormalized(0, 0, 0.5); // nothing loaded: nothing queued
    }
    EXPECT_EQ(e.pendingEvents(), 0u);
    ASSERT_EQ(load(e, effectWithMix(1.0)), 0);
    ASSERT_EQ(load(e, effectWithMix(1.0, "oqp_secondfx1")), 0);
    const oq::ParsedPlugin* seen = nullptr;
    {
        oqtest::RealtimeScope guard("reading the plug-in");
        seen = e.withAudioPlugin([](const oq::ParsedPlugin* p) { return p; });
        e.setParamNormalized(0, 0, 0.5);
        e.setParamNormalized(1, 0, 0.5); // not a parameter of this plug-in
    }
    EXPECT_EQ(seen, e.plugin().get());
    EXPECT_EQ(e.pendingEvents(), 1u);
    EXPECT_EQ(e.paramValue(0), 0.5);
}

TEST(Engine, LatencyAndPrepareRebuildAtTheNewRate) {
    oq::Engine e(64, kRate);
    EXPECT_EQ(e.latency(), 0);
    EXPECT_EQ(e.prepare(128, 44100.0), 0); // nothing loaded: nothing built
    ASSERT_EQ(load(e, effectWithMix(1.0)), 0);
    EXPECT_EQ(e.prepare(0, 44100.0), 0);
    EXPECT_EQ(e.maxBlock(), 1);
    AudioDriver audio(e);
    audio.run(32);
    ASSERT_NE(e.currentProgram(), nullptr);
    EXPECT_EQ(e.currentProgram()->smoothTicks(), 14);
    EXPECT_EQ(e.currentProgram()->sampleRate(), 44100.0);
}

} // namespace

namespace {

TEST(EngineSamples, LoadSwapAndResetUserSamples) {
    oq::Engine e(64, kRate);
    AudioDriver audio(e);
    const std::vector<std::uint8_t> wav = oqtest::constantWav(32, 0.25);
    EXPECT_EQ(e.loadSample("hit", wav.data(), wav.size(), "a.wav"), -2);
    EXPECT_EQ(e.lastError(), "no plugin loaded");
    ASSERT_EQ(e.load(oqtest::effectWithSample().package()), 0);
    audio.run(32);
    const oq::SampleData* def = e.currentProgram()->currentSample(0);
    ASSERT_NE(def, nullptr);

    EXPECT_EQ(e.loadSample("nope", wav.data(), wav.size(), "a.wav"), -1);
    EXPECT_EQ(e.lastError(), "unknown sample slot 'nope'");
    const std::uint8_t junk[64] = {1, 2, 3};
    EXPECT_EQ(e.loadSample("hit", junk, sizeof junk, "junk.wav"), -1);
    EXPECT_FALSE(e.userSamples()[0].present);

    ASSERT_EQ(e.loadSample("hit", wav.data(), wav.size(), "a.wav"), 0);
    EXPECT_TRUE(e.userSamples()[0].present);
    EXPECT_EQ(e.userSamples()[0].sample.name, "a.wav");
    EXPECT_EQ(e.userSamples()[0].sample.hash.rfind("sha256:", 0), 0u);
    EXPECT_EQ(e.userSamples()[0].sample.hash.size(), 7u + 64u);
    audio.run(32);
    const oq::SampleData* user = e.currentProgram()->userSample(0);
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(e.currentProgram()->currentSample(0), user);
    EXPECT_EQ(user->L.size(), 32u);

    // A preset whose sample entry is the default plays the default again;
    // the user sample stays held and recorded.
    audio.run(32, [](oq::Engine& en) { en.loadPreset(0, 0); });
    EXPECT_EQ(e.currentProgram()->currentSample(0), def);
    EXPECT_EQ(e.currentProgram()->userSample(0), user);
    EXPECT_TRUE(e.userSamples()[0].present);

    ASSERT_EQ(e.resetSample("hit"), 0);
    EXPECT_FALSE(e.userSamples()[0].present);
    audio.run(32);
    EXPECT_EQ(e.currentProgram()->userSample(0), nullptr);
    EXPECT_EQ(e.pendingRetired(), 1u); // the user sample came back
    e.collect();
    EXPECT_EQ(e.pendingRetired(), 0u);
}

TEST(EngineSamples, RebuildsKeepUserSamplesAndFailedLoadsKeepTheTable) {
    oq::Engine e(64, kRate);
    AudioDriver audio(e);
    ASSERT_EQ(e.load(oqtest::effectWithSample().package()), 0);
    const std::vector<std::uint8_t> wav = oqtest::constantWav(40, 0.25);
    ASSERT_EQ(e.loadSample("hit", wav.data(), wav.size(), "a.wav"), 0);
    const std::string hash = e.userSamples()[0].sample.hash;

    oqtest::PackageFixture broken = oqtest::effectWithSample();
    broken.set("manifest.json", "/samples/-", oqtest::Json{{"id", "second"}, {"name", "Second"}});
    broken.set("dsp/graph.json", "/main/connections/0/from", "nowhere.out");
    EXPECT_EQ(e.load(broken.package()), -1);
    ASSERT_EQ(e.userSamples().size(), 1u);
    EXPECT_EQ(e.userSamples()[0].sample.hash, hash);

    // A new version with the same id keeps the user sample of a surviving slot.
    oqtest::PackageFixture next = oqtest::effectWithSample();
    next.set("manifest.json", "/version", "1.1.0");
    ASSERT_EQ(e.load(next.package()), 0);
    EXPECT_EQ(e.userSamples()[0].sample.hash, hash);
    audio.run(32);
    ASSERT_NE(e.currentProgram()->userSample(0), nullptr);
    EXPECT_EQ(e.currentProgram()->userSample(0)->L.size(), 40u);

    // Another plug-in starts with an empty table.
    ASSERT_EQ(e.load(oqtest::effectWithMix(1.0, "oqp_otherfx01").package()), 0);
    EXPECT_TRUE(e.userSamples().empty());
}

TEST(EngineSamples, SampleCommandsForAnOlderProgramAreRetired) {
    oq::Engine e(64, kRate);
    AudioDriver audio(e);
    ASSERT_EQ(e.load(oqtest::effectWithSample().package()), 0);
    const std::vector<std::uint8_t> wav = oqtest::constantWav(40, 0.25);
    ASSERT_EQ(e.loadSample("hit", wav.data(), wav.size(), "a.wav"), 0);
    ASSERT_EQ(e.load(oqtest::effectWithSample().package()), 0); // rebuilt with the sample
    audio.run(32);
    // The first program never played; the command meant for it brought its
    // sample back, and the new program decoded its own copy.
    EXPECT_EQ(e.currentProgram()->generation(), 2);
    ASSERT_NE(e.currentProgram()->userSample(0), nullptr);
    EXPECT_EQ(e.pendingRetired(), 1u);
}

TEST(EngineSamples, BusySampleCallsLeaveTheTableAlone) {
    oq::Engine e(64, kRate);
    ASSERT_EQ(e.load(oqtest::effectWithSample().package()), 0);
    const std::vector<std::uint8_t> wav = oqtest::constantWav(40, 0.25);
    ASSERT_EQ(e.loadSample("hit", wav.data(), wav.size(), "a.wav"), 0);
    const std::string hash = e.userSamples()[0].sample.hash;
    while (e.restoreParam(0, 0.5)) {
    }
    const std::vector<std::uint8_t> other = oqtest::constantWav(50, 0.5);
    EXPECT_EQ(e.loadSample("hit", other.data(), other.size(), "b.wav"), -2);
    EXPECT_EQ(e.lastError(), "engine busy");
    EXPECT_EQ(e.userSamples()[0].sample.hash, hash);
    EXPECT_EQ(e.resetSample("hit"), -2);
    EXPECT_TRUE(e.userSamples()[0].present);
    EXPECT_EQ(e.userSamples()[0].sample.name, "a.wav");
}

// The effect with sample slots "a" and "b" whose defaults are the given
// files ("samples/<slot>.flac"); an empty file means no default.
oqtest::PackageFixture effectWithSlots(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    oqtest::PackageFixture f = oqtest::PackageFixture::effect();
    oqtest::Json slots = oqtest::Json::array();
    for (const auto& [id, bytes] : {std::pair{"a", &a}, std::pair{"b", &b}}) {
        oqtest::Json slot{{"id", id}, {"name", id}};
        if (!bytes->empty()) {
            slot["default"] = std::string("samples/") + id + ".flac";
            f.setBytes(std::string("samples/") + id + ".flac", *bytes);
        }
        slots.push_back(slot);
    }
    f.set("manifest.json", "/samples", slots);
    return f;
}

// 2 hours of 8 kHz silence in a FLAC of a few hundred kilobytes: within the
// file's own frame limit, 345.6 M frames at 48 kHz. Neither a package load
// nor a user sample may get as far as allocating for it.
TEST(EngineSamples, AnAssetTooLongAtTheEngineRateIsRefusedBeforeAllocating) {
    const std::vector<std::uint8_t> flac = oqtest::silentFlac(1, 8000, oq::kMaxSampleFrames);
    for (const double rate : {48000.0, 192000.0}) {
        oq::Engine e(64, rate);
        {
            oqtest::LargestAllocation largest;
            EXPECT_EQ(e.load(effectWithSlots(flac, {}).package()), -1);
            EXPECT_EQ(e.lastError(), std::string("samples/a.flac: ") + oq::kTooLongAtEngineRate);
            EXPECT_LT(largest.bytes(), 16u << 20) << rate;
        }
        ASSERT_EQ(e.load(effectWithSlots({}, {}).package()), 0);
        oqtest::LargestAllocation largest;
        EXPECT_EQ(e.loadSample("b", flac.data(), flac.size(), "long.flac"), -1);
        EXPECT_EQ(e.lastError(), oq::kTooLongAtEngineRate);
        EXPECT_LT(largest.bytes(), 16u << 20) << rate;
        EXPECT_FALSE(e.userSamples()[1].present);
    }
}

// Every sample a program holds, default assets and user samples, counts
// against one budget of kMaxPackageSampleBytes at the engine's rate; the
// sample that would pass it is refused from its header, before it is
// decoded, and names its asset.
TEST(EngineSamples, APackagesSamplesShareOneMemoryBudget) {
    const std::vector<std::uint8_t> a = oqtest::silentFlac(1, 48000, 20'000'000); // 80 MB
    const std::vector<std::uint8_t> b = oqtest::silentFlac(2, 8000, 9'600'000);   // 460.8 MB at 48 kHz: fits alone
    oq::Engine e(64, kRate);
    oqtest::LargestAllocation largest;
    EXPECT_EQ(e.load(effectWithSlots(a, b).package()), -1);
    EXPECT_EQ(e.lastError(), std::string("samples/b.flac: ") + oq::kOverSampleBudget);
    EXPECT_LT(largest.bytes(), 128u << 20); // a's 80 MB, nothing of b's

    ASSERT_EQ(e.load(effectWithSlots(a, {}).package()), 0) << e.lastError();
    EXPECT_EQ(e.loadSample("b", b.data(), b.size(), "b.flac"), -1);
    EXPECT_EQ(e.lastError(), oq::kOverSampleBudget);
    EXPECT_FALSE(e.userSamples()[1].present);
    // What is left of the budget still takes a sample.
    const std::vector<std::uint8_t> wav = oqtest::constantWav(64, 0.25);
    EXPECT_EQ(e.loadSample("b", wav.data(), wav.size(), "small.wav"), 0);
}

// The same events at the same engine samples render the same bits whatever
// the host's block size: ticks are cut at MIDI events and block ends only,
// and parameter changes wait for the tick start.
TEST(EngineBlocks, BlockSizeDoesNotChangeTheOutput) {
    struct Timed {
        long at;
        int kind; // 0 MIDI, 1 parameter, 2 transport
        std::uint8_t m[3];
        double value;
    };
    // Voices end at sub-block boundaries (their release is judged per
    // rendered stretch), so the script keeps every voice sounding: no voice
    // is freed or stolen while the outputs are compared.
    const std::vector<Timed> script = {
        {0, 2, {0, 0, 0}, 128.0},       {5, 0, {0x90, 60, 100}, 0},  {37, 0, {0x90, 67, 80}, 0},
        {200, 0, {0xE0, 0, 80}, 0},     {333, 1, {0, 0, 0}, -12.0},  {1000, 0, {0xB0, 64, 127}, 0},
        {1100, 0, {0x80, 67, 0}, 0},    {1501, 1, {0, 0, 0}, 3.0},   {2047, 0, {0x90, 64, 90}, 0},
        {2601, 0, {0xE0, 127, 127}, 0}, {3000, 0, {0xB0, 1, 90}, 0},
    };
    constexpr long kTotal = 4096;
    const oq::Package package = sineInstrument(3).package();

    auto render = [&](int block) {
        oq::Engine e(block, kRate);
        EXPECT_EQ(e.load(package), 0);
        std::vector<float> all;
        AudioDriver audio(e);
        for (long s = 0; s < kTotal; s += block) {
            const int n = static_cast<int>(std::min<long>(block, kTotal - s));
            const Block b = audio.run(n, [&](oq::Engine& en) {
                for (const Timed& t : script) {
                    if (t.at < s || t.at >= s + n) continue;
                    const int offset = static_cast<int>(t.at - s);
                    if (t.kind == 0) en.midi(t.m, 3, offset);
                    if (t.kind == 1) en.setParam(0, offset, t.value);
                    if (t.kind == 2) en.transport(1, offset, t.value, 0.0);
                }
            });
            all.insert(all.end(), b.L.begin(), b.L.end());
            all.insert(all.end(), b.R.begin(), b.R.end());
        }
        return all;
    };
    // Interleave per block differently: compare left and right separately.
    auto split = [&](const std::vector<float>& v, int block) {
        std::vector<float> l, r;
        std::size_t i = 0;
        for (long s = 0; s < kTotal; s += block) {
            const std::size_t n = static_cast<std::size_t>(std::min<long>(block, kTotal - s));
            l.insert(l.end(), v.begin() + static_cast<long>(i), v.begin() + static_cast<long>(i + n));
            r.insert(r.end(), v.begin() + static_cast<long>(i + n), v.begin() + static_cast<long>(i + 2 * n));
            i += 2 * n;
        }
        return std::make_pair(l, r);
    };
    const auto reference = split(render(64), 64);
    float peak = 0;
    for (float v : reference.first) peak = std::max(peak, std::fabs(v));
    EXPECT_GT(peak, 0.1f);
    for (int block : {1, 7, 32, 100, 513}) {
        const auto got = split(render(block), block);
        ASSERT_EQ(got.first.size(), reference.first.size());
        for (std::size_t i = 0; i < got.first.size(); ++i) {
            ASSERT_EQ(got.first[i], reference.first[i]) << "block " << block << " sample " << i;
            ASSERT_EQ(got.second[i], reference.second[i]) << "block " << block << " sample " << i;
        }
    }
}

TEST(EnginePlugin, ASupersededPluginLivesWhileTheAudioThreadReadsIt) {
    oq::Engine e(64, kRate);
    ASSERT_EQ(load(e, effectWithMix(1.0)), 0);
    std::weak_ptr<const oq::ParsedPlugin> first = e.plugin();
    // Simulates a load landing while the audio thread is inside a read: the
    // plug-in it holds must survive the load and go only at a later collect.
    e.withAudioPlugin([&](const oq::ParsedPlugin* p) {
        EXPECT_EQ(p, first.lock().get());
        EXPECT_EQ(load(e, effectWithMix(0.5, "oqp_secondfx1")), 0);
        EXPECT_FALSE(first.expired());
        EXPECT_EQ(p->manifest.id, "oqp_gainfx01");
        return 0;
    });
    EXPECT_FALSE(first.expired());
    e.collect();
    EXPECT_TRUE(first.expired()); // its program never played and went at once
    EXPECT_EQ(e.withAudioPlugin([](const oq::ParsedPlugin* p) { return p; }), e.plugin().get());
}

} // namespace
