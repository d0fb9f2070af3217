// The preview engine with synthetic voices, every render inside the
// real-time guard: synced and free starts, straight copies, the loop phase
// lock, clamped loops, partial hand-overs, retirement, ends, the limiter and
// the block limit.
#include "noise_buffer.h"
#include "preview_engine.h"
#include "support/alloc_guard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

namespace {

using oq::AssetShape;
using oq::PreviewEngine;
using oq::PreviewHostInfo;
using oqtest::noise;

constexpr double kRate = 48000.0;

std::shared_ptr<juce::AudioBuffer<float>> dc(int samples, float value = 0.5f) {
    auto b = std::make_shared<juce::AudioBuffer<float>>(1, samples);
    juce::FloatVectorOperations::fill(b->getWritePointer(0), value, samples);
    return b;
}

oq::PreviewSource source(std::shared_ptr<juce::AudioBuffer<float>> audio, std::optional<double> bpm, AssetShape shape,
                         bool loop, const char* id = "a") {
    return {id, std::move(audio), bpm, shape, loop};
}

PreviewHostInfo stopped() {
    return {};
}

PreviewHostInfo playingAt(double ppq, double bpm = 120.0) {
    PreviewHostInfo h;
    h.playing = true;
    h.ppq = ppq;
    h.bpm = bpm;
    return h;
}

// Renders `blocks` blocks of `n` samples into a fresh buffer each, channel 0
// appended to the result; the host position advances with the samples.
struct Renderer {
    explicit Renderer(PreviewEngine& e) : engine(e) {}
    PreviewEngine& engine;
    std::vector<float> out;
    juce::AudioBuffer<float> buffer{2, 8192};

