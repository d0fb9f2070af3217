// The capture clock: arming limits, the start on the bar line, the end after
// the requested bars or seconds, stops, cancels, transport and tempo changes.
#include "capture_clock.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

using oq::CaptureBlockInfo;
using oq::CaptureBlockResult;
using oq::CaptureClock;

// A DAW transport feeding the clock block by block, adding up what it keeps.
struct Feed {
    double rate = 48000.0;
    double ppq = 0.0;
    double tempo = 120.0; // 0: not reported
    bool positionReported = true;
    bool playing = true;
    bool offline = false;
    oq::TimeSignature sig{4, 4};

    long long sample = 0;
    std::optional<long long> startedAt;
    long long kept = 0;
    std::optional<CaptureBlockResult> finished;

    CaptureBlockResult block(CaptureClock& clock, int n) {
        CaptureBlockInfo info;
        info.numSamples = n;
        info.sampleRate = rate;
        info.playing = playing;
        info.offline = offline;
        if (positionReported) info.position = ppq;
        if (tempo > 0) info.tempo = tempo;
        info.timeSignature = sig;
        const auto r = clock.process(info);
        if (r.started) startedAt = sample + r.offset;
        kept += r.count;
        if (r.finished) finished = r;
        if (playing) ppq += n / oq::samplesPerPpq(tempo > 0 ? tempo : 120.0, rate);
        sample += n;
        return r;
    }
    // Blocks of n until the clock finishes or `limit` samples have passed.
    void run(CaptureClock& clock, int n, long long limit) {
        for (long long end = sample + limit; sample < end && !finished;) block(clock, n);
    }
    void runSamples(CaptureClock& clock, int n, long long samples) {
        for (long long end = sample + samples; sample < end;) block(clock, n);
    }
};

TEST(CaptureClock, ArmLimits) {
    CaptureClock c;
    EXPECT_EQ(c.state(), CaptureClock::idle);
    EXPECT_EQ(c.bars(), 4);
    const std::pair<int, int> bars[] = {{0, 1}, {-5, 1}, {1, 1}, {16, 16}, {17, 16}, {40, 16}};
    for (auto [asked, armed] : bars) {
        c.armBars(asked);
        EXPECT_EQ(c.bars(), armed) << asked;
        EXPECT_TRUE(c.barsMode());
        EXPECT_EQ(c.state(), CaptureClock::armed);
    }
    const std::pair<double, double> seconds[] = {{0.2, 1}, {1, 1}, {2.5, 2.5}, {60, 60}, {600, 60}};
    for (auto [asked, armed] : seconds) {
        c.armSeconds(asked);
        EXPECT_DOUBLE_EQ(c.seconds(), armed) << asked;
        EXPECT_FALSE(c.barsMode());
    }
}

TEST(CaptureClock, StartsOnTheNextBarLineAndEndsAfterTheBars) {
    CaptureClock c;
    Feed f;
    f.ppq = 3.5;
    c.armBars(1);
    // 12000 samples to the bar line at 4: armed through 23 blocks, then the line at 12000 - 23*512 = 224.
    for (int i = 0; i < 23; ++i) {
        EXPECT_EQ(f.block(c, 512).count, 0);
        EXPECT_EQ(c.state(), CaptureClock::armed);
    }
    const auto first = f.block(c, 512);
    EXPECT_TRUE(first.started);
    EXPECT_EQ(first.offset, 224);
    EXPECT_EQ(first.count, 512 - 224);
    f.run(c, 512, 200000);
    ASSERT_TRUE(f.finished);
    EXPECT_EQ(*f.startedAt, 12000);
    EXPECT_EQ(f.kept, 96000);
    EXPECT_EQ(f.finished->total, 96000);
    EXPECT_FALSE(f.finished->discard);
    EXPECT_EQ(c.state(), CaptureClock::finished);
    EXPECT_EQ(c.wholeBars(), 1);
    EXPECT_DOUBLE_EQ(c.startTempo(), 120);
}

struct StopCase {
    const char* name;
    int bars;
    double stopAfterBars; // 0: no stop
    bool dawStops;        // the DAW stops instead of the page
    long long total;
    bool discard;
};

TEST(CaptureClock, StopsKeepWholeBars) {
    const StopCase cases[] = {
        {"stop after 1.5 of 2 bars", 2, 1.5, false, 96000, false},
        {"stop after 0.7 of 2 bars", 2, 0.7, false, 0, true},
        {"stop after 2.6 of 4 bars", 4, 2.6, false, 192000, false},
        {"DAW stops after 3.2 of 4 bars", 4, 3.2, true, 288000, false},
        {"DAW stops after 0.5 of 2 bars", 2, 0.5, true, 0, true},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        CaptureClock c;
        Feed f;
        c.armBars(k.bars);
        f.runSamples(c, 480, static_cast<long long>(k.stopAfterBars * 96000)); // starts at once, on the line at 0
        EXPECT_FALSE(f.finished);
        if (k.dawStops)
            f.playing = false;
        else
            c.requestStop();
        f.block(c, 480);
        ASSERT_TRUE(f.finished);
        EXPECT_EQ(f.finished->total, k.total);
        EXPECT_EQ(f.finished->discard, k.discard);
        EXPECT_EQ(f.finished->count, 0);
        EXPECT_EQ(c.wholeBars(), static_cast<int>(k.stopAfterBars));
    }
}

