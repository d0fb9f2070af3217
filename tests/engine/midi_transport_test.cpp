/*
 * Checks how MIDI wheel and controller bytes are scaled, and how the transport clock turns a
 * tempo, a beat anchor and a sample time into a position. In the clock tests set() supplies the
 * state first, and beginTick() then fills the TickInfo whose fields are compared.
 */
#include "runtime/midi_state.h"
#include "runtime/transport_clock.h"

#include <gtest/gtest.h>

namespace {

TEST(MidiState, PitchBendTable) {
    struct Case {
        int lsb, msb;
        float bend;
    } cases[] = {
        {0, 64, 0.0f},           {0, 0, -1.0f},  {127, 127, 8191.0f / 8192.0f},
        {1, 64, 1.0f / 8192.0f}, {0, 32, -0.5f}, {128 + 0, 128 + 64, 0.0f}, // data bytes are read modulo 128
    };
    // The two bytes form msb * 128 + lsb, centred on 8192 and divided by it: {0, 32} is 4096, so
    // -0.5.
    for (const Case& c : cases) EXPECT_EQ(oq::MidiState::bendValue(c.lsb, c.msb), c.bend) << c.lsb << " " << c.msb;
    EXPECT_EQ(oq::MidiState::controlValue(127), 1.0f);
    EXPECT_EQ(oq::MidiState::controlValue(0), 0.0f);
}

TEST(TransportClock, TempoIsClampedAndPositionFollowsTheAnchor) {
    struct Case {
        double bpm, expected;
    } cases[] = {{0.0, 1.0}, {-5.0, 1.0}, {2000.0, 999.0}, {140.0, 140.0}};
    for (const Case& c : cases) {
        oq::TransportClock t;
        t.set(c.bpm, 0.0, 0, true);
        EXPECT_EQ(t.bpm(), c.expected);
    }
    oq::TransportClock t;
    oq::TickInfo info;
    t.set(120.0, 4.0, 64, true);
    t.beginTick(64 + 48000, 48000.0, info);
    EXPECT_DOUBLE_EQ(info.ppq, 6.0); // one second at 120 bpm: two beats on
    EXPECT_TRUE(info.playing);
}

TEST(TransportClock, StoppedPositionKeepsAdvancingFromTheLastPlayingOne) {
    oq::TransportClock t;
    oq::TickInfo info;
    t.set(120.0, 8.0, 0, true);
    t.beginTick(0, 48000.0, info);
    EXPECT_EQ(info.ppq, 8.0);
    t.set(60.0, 100.0, 32, false); // a stopped state: its ppq is not taken
    t.beginTick(32, 48000.0, info);
    EXPECT_FALSE(info.playing);
    EXPECT_EQ(info.ppq, 8.0);
    t.beginTick(64, 48000.0, info);
    // The tick at 32 still reported 8.0; each later one adds 32 samples at the new 60 bpm, 32 /
    // 48000 of a beat.
    EXPECT_DOUBLE_EQ(info.ppq, 8.0 + 60.0 * 32.0 / 60.0 / 48000.0);
    t.beginTick(96, 48000.0, info);
    EXPECT_DOUBLE_EQ(info.ppq, 8.0 + 2 * (60.0 * 32.0 / 60.0 / 48000.0));
}

} // namespace