    void block(int n, const PreviewHostInfo& host) {
        buffer.clear();
        {
            oqtest::RealtimeScope scope("preview render");
            engine.render(buffer, n, host);
        }
        out.insert(out.end(), buffer.getReadPointer(0), buffer.getReadPointer(0) + n);
    }
};

TEST(PreviewMaths, ShapesFactorsShiftsAndDelays) {
    EXPECT_EQ(oq::assetShapeFromString("loop"), AssetShape::loop);
    EXPECT_EQ(oq::assetShapeFromString("one-shot"), AssetShape::oneShot);
    EXPECT_EQ(oq::assetShapeFromString("oneshot"), AssetShape::oneShot);
    EXPECT_EQ(oq::assetShapeFromString("stems"), AssetShape::song);
    EXPECT_EQ(oq::assetShapeFromString("Loop"), AssetShape::unknown);

    struct Factor {
        AssetShape shape;
        std::optional<double> asset, host;
        bool sync;
        double expected;
    };
    for (const auto& c :
         {Factor{AssetShape::song, 100.0, 128.0, true, 1.0},
          Factor{AssetShape::song, 110.0, 128.0, true, 128.0 / 110.0}, Factor{AssetShape::loop, 60.0, 300.0, true, 5.0},
          Factor{AssetShape::oneShot, 60.0, 120.0, true, 1.0}, Factor{AssetShape::loop, 60.0, 120.0, false, 1.0},
          Factor{AssetShape::loop, std::nullopt, 120.0, true, 1.0}, Factor{AssetShape::midi, 100.0, 125.0, true, 1.25}})
        EXPECT_DOUBLE_EQ(oq::stretchFactor(c.shape, c.asset, c.host, c.sync), c.expected);

    EXPECT_EQ(oq::smallestShift(0, 7), -5);
    EXPECT_EQ(oq::smallestShift(0, 6), 6);
    EXPECT_EQ(oq::smallestShift(11, 0), 1);
    EXPECT_EQ(oq::smallestShift(3, 3), 0);
    EXPECT_EQ(oq::syncedStartDelay(true, true, 5.5, 120.0, kRate, {4, 4}, std::nullopt), 60000);
    EXPECT_EQ(oq::syncedStartDelay(false, true, 5.5, 120.0, kRate, {4, 4}, std::nullopt), 0);
    EXPECT_EQ(oq::syncedStartDelay(true, false, 5.5, 120.0, kRate, {4, 4}, std::nullopt), 0);
    EXPECT_EQ(oq::clampSemitones(-20), -12);
    EXPECT_EQ(oq::clampSemitones(13), 12);
}

TEST(PreviewEngine, SyncedStartSoundsAtFullLevelOnTheBarLine) {
    PreviewEngine engine;
    engine.prepare(kRate, 512, 2);
    ASSERT_TRUE(engine.play(engine.makeVoice(source(dc(10 * 48000), 120.0, AssetShape::song, false), true, 0, false)));
    Renderer r(engine);
    double ppq = 5.5;
    for (int i = 0; i < 130; ++i, ppq += 512.0 / 24000.0) r.block(512, playingAt(ppq));
    EXPECT_EQ(r.out[59999], 0.0f);
    EXPECT_EQ(r.out[60000], 0.5f);
    EXPECT_EQ(r.out[60001], 0.5f);
}

// A loop of a held 440 Hz tone, two bars at 120 BPM. Transposed by up to an
// octave down its half period stays under 2.5 ms, so every 2.5 ms window of
// it holds a crest: the windows' peaks are its level.
std::shared_ptr<juce::AudioBuffer<float>> toneLoop() {
    auto b = std::make_shared<juce::AudioBuffer<float>>(1, 192000);
    for (int i = 0; i < b->getNumSamples(); ++i)
        b->setSample(0, i, static_cast<float>(0.5 * std::sin(2.0 * M_PI * 440.0 * i / kRate)));
    return b;
}

// A transposed (and stretched) loop synced to a playing host starts on the
// bar line as cleanly as a straight one: its first 20 ms, window by 2.5 ms
// window, stay at the level it then keeps, neither swelling over it nor
// dipping under it.
TEST(PreviewEngine, TransposedSyncedStartIsCleanFromTheBarLine) {
    struct Case {
        int semitones;
        double hostBpm; // the loop is at 120
    };
    for (const Case c : {Case{3, 120.0}, Case{-5, 120.0}, Case{7, 150.0}, Case{-12, 96.0}}) {
        SCOPED_TRACE(testing::Message() << c.semitones << " semitones at " << c.hostBpm << " BPM");
        PreviewEngine engine;
        engine.prepare(kRate, 512, 2);
        ASSERT_TRUE(
            engine.play(engine.makeVoice(source(toneLoop(), 120.0, AssetShape::loop, true), true, c.semitones, false)));
        Renderer r(engine);
        // At quarter note 5.5 the next bar line (quarter note 8) is 2.5
        // quarter notes away.
        const auto barLine = static_cast<std::size_t>(std::llround(2.5 * 60.0 / c.hostBpm * kRate));
        double ppq = 5.5;
        while (r.out.size() < barLine + 48000) {
            r.block(512, playingAt(ppq, c.hostBpm));
            ppq += 512.0 * c.hostBpm / (60.0 * kRate);
        }
        for (std::size_t j = 0; j < barLine; ++j) ASSERT_EQ(r.out[j], 0.0f) << "before the bar line, at " << j;
        const auto peakOf = [&](std::size_t from, std::size_t to) {
            float p = 0.0f;
            for (std::size_t j = from; j < to; ++j) p = std::max(p, std::abs(r.out[j]));
            return p;
        };
        // The level it keeps: 2.5 ms windows from 200 ms on.
        float level = 0.0f;
        for (std::size_t w = barLine + 9600; w + 120 <= barLine + 48000; w += 120)
            level = std::max(level, peakOf(w, w + 120));
        ASSERT_GT(level, 0.3f);
        for (std::size_t w = barLine; w < barLine + 960; w += 120) {
            const float p = peakOf(w, w + 120);
            EXPECT_LE(p, 1.05f * level) << (w - barLine) / 48.0 << " ms in";
            EXPECT_GE(p, 0.8f * level) << (w - barLine) / 48.0 << " ms in";
        }
    }
}

TEST(PreviewEngine, FreeStartFadesInAndCopiesBitExact) {
    const auto audio = noise(48000);
    for (const bool sync : {false, true}) {
        PreviewEngine engine;
        engine.prepare(kRate, 256, 2);
        // Sync on with the host stopped starts at once as well.
        ASSERT_TRUE(engine.play(engine.makeVoice(source(audio, 120.0, AssetShape::loop, true), sync, 0, false)));
        Renderer r(engine);
        for (int i = 0; i < 40; ++i) r.block(256, stopped());
        EXPECT_FLOAT_EQ(r.out[0], audio->getSample(0, 0) / 480.0f);
        for (int j = 480; j < 40 * 256; ++j) ASSERT_EQ(r.out[static_cast<std::size_t>(j)], audio->getSample(0, j)) << j;
    }
}

TEST(PreviewEngine, LoopJumpsBackIntoPhaseBeyondTwentyMilliseconds) {
    for (const double driftMs : {19.0, 21.0}) {
        PreviewEngine engine;
        engine.prepare(kRate, 512, 2);
        // Two seconds at 120 BPM: one 4/4 bar.
        ASSERT_TRUE(engine.play(engine.makeVoice(source(noise(96000), 120.0, AssetShape::loop, true), true, 0, false)));
        Renderer r(engine);
        double ppq = 8.0; // on a bar line: starts at once, anchored here
        for (int i = 0; i < 50; ++i, ppq += 512.0 / 24000.0) r.block(512, playingAt(ppq));
        ASSERT_EQ(engine.currentVoice()->jumps, 0);
        ppq += driftMs / 500.0; // the host jumps ahead
        for (int i = 0; i < 50; ++i, ppq += 512.0 / 24000.0) r.block(512, playingAt(ppq));
        EXPECT_EQ(engine.currentVoice()->jumps, driftMs > 20.0 ? 1 : 0) << driftMs;
    }
}

TEST(PreviewEngine, AJumpBringsTheLoopBackOnTheHostsBeats) {
    // A one-bar loop with a click on every beat, transposed so that it runs
    // through the stretcher. The host jumps 30 ms ahead; once the join has
    // passed, every click sounds on one of the host's beats again.
    auto clicks = std::make_shared<juce::AudioBuffer<float>>(1, 96000);
    clicks->clear();
    for (int beat = 0; beat < 4; ++beat)
        for (int i = 0; i < 48; ++i) clicks->setSample(0, beat * 24000 + i, i % 2 == 0 ? 0.8f : -0.8f);
    PreviewEngine engine;
    engine.prepare(kRate, 512, 2);
    ASSERT_TRUE(engine.play(engine.makeVoice(source(clicks, 120.0, AssetShape::loop, true), true, 3, false)));
    Renderer r(engine);
    double ppq = 8.0;
    std::vector<double> ppqAt; // the host's position at each output sample's block start
    const auto run = [&](int blocks) {
        for (int i = 0; i < blocks; ++i, ppq += 512.0 / 24000.0) {
            ppqAt.push_back(ppq);
            r.block(512, playingAt(ppq));
        }
    };
    run(50);
    ppq += 30.0 / 500.0;
    const auto jumpAt = static_cast<std::ptrdiff_t>(r.out.size());
    run(400);
    ASSERT_EQ(engine.currentVoice()->jumps, 1);
    int checked = 0;
    for (std::ptrdiff_t i = jumpAt + 9600, last = -100000; i < static_cast<std::ptrdiff_t>(r.out.size()); ++i) {
        if (std::abs(r.out[static_cast<std::size_t>(i)]) < 0.2f || i - last < 4800) continue;
        last = i;
        const double hostPpq = ppqAt[static_cast<std::size_t>(i / 512)] + (i % 512) / 24000.0;
        EXPECT_NEAR(std::remainder(hostPpq, 1.0) * 500.0, 0.0, 5.0) << "click at " << i << " is off the beat (ms)";
        ++checked;
    }
    EXPECT_GE(checked, 6);
}

TEST(PreviewEngine, ClampedLoopIsNeverPulledBack) {
    // 60 BPM in a 300 BPM session plays at 4, not 5: it drifts from the host's
    // grid by design and must not jump every 20 ms. A minute of host time
    // at a low rate keeps the stretcher's work small (the pull-back it guards
    // against would strike thousands of times in it).
    constexpr double rate = 8000.0;
    PreviewEngine engine;
    engine.prepare(rate, 4096, 2);
    ASSERT_TRUE(engine.play(engine.makeVoice(source(noise(4 * 8000), 60.0, AssetShape::loop, true), true, 0, false)));
    juce::AudioBuffer<float> buffer(2, 4096);
    double ppq = 0.0;
    const double ppqPerBlock = 4096.0 / oq::samplesPerPpq(300.0, rate);
    float peak = 0.0f;
    for (int i = 0; i < static_cast<int>(60 * rate / 4096); ++i, ppq += ppqPerBlock) {
        buffer.clear();
        engine.render(buffer, 4096, playingAt(ppq, 300.0));
        peak = std::max(peak, buffer.getMagnitude(0, 0, 4096));
    }
    EXPECT_EQ(engine.currentVoice()->jumps, 0);
    EXPECT_GT(peak, 0.1f);
}

TEST(PreviewEngine, PartialHandOverMatchesAFullRender) {
    // A stretched, transposed voice that starts on its first second waits
    // while its next read would pass the loaded end, then goes on from the
    // full audio: with the waiting blocks left out, its output is the full
    // render's, sample for sample.
    const auto full = noise(3 * 48000);
    auto head = std::make_shared<juce::AudioBuffer<float>>(1, 48000);
    head->copyFrom(0, 0, *full, 0, 0, 48000);
    PreviewEngine reference, partial;
    reference.prepare(kRate, 256, 2);
    partial.prepare(kRate, 256, 2);
    ASSERT_TRUE(
        reference.play(reference.makeVoice(source(full, 100.0, AssetShape::song, false, "x"), false, 3, false)));
    ASSERT_TRUE(partial.play(partial.makeVoice(source(head, 100.0, AssetShape::song, false, "x"), false, 3, true)));
    Renderer ref(reference), part(partial);
    for (int i = 0; i < 400; ++i) ref.block(256, stopped());
    int waited = 0;
    std::vector<float> sounding;
    while (static_cast<int>(sounding.size()) < 400 * 256) {
        const double before = partial.currentVoice()->pos;
        part.out.clear();
        part.block(256, stopped());
        if (partial.currentVoice()->pos == before) {
            for (float v : part.out) ASSERT_EQ(v, 0.0f);
            if (++waited == 20) {
                ASSERT_TRUE(partial.handOverFullAudio("x", full));
            }
            continue;
        }
        sounding.insert(sounding.end(), part.out.begin(), part.out.end());
    }
    EXPECT_EQ(waited, 20);
    ASSERT_EQ(sounding.size(), ref.out.size());
    for (std::size_t i = 0; i < sounding.size(); ++i) ASSERT_EQ(sounding[i], ref.out[i]) << i;
}

TEST(PreviewEngine, PartialLoopWaitsInsteadOfWrapping) {
    // The loaded head is noise, the rest silence: a partial loop that wrapped
    // would replay the head where the file is silent.
    auto full = std::make_shared<juce::AudioBuffer<float>>(1, 3 * 48000);
    full->clear();
    full->copyFrom(0, 0, *noise(48000), 0, 0, 48000);
    auto head = std::make_shared<juce::AudioBuffer<float>>(1, 48000);
    head->copyFrom(0, 0, *full, 0, 0, 48000);
    PreviewEngine engine;
    engine.prepare(kRate, 256, 2);
    ASSERT_TRUE(engine.play(engine.makeVoice(source(head, 100.0, AssetShape::loop, true, "x"), false, 3, true)));
    Renderer r(engine);
    int waited = 0;
    for (int i = 0; i < 400 && waited < 10; ++i) {
        const double before = engine.currentVoice()->pos;
        r.block(256, stopped());
        if (engine.currentVoice()->pos == before) ++waited;
    }
    ASSERT_EQ(waited, 10);
    EXPECT_LT(engine.currentVoice()->pos, 48000.0);
    ASSERT_TRUE(engine.handOverFullAudio("x", full));
    EXPECT_FALSE(engine.handOverFullAudio("x", full)); // taken once
    // Once complete it plays on into the silent part, then wraps to the head.
    float silentPart = 0.0f, afterWrap = 0.0f;
    bool wrapped = false;
    for (int i = 0; i < 4 * 48000 / 256; ++i) {
        const double at = engine.currentVoice()->pos;
        r.out.clear();
        r.block(256, stopped());
        const double next = engine.currentVoice()->pos;
        float peak = 0.0f;
        for (float v : r.out) peak = std::max(peak, std::abs(v));
        if (at > 60000.0 && at < 130000.0) silentPart = std::max(silentPart, peak);
        if (next < at) wrapped = true;
        if (wrapped && next > 2000.0 && next < 30000.0) afterWrap = std::max(afterWrap, peak);
    }
    EXPECT_TRUE(wrapped);
    EXPECT_LT(silentPart, 1e-3f);
    EXPECT_GT(afterWrap, 0.1f);
}

TEST(PreviewEngine, OldVoiceNeverRendersWithTheNewSettings) {
    PreviewEngine engine;
    engine.prepare(kRate, 512, 2);
    std::vector<PreviewEngine::Voice*> voices;
    std::atomic<bool> done{false};
    std::thread audio([&] {
        juce::AudioBuffer<float> buffer(2, 64);
        while (!done.load()) engine.render(buffer, 64, stopped());
    });
    for (int i = 0; i < 30; ++i) {
        auto v = engine.makeVoice(source(noise(4800, 0.4f, static_cast<unsigned>(i)), 120.0, AssetShape::song, false),
                                  i % 2 == 0, i % 2 == 0 ? 0 : 5, false);
        voices.push_back(v.get());
        ASSERT_TRUE(engine.play(std::move(v)));
    }
    done.store(true);
    audio.join();
    for (std::size_t i = 0; i < voices.size(); ++i) {
        EXPECT_EQ(voices[i]->semitones, i % 2 == 0 ? 0 : 5) << i;
        EXPECT_EQ(voices[i]->sync, i % 2 == 0) << i;
    }
}

TEST(PreviewEngine, RetirementFillsEightSlotsThenReplacesTheQuietest) {
    PreviewEngine engine;
    engine.prepare(kRate, 512, 2);
    Renderer r(engine);
    std::vector<PreviewEngine::Voice*> voices;
    for (int i = 0; i < 9; ++i) {
        auto v = engine.makeVoice(source(dc(48000, 0.1f), std::nullopt, AssetShape::oneShot, true), false, 0, false);
        voices.push_back(v.get());
        ASSERT_TRUE(engine.play(std::move(v)));
        r.block(32, stopped());
    }
    for (int s = 0; s < 8; ++s) EXPECT_EQ(engine.retiredVoice(s), voices[static_cast<std::size_t>(s)]);
    // Still fading at different levels: slot 3 is the quietest.
    for (int s = 0; s < 8; ++s) {
        voices[static_cast<std::size_t>(s)]->gain = s == 3 ? 0.2f : 0.5f;
        voices[static_cast<std::size_t>(s)]->finished.store(false);
    }
    auto last = engine.makeVoice(source(dc(48000, 0.1f), std::nullopt, AssetShape::oneShot, true), false, 0, false);
    ASSERT_TRUE(engine.play(std::move(last)));
    EXPECT_EQ(engine.retiredVoice(3), voices[8]);
    EXPECT_TRUE(voices[3]->finished.load());
    for (int s : {0, 1, 2, 4, 5, 6, 7}) {
        EXPECT_EQ(engine.retiredVoice(s), voices[static_cast<std::size_t>(s)]);
        EXPECT_FALSE(voices[static_cast<std::size_t>(s)]->finished.load());
    }
}

TEST(PreviewEngine, EndFadesOutAndTheTimerClearsTheId) {
    PreviewEngine engine;
    engine.prepare(kRate, 512, 2);
    ASSERT_TRUE(engine.play(
        engine.makeVoice(source(dc(4800), std::nullopt, AssetShape::oneShot, false, "end"), false, 0, false)));
    EXPECT_EQ(engine.currentId(), "end");
    Renderer r(engine);
    for (int i = 0; i < 10; ++i) r.block(512, stopped());
    EXPECT_NEAR(r.out[4799], 0.5f, 1e-6f);
    EXPECT_EQ(r.out[4800], 0.0f);
    // The gain ramps down over the 10 ms after the end, then the voice is done.
    EXPECT_FALSE(engine.currentVoice()->finished.load());
    EXPECT_GT(engine.currentVoice()->gain, 0.0f);
    r.block(512, stopped());
    EXPECT_TRUE(engine.currentVoice()->finished.load());
    EXPECT_TRUE(engine.playing.load());
    engine.timerCallback();
    EXPECT_FALSE(engine.playing.load());
    EXPECT_EQ(engine.currentId(), "");
    EXPECT_FALSE(engine.active.load());
}

TEST(PreviewEngine, RetiredWhileWaitingNeverSounds) {
    PreviewEngine engine;
    engine.prepare(kRate, 512, 2);
    ASSERT_TRUE(engine.play(engine.makeVoice(source(dc(48000), 120.0, AssetShape::song, false), true, 0, false)));
    Renderer r(engine);
    double ppq = 5.5;
    r.block(512, playingAt(ppq));
    engine.stop();
    for (int i = 0; i < 200; ++i) r.block(512, playingAt(ppq += 512.0 / 24000.0));
    for (float v : r.out) ASSERT_EQ(v, 0.0f);
    engine.timerCallback();
    EXPECT_FALSE(engine.active.load());
}

TEST(PreviewEngine, LimiterHoldsMinusOneDecibel) {
    auto square = std::make_shared<juce::AudioBuffer<float>>(2, 48000);
    for (int i = 0; i < 48000; ++i)
        for (int ch = 0; ch < 2; ++ch) square->setSample(ch, i, (i / 50) % 2 == 0 ? 1.0f : -1.0f);
    for (const int semitones : {0, 4}) {
        PreviewEngine engine;
        engine.prepare(kRate, 512, 2);
        ASSERT_TRUE(engine.play(
            engine.makeVoice(source(square, std::nullopt, AssetShape::oneShot, true), false, semitones, false)));
        Renderer r(engine);
        for (int i = 0; i < 60; ++i) r.block(512, stopped());
        float peak = 0.0f;
        for (float v : r.out) peak = std::max(peak, std::abs(v));
        EXPECT_LE(peak, PreviewEngine::kCeiling + 1e-6f);
        EXPECT_GT(peak, 0.8f);
    }
}

TEST(PreviewEngine, BlockLimitAndRefusedVoices) {
    PreviewEngine engine;
    engine.prepare(kRate, 512, 2);
    EXPECT_EQ(engine.maxBlock(), 4096);
    ASSERT_TRUE(
        engine.play(engine.makeVoice(source(dc(96000), std::nullopt, AssetShape::oneShot, true), false, 0, false)));
    Renderer r(engine);
    r.block(4096, stopped());
    EXPECT_NEAR(r.out[4095], 0.5f, 1e-6f);
    r.out.clear();
    r.block(8192, stopped());
    for (float v : r.out) ASSERT_EQ(v, 0.0f);

    // Voices built for the set-up before a prepare are refused.
    auto oldRate = engine.makeVoice(source(dc(4800), std::nullopt, AssetShape::oneShot, false), false, 0, false);
    auto oldBlock = engine.makeVoice(source(dc(4800), std::nullopt, AssetShape::oneShot, false), false, 0, false);
    engine.prepare(44100.0, 512, 2);
    EXPECT_FALSE(engine.play(std::move(oldRate)));
    auto fresh = engine.makeVoice(source(dc(4800), std::nullopt, AssetShape::oneShot, false), false, 0, false);
    engine.prepare(44100.0, 8192, 2);
    EXPECT_FALSE(engine.play(std::move(fresh)));
    EXPECT_FALSE(engine.playing.load());
    EXPECT_TRUE(
        engine.play(engine.makeVoice(source(dc(4800), std::nullopt, AssetShape::oneShot, false), false, 0, false)));
    (void)oldBlock;
}

} // namespace
