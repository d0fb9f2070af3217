// MIDI files rendered to tones: durations, tempo, what gives nothing, and
// files whose render would be too long or too large.
#include "files/midi_render.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

namespace af = oq::audiofiles;

struct Event {
    double tick;
    juce::MidiMessage message;
};

class MidiRender : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(folder.createDirectory()); }
    void TearDown() override { folder.deleteRecursively(); }

    juce::File midi(const juce::String& name, const std::vector<std::vector<Event>>& tracks,
                    int ticksPerQuarter = 960) {
        juce::MidiFile file;
        file.setTicksPerQuarterNote(ticksPerQuarter);
        for (const auto& events : tracks) {
            juce::MidiMessageSequence sequence;
            for (const auto& e : events) {
                auto m = e.message;
                m.setTimeStamp(e.tick);
                sequence.addEvent(m);
            }
            file.addTrack(sequence);
        }
        const auto f = folder.getChildFile(name);
        juce::FileOutputStream out(f);
        EXPECT_TRUE(out.openedOk());
        EXPECT_TRUE(file.writeTo(out));
        return f;
    }

    // The first and last samples louder than a whisper, in seconds.
    static std::pair<double, double> soundingSpan(const juce::AudioBuffer<float>& b, double rate) {
        int first = -1;
        int last = -1;
        for (int i = 0; i < b.getNumSamples(); ++i)
            if (std::abs(b.getSample(0, i)) > 1e-4f) {
                if (first < 0) first = i;
                last = i;
            }
        return {first / rate, last / rate};
    }

    juce::File folder = juce::File::createTempFile("oq-midi");
};

juce::MidiMessage on(int note, int velocity = 100) {
    return juce::MidiMessage::noteOn(1, note, juce::uint8(velocity));
}
juce::MidiMessage off(int note) {
    return juce::MidiMessage::noteOff(1, note);
}

TEST_F(MidiRender, NoteDurationsAndTempo) {
    constexpr double rate = 48000.0;
    const struct {
        const char* name;
        std::vector<Event> events;
        double bpm;
        bool plain;
        double start, end; // expected sounding span (s)
        int length;        // expected buffer length
        int ticksPerQuarter = 960;
    } cases[] = {
        // No note-off: half a second, plus the 20 ms release.
        {"open", {{0, on(69)}}, 120.0, true, 0.0, 0.52, int((0.5 + 0.02 + 0.05) * rate)},
        // A note-off 10 ms in still sounds 50 ms, plus its release.
        {"short", {{0, on(69)}, {10, off(69)}}, 60.0, true, 0.0, 0.07, int((0.01 + 0.02 + 0.05) * rate), 1000},
        // bpm 0 plays at 120: one quarter (960 ticks) is 0.5 s.
        {"bpm0", {{960, on(60)}, {1920, off(60)}}, 0.0, true, 0.5, 1.02, int((1.0 + 0.02 + 0.05) * rate)},
        {"bpm60", {{960, on(60)}, {1920, off(60)}}, 60.0, true, 1.0, 2.02, int((2.0 + 0.02 + 0.05) * rate)},
        // The other voice releases over 0.35 s.
        {"voice", {{0, on(57)}, {960, off(57)}}, 120.0, false, 0.0, 0.5, int((0.5 + 0.35 + 0.05) * rate)},
    };
    for (const auto& c : cases) {
        const auto out =
            af::renderMidi(midi(c.name + juce::String(".mid"), {c.events}, c.ticksPerQuarter), c.bpm, rate, c.plain);
        ASSERT_NE(out, nullptr) << c.name;
        EXPECT_EQ(out->getNumChannels(), 2);
        EXPECT_EQ(out->getNumSamples(), c.length) << c.name;
        const auto [start, end] = soundingSpan(*out, rate);
        EXPECT_NEAR(start, c.start, 0.002) << c.name;
        if (c.plain) {
            EXPECT_NEAR(end, c.end, 0.002) << c.name;
        } else {
            EXPECT_GT(end, c.end) << c.name; // an exponential release rings on past the note
        }
        for (int i = 0; i < out->getNumSamples(); i += 101) ASSERT_EQ(out->getSample(0, i), out->getSample(1, i));
    }
}

TEST_F(MidiRender, PlainToneIsTheSineOfTheNote) {
    const auto out = af::renderMidi(midi("a.mid", {{{0, on(69)}, {960, off(69)}}}), 120.0, 48000.0, true);
    ASSERT_NE(out, nullptr);
    for (int k = 100; k < 20000; k += 37)
        ASSERT_NEAR(out->getSample(0, k), 0.18 * std::sin(2.0 * M_PI * 440.0 * k / 48000.0), 1e-5) << k;
}

TEST_F(MidiRender, NothingToPlayGivesNull) {
    const auto velocityZero = midi("v0.mid", {{{0, on(60, 0)}, {960, on(62, 0)}}});
    const auto controllers = midi("cc.mid", {{{0, juce::MidiMessage::controllerEvent(1, 7, 100)}}});
    const auto notMidi = folder.getChildFile("text.mid");
    ASSERT_TRUE(notMidi.replaceWithText("MThd but not really"));
    for (const auto& f : {velocityZero, controllers, notMidi, folder.getChildFile("missing.mid")})
        EXPECT_EQ(af::renderMidi(f, 120.0, 48000.0, true), nullptr) << f.getFileName();
}

TEST_F(MidiRender, RendersOverTheBoundsAreRefusedBeforeAllocating) {
    // One note-off at a huge tick (the largest a delta time can say): days
    // of audio, over 2^31 samples.
    const auto huge = midi("huge.mid", {{{0, on(60)}, {268435455.0, off(60)}}});
    EXPECT_EQ(af::renderMidi(huge, 120.0, 48000.0, true), nullptr);
    // Just under ten minutes renders; just over does not.
    const double ticksPerSecond = 1920.0; // 960 per quarter at 120 bpm
    EXPECT_NE(
        af::renderMidi(midi("under.mid", {{{0, on(60)}, {599.0 * ticksPerSecond, off(60)}}}), 120.0, 8000.0, true),
        nullptr);
    EXPECT_EQ(af::renderMidi(midi("over.mid", {{{0, on(60)}, {600.0 * ticksPerSecond, off(60)}}}), 120.0, 8000.0, true),
              nullptr);
    // Many long notes at once: over the note-sample budget though short enough.
    std::vector<std::vector<Event>> tracks;
    for (int t = 0; t < 16; ++t) {
        std::vector<Event> events;
        for (int n = 0; n < 8; ++n) {
            events.push_back({0, on(40 + n + t)});
            events.push_back({400.0 * ticksPerSecond, off(40 + n + t)});
        }
        tracks.push_back(events);
    }
    EXPECT_EQ(af::renderMidi(midi("dense.mid", tracks), 120.0, 48000.0, true), nullptr);
    // Rates outside 8 kHz to 384 kHz.
    const auto fine = midi("fine.mid", {{{0, on(60)}, {960, off(60)}}});
    EXPECT_EQ(af::renderMidi(fine, 120.0, 1.0e9, true), nullptr);
    EXPECT_EQ(af::renderMidi(fine, 120.0, 0.0, true), nullptr);
    EXPECT_NE(af::renderMidi(fine, 120.0, 44100.0, false), nullptr);
}

} // namespace