TEST(CaptureClock, CancelAndStopBeforeTheStart) {
    for (const bool recording : {false, true}) {
        for (const bool viaStop : {false, true}) {
            if (recording && viaStop) continue; // a stop while recording keeps whole bars (above)
            SCOPED_TRACE(::testing::Message() << "recording " << recording << " stop " << viaStop);
            CaptureClock c;
            Feed f;
            f.ppq = recording ? 0.0 : 1.0;
            c.armBars(2);
            f.block(c, 512);
            EXPECT_EQ(c.state(), recording ? CaptureClock::recording : CaptureClock::armed);
            viaStop ? c.requestStop() : c.cancel();
            f.block(c, 0); // a cancel is honoured even in an empty block
            ASSERT_TRUE(f.finished);
            EXPECT_TRUE(f.finished->discard);
            EXPECT_EQ(f.finished->total, 0);
            EXPECT_EQ(c.state(), CaptureClock::idle);
            EXPECT_EQ(c.samplesRecorded(), 0);
        }
    }
    CaptureClock idle;
    idle.cancel();
    idle.requestStop();
    Feed f;
    EXPECT_FALSE(f.block(idle, 512).finished);
}

TEST(CaptureClock, TransportGatesTheStart) {
    CaptureClock c;
    Feed f;
    f.ppq = 4.0;
    c.armBars(1);
    f.playing = false;
    f.runSamples(c, 512, 5120);
    EXPECT_EQ(c.state(), CaptureClock::armed) << "stays armed while the DAW is stopped";
    f.playing = true;
    f.offline = true;
    f.runSamples(c, 512, 5120);
    EXPECT_EQ(c.state(), CaptureClock::armed) << "offline rendering never starts a capture";
    f.offline = false;
    f.ppq = 4.0;
    f.block(c, 512);
    EXPECT_EQ(c.state(), CaptureClock::recording);
    EXPECT_EQ(*f.startedAt, 10240);

    // Recording, then offline: finished at the last whole bar (none yet).
    f.offline = true;
    f.block(c, 512);
    ASSERT_TRUE(f.finished);
    EXPECT_TRUE(f.finished->discard);

    // Empty blocks and a rate of 0 are ignored: a pending stop waits for a real block.
    CaptureClock s;
    Feed g;
    s.armSeconds(1);
    g.block(s, 512);
    s.requestStop();
    g.block(s, 0);
    g.rate = 0;
    g.block(s, 512);
    EXPECT_FALSE(g.finished);
    g.rate = 48000;
    g.block(s, 512);
    ASSERT_TRUE(g.finished);
    EXPECT_EQ(g.finished->total, 512);
}

TEST(CaptureClock, SecondsMode) {
    CaptureClock c;
    Feed f;
    f.rate = 44100;
    f.ppq = 1.3; // seconds mode does not wait for a bar line
    c.armSeconds(2);
    f.run(c, 1000, 200000);
    ASSERT_TRUE(f.finished);
    EXPECT_EQ(*f.startedAt, 0);
    EXPECT_EQ(f.kept, 88200);
    EXPECT_EQ(f.finished->total, 88200);
    EXPECT_EQ(f.finished->count, 200); // the last block gives only what is missing
    EXPECT_DOUBLE_EQ(c.progress(), 2.0);

    CaptureClock d;
    Feed g;
    d.armSeconds(10);
    g.runSamples(d, 512, 5120);
    EXPECT_DOUBLE_EQ(d.progress(), 5120 / 48000.0);
    g.playing = false;
    g.block(d, 512);
    ASSERT_TRUE(g.finished);
    EXPECT_EQ(g.finished->total, 5120);
    EXPECT_FALSE(g.finished->discard);
}

TEST(CaptureClock, FollowsTempoChanges) {
    // 120 BPM for half a bar, then 60: the rest of the bar takes twice as many samples.
    CaptureClock c;
    Feed f;
    c.armBars(2);
    f.runSamples(c, 500, 48000);
    EXPECT_NEAR(c.progress(), 0.5, 1e-9);
    f.tempo = 60;
    f.runSamples(c, 500, 96000);
    EXPECT_EQ(c.wholeBars(), 1);
    EXPECT_NEAR(c.progress(), 1.0, 1e-9);
    f.run(c, 500, 1000000);
    ASSERT_TRUE(f.finished);
    EXPECT_EQ(f.finished->total, 48000 + 96000 + 192000);
    EXPECT_EQ(c.wholeBars(), 2);
    EXPECT_DOUBLE_EQ(c.startTempo(), 120);

    // No tempo reported: counted at 120, start tempo 0, started at once.
    CaptureClock d;
    Feed g;
    g.tempo = 0;
    g.ppq = 1.7;
    d.armBars(1);
    g.run(d, 512, 1000000);
    ASSERT_TRUE(g.finished);
    EXPECT_EQ(*g.startedAt, 0);
    EXPECT_EQ(g.finished->total, 96000);
    EXPECT_DOUBLE_EQ(d.startTempo(), 0);
}

TEST(CaptureClock, SignatureOfTheFirstRecordedBlock) {
    CaptureClock c;
    Feed f;
    f.sig = {3, 4};
    c.armBars(2);
    f.block(c, 512);
    f.sig = {7, 8};
    f.run(c, 512, 1000000);
    ASSERT_TRUE(f.finished);
    EXPECT_EQ(c.timeSignature(), (oq::TimeSignature{3, 4}));
    EXPECT_EQ(f.finished->total, 2 * 3 * 24000);
}

} // namespace
