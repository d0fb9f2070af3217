// The audition player: the mix runs block by block on the test's thread, as
// the audio thread would run it, inside the real-time guard.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <thread>
#include <vector>

#include "host/library/audition.h"
#include "support/alloc_guard.h"
#include "support/audio_fixtures.h"
#include "temp_folder.h"

using oqhost::Audition;
using oqhosttest::TempFolder;

namespace {

constexpr int kRate = 48000;
constexpr int kBlock = 256;
constexpr int kFade = 240; // 5 ms at 48 kHz

// A stereo 32-bit float WAV file: frame i holds left(i) and right(i).
juce::File writeWav(const juce::File& file, int frames, const std::function<float(int)>& left,
                    const std::function<float(int)>& right, int rate = kRate, int channels = 2) {
    std::vector<double> samples;
    for (int i = 0; i < frames; ++i) {
        samples.push_back(left(i));
        if (channels == 2) samples.push_back(right(i));
    }
    const auto bytes = oqtest::wavFile({channels, rate, 32, true}, samples);
    file.replaceWithData(bytes.data(), bytes.size());
    return file;
}

float rampL(int i) {
    return 0.25f + static_cast<float>(i) * 1e-5f;
}
float rampR(int i) {
    return -0.25f - static_cast<float>(i) * 1e-5f;
}
float half(int) {
    return 0.5f;
}

// Waits until the reading thread has decoded `frames` frames (a hang guard,
// not a timing check).
void waitForFrames(const Audition& audition, int frames) {
    for (int i = 0; i < 10000 && audition.framesPending() < frames; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_GE(audition.framesPending(), frames);
}

// Mixes `frames` frames in blocks into an output of `channels` channels that
// holds `base` (the plug-in's own output) and returns what came out, one
// vector per channel. Each block must neither allocate nor free, and take no
// lock but the audition's try-lock.
std::vector<std::vector<float>> mixFrames(Audition& audition, int frames, int channels = 2, float base = 0.0f) {
    std::vector<std::vector<float>> out(static_cast<std::size_t>(channels));
    juce::AudioBuffer<float> block(channels, kBlock);
    for (int done = 0; done < frames; done += kBlock) {
        const int n = std::min(kBlock, frames - done);
        for (int c = 0; c < channels; ++c) juce::FloatVectorOperations::fill(block.getWritePointer(c), base, kBlock);
        oqtest::RealtimeScope scope("audition mix");
        audition.mix(block, n);
        const oqtest::RealtimeViolations seen = scope.release();
        EXPECT_EQ(seen.allocations, 0u);
        EXPECT_EQ(seen.deallocations, 0u);
        EXPECT_EQ(seen.locks, seen.tryLocks);
        EXPECT_LE(seen.tryLocks, 1u);
        for (int c = 0; c < channels; ++c)
            out[static_cast<std::size_t>(c)].insert(out[static_cast<std::size_t>(c)].end(), block.getReadPointer(c),
                                                    block.getReadPointer(c) + n);
    }
    return out;
}

// Mixes blocks until the newest request sounds and returns the left channel
// from its first sound on, `frames` frames long. Blocks are mixed only once
// the reading thread has decoded them, so no gap of an empty ring shows.
std::vector<float> mixUntilSound(Audition& audition, int frames) {
    std::vector<float> heard;
    for (int tries = 0; tries < 10000 && static_cast<int>(heard.size()) < frames; ++tries) {
        if (audition.framesPending() < (heard.empty() ? 1 : kBlock)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        const std::vector<float> left = mixFrames(audition, kBlock)[0];
        auto from = left.begin();
        if (heard.empty()) from = std::find_if(left.begin(), left.end(), [](float x) { return x != 0.0f; });
        heard.insert(heard.end(), from, left.end());
    }
    EXPECT_GE(static_cast<int>(heard.size()), frames);
    heard.resize(static_cast<std::size_t>(frames));
    return heard;
}

class AuditionTest : public ::testing::Test {
  protected:
    TempFolder temp;
    Audition audition;
};

} // namespace

TEST_F(AuditionTest, PlaysTheFileFromItsStartUntilItEnds) {
    const juce::File file = writeWav(temp / "a.wav", 3000, rampL, rampR);
    ASSERT_TRUE(audition.play(file));
    EXPECT_EQ(audition.currentFile(), file.getFullPathName());
    waitForFrames(audition, 3000);

    // Silent until the processor prepares it.
    EXPECT_FALSE(audition.isPrepared());
    const auto unprepared = mixFrames(audition, kBlock);
    EXPECT_EQ(unprepared[0], std::vector<float>(kBlock, 0.0f));
    EXPECT_EQ(audition.framesPending(), 3000);

    audition.prepare(kRate);
    const float base = 0.125f;
    const auto first = mixFrames(audition, kBlock, 3, base);
    EXPECT_EQ(audition.currentFile(), file.getFullPathName());
    const auto rest = mixFrames(audition, 3000 + 2 * kBlock - kBlock, 3, base);
    for (int c = 0; c < 3; ++c) {
        std::vector<float> all = first[static_cast<std::size_t>(c)];
        all.insert(all.end(), rest[static_cast<std::size_t>(c)].begin(), rest[static_cast<std::size_t>(c)].end());
        for (int i = 0; i < 3000; ++i) {
            // Added to the output; the third channel takes the right one.
            const float expected = base + (c == 0 ? rampL(i) : rampR(i));
            ASSERT_EQ(all[static_cast<std::size_t>(i)], expected) << "channel " << c << " frame " << i;
        }
        for (std::size_t i = 3000; i < all.size(); ++i) ASSERT_EQ(all[i], base) << "channel " << c << " frame " << i;
    }
    // The end of the file ends the audition without a stop.
    EXPECT_TRUE(audition.currentFile().isEmpty());
    EXPECT_FALSE(audition.isPlaying());
}

TEST_F(AuditionTest, SwitchFadesTheOldFileThenPlaysTheNewOneFromItsStart) {
    const juce::File a = writeWav(temp / "a.wav", 20000, half, half);
    const juce::File b = writeWav(temp / "b.wav", 2000, rampL, rampR);
    audition.prepare(kRate);
    ASSERT_TRUE(audition.play(a));
    waitForFrames(audition, 20000);
    const auto before = mixFrames(audition, 4 * kBlock);
    EXPECT_EQ(before[0].back(), 0.5f);

    ASSERT_TRUE(audition.play(b));
    EXPECT_EQ(audition.currentFile(), b.getFullPathName());
    waitForFrames(audition, 20000 - 4 * kBlock + 2000);
    const auto after = mixFrames(audition, kFade + 2000 + kBlock);
    for (int c = 0; c < 2; ++c) {
        const auto& out = after[static_cast<std::size_t>(c)];
        // A short fade: it falls from the old level to silence in even steps.
        float previous = 0.5f;
        for (int i = 0; i < kFade; ++i) {
            ASSERT_LT(out[static_cast<std::size_t>(i)], previous) << i;
            ASSERT_NEAR(previous - out[static_cast<std::size_t>(i)], 0.5f / kFade, 1e-6f) << i;
            previous = out[static_cast<std::size_t>(i)];
        }
        EXPECT_EQ(previous, 0.0f);
        for (int i = 0; i < 2000; ++i)
            ASSERT_EQ(out[static_cast<std::size_t>(kFade + i)], c == 0 ? rampL(i) : rampR(i)) << i;
        for (std::size_t i = kFade + 2000; i < out.size(); ++i) ASSERT_EQ(out[i], 0.0f) << i;
    }
    EXPECT_TRUE(audition.currentFile().isEmpty());
    EXPECT_EQ(audition.framesPending(), 0); // nothing of the old file is left to play
}

TEST_F(AuditionTest, StopFadesOutThenStaysSilent) {
    const juce::File a = writeWav(temp / "a.wav", 20000, half, half);
    audition.prepare(kRate);
    ASSERT_TRUE(audition.play(a));
    waitForFrames(audition, 20000);
    mixFrames(audition, 2 * kBlock);

    audition.stop();
    EXPECT_TRUE(audition.currentFile().isEmpty());
    const auto out = mixFrames(audition, 20 * kBlock);
    EXPECT_GT(out[0][0], 0.49f);
    EXPECT_LT(out[0][kFade / 2], 0.26f);
    EXPECT_EQ(out[0][kFade - 1], 0.0f);
    for (std::size_t i = kFade; i < out[0].size(); ++i) ASSERT_EQ(out[0][i] + out[1][i], 0.0f) << i;
    EXPECT_EQ(audition.framesPending(), 0);
}

TEST_F(AuditionTest, AFileNoReaderTakesLeavesThePlayingOneAlone) {
    const juce::File a = writeWav(temp / "a.wav", 6000, rampL, rampR);
    audition.prepare(kRate);
    ASSERT_TRUE(audition.play(a));
    waitForFrames(audition, 6000);
    const auto first = mixFrames(audition, 1000);

    const juce::File garbage = temp / "garbage.wav";
    garbage.replaceWithText("this is no audio file at all");
    EXPECT_FALSE(audition.play(garbage));
    EXPECT_FALSE(audition.play(temp / "missing.wav"));
    EXPECT_FALSE(audition.play(temp.path()));
    EXPECT_EQ(audition.currentFile(), a.getFullPathName());

    // It goes on where it was, without a fade or a gap.
    const auto next = mixFrames(audition, 1000);
    EXPECT_EQ(first[0].back(), rampL(999));
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(next[0][static_cast<std::size_t>(i)], rampL(1000 + i)) << i;
}

TEST_F(AuditionTest, ResamplesToTheProcessorRateAndPlaysMonoOnBothSides) {
    // 0.1 s of a 441 Hz sine at 44.1 kHz, mono, heard at 48 kHz.
    const juce::File file = writeWav(
        temp / "mono.wav", 4410,
        [](int i) { return 0.5f * static_cast<float>(std::sin(2.0 * M_PI * 441.0 * i / 44100.0)); }, nullptr, 44100, 1);
    audition.prepare(kRate);
    ASSERT_TRUE(audition.play(file));
    waitForFrames(audition, 4790);
    const auto out = mixFrames(audition, 5200);

    EXPECT_EQ(out[0], out[1]);
    int last = 0;
    int rising = 0;
    for (int i = 1; i < 5200; ++i) {
        if (out[0][static_cast<std::size_t>(i)] != 0.0f) last = i;
        if (out[0][static_cast<std::size_t>(i - 1)] < 0.0f && out[0][static_cast<std::size_t>(i)] >= 0.0f) ++rising;
    }
    EXPECT_NEAR(last, 4800, 3); // the file's 0.1 s at the new rate
    EXPECT_NEAR(rising, 44, 1); // 441 Hz stays 441 Hz
    EXPECT_TRUE(audition.currentFile().isEmpty());
}

TEST_F(AuditionTest, PlayAndStopReturnAtOnceWhileNoBlockIsMixed) {
    // The DAW processes nothing now: a player that waited for the audio
    // thread to acknowledge would hang here for about a second per call.
    const juce::File a = writeWav(temp / "a.wav", 20000, half, half);
    const juce::File b = writeWav(temp / "b.wav", 20000, rampL, rampR);
    audition.prepare(kRate);
    ASSERT_TRUE(audition.play(a));
    waitForFrames(audition, 20000);
    mixFrames(audition, kBlock);

    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(audition.play(i % 2 == 0 ? b : a));
        audition.stop();
    }
    ASSERT_TRUE(audition.play(b));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_LT(elapsed, std::chrono::seconds(2)); // 21 calls; the stalling player took over 10 s

    // When the DAW processes again, what played fades out and the last
    // request plays from its start.
    const auto fade = mixFrames(audition, kFade);
    EXPECT_GT(fade[0][0], 0.49f);
    EXPECT_EQ(fade[0][kFade - 1], 0.0f);
    const std::vector<float> heard = mixUntilSound(audition, 1000);
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(heard[static_cast<std::size_t>(i)], rampL(i)) << i;
}
