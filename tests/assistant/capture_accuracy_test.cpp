// Sample accuracy of captures: the input is a ramp whose value is the
// absolute sample index, so the file read back must start on the bar-line
// sample, rise by exactly 1 per sample and have the exact length, whatever
// the block sizes, tempo, signature and bar grid.
#include "capture_rig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <tuple>

namespace {

using oq::TimeSignature;
using oqtest::CaptureRig;
using oqtest::Transport;

enum class Tempo { t120, t97_3, t120to60 };
constexpr double kRate = 48000.0;
constexpr int kBars = 2;
constexpr double kSeconds = 2.5;

struct Expected {
    long long start = 0;
    long long length = 0;
    long long tempoChangeAt = -1;
};

double spq(double bpm) {
    return oq::samplesPerPpq(bpm, kRate);
}

// Where the capture must start and how long it must be, from the transport
// alone: the first bar line after the start position, then two bars at the
// tempo the DAW reports (the change to 60 comes half a bar after the line).
Expected expectBars(const Transport& t, Tempo tempo) {
    const double first = tempo == Tempo::t97_3 ? 97.3 : 120.0;
    const double bar = oq::barLengthPpq(t.sig);
    const double origin = t.barOrigin.value_or(0.0);
    const double line = origin + std::ceil((t.startPpq - origin) / bar) * bar;
    Expected e;
    e.start = std::llround((line - t.startPpq) * spq(first));
    if (tempo != Tempo::t120to60) {
        e.length = std::llround(kBars * bar * spq(first));
        return e;
    }
    const long long half = std::llround(bar / 2 * spq(120.0));
    e.tempoChangeAt = e.start + half;
    e.length = half + std::llround((kBars * bar - half / spq(120.0)) * spq(60.0));
    return e;
}

std::function<int()> sizes(int blockSize) {
    if (blockSize > 0) return [blockSize] { return blockSize; };
    auto rng = std::make_shared<std::mt19937>(29);
    return [rng] { return std::uniform_int_distribution<int>(1, 2048)(*rng); };
}

void expectRamp(const juce::AudioBuffer<float>& audio, long long start, long long length) {
    ASSERT_EQ(audio.getNumChannels(), 2);
    ASSERT_EQ(audio.getNumSamples(), length);
    const float* left = audio.getReadPointer(0);
    const float* right = audio.getReadPointer(1);
    for (int i = 0; i < audio.getNumSamples(); ++i) {
        const auto want = static_cast<float>(start + i);
        if (left[i] != want || right[i] != -want) {
            FAIL() << "sample " << i << " holds " << left[i] << "/" << right[i] << ", expected " << want;
        }
    }
}

using Params = std::tuple<int, Tempo, TimeSignature, bool>;

class BarsRamp : public ::testing::TestWithParam<Params> {};

TEST_P(BarsRamp, StartsOnTheBarLineAndKeepsWholeBars) {
    const auto [blockSize, tempo, sig, barStartReported] = GetParam();
    Transport t;
    t.sampleRate = kRate;
    t.sig = sig;
    if (barStartReported) t.barOrigin = 0.5; // a grid that does not start at 0
    const Expected e = expectBars(t, tempo);
    if (tempo == Tempo::t97_3) t.tempoAt = [](long long) { return 97.3; };
    if (tempo == Tempo::t120to60) {
        const long long at = e.tempoChangeAt;
        t.tempoAt = [at](long long s) { return s < at ? 120.0 : 60.0; };
    }

    CaptureRig rig(t);
    ASSERT_TRUE(rig.startBars(kBars));
    std::vector<long long> cuts;
    if (e.tempoChangeAt >= 0) cuts.push_back(e.tempoChangeAt);
    // Every other block bypassed: a capture keeps recording through the DAW's bypass.
    rig.run(e.start + e.length + 5000, sizes(blockSize), cuts, /*alternateBypass=*/blockSize == 512);

    const auto record = rig.finalise();
    ASSERT_TRUE(record.has_value());
    EXPECT_FALSE(record->discarded);
    EXPECT_FALSE(record->overflowed);
    EXPECT_EQ(record->bars, kBars);
    EXPECT_DOUBLE_EQ(record->seconds, static_cast<double>(e.length) / kRate);
    EXPECT_DOUBLE_EQ(record->bpm, tempo == Tempo::t97_3 ? 97.3 : 120.0);
    EXPECT_EQ(record->sig, sig);
    EXPECT_EQ(record->channels, 2);
    EXPECT_EQ(record->name, "take");
    expectRamp(oqtest::readWav(juce::File(record->path)), e.start, e.length);
}

std::string name(const ::testing::TestParamInfo<Params>& info) {
    const auto [blockSize, tempo, sig, barStart] = info.param;
    const char* tempoName = tempo == Tempo::t120 ? "120" : tempo == Tempo::t97_3 ? "97_3" : "120to60";
    return "block" + (blockSize > 0 ? std::to_string(blockSize) : std::string("Random")) + "_" + tempoName + "_" +
           std::to_string(sig.numerator) + "of" + std::to_string(sig.denominator) +
           (barStart ? "_barStart" : "_noBarStart");
}

INSTANTIATE_TEST_SUITE_P(Grid, BarsRamp,
                         ::testing::Combine(::testing::Values(1, 31, 64, 480, 512, 1000, 4096, 0),
                                            ::testing::Values(Tempo::t120, Tempo::t97_3, Tempo::t120to60),
                                            ::testing::Values(TimeSignature{4, 4}, TimeSignature{3, 4},
                                                              TimeSignature{7, 8}, TimeSignature{6, 8}),
                                            ::testing::Bool()),
                         name);

class SecondsRamp : public ::testing::TestWithParam<int> {};

TEST_P(SecondsRamp, StartsAtOnceAndKeepsExactSeconds) {
    Transport t;
    t.sampleRate = kRate;
    CaptureRig rig(t);
    rig.run(777, sizes(GetParam())); // the capture starts in the first block after the arm
    const long long start = rig.now();
    ASSERT_TRUE(rig.startSeconds(kSeconds));
    rig.run(std::llround(kSeconds * kRate) + 5000, sizes(GetParam()));
    const auto record = rig.finalise();
    ASSERT_TRUE(record.has_value());
    EXPECT_FALSE(record->discarded);
    EXPECT_EQ(record->bars, 0);
    EXPECT_DOUBLE_EQ(record->seconds, kSeconds);
    expectRamp(oqtest::readWav(juce::File(record->path)), start, std::llround(kSeconds * kRate));
}

INSTANTIATE_TEST_SUITE_P(BlockSizes, SecondsRamp, ::testing::Values(1, 31, 64, 480, 512, 1000, 4096, 0));

// A DAW that reports no position or no tempo: a bars capture starts at once,
// counted at 120 BPM when no tempo is known.
TEST(CaptureRamp, WithoutPositionOrTempoStartsAtOnce) {
    for (const bool reportTempo : {false, true}) {
        SCOPED_TRACE(reportTempo ? "tempo, no position" : "no tempo, no position");
        Transport t;
        t.sampleRate = kRate;
        t.reportPosition = false;
        t.reportTempo = reportTempo;
        t.tempoAt = [](long long) { return 97.3; };
        CaptureRig rig(t);
        rig.run(1000, sizes(256));
        const long long start = rig.now();
        ASSERT_TRUE(rig.startBars(1));
        rig.run(300000, sizes(256));
        const auto record = rig.finalise();
        ASSERT_TRUE(record.has_value());
        const double bpm = reportTempo ? 97.3 : 120.0;
        EXPECT_DOUBLE_EQ(record->bpm, reportTempo ? 97.3 : 0.0);
        EXPECT_EQ(record->bars, 1);
        expectRamp(oqtest::readWav(juce::File(record->path)), start, std::llround(4 * spq(bpm)));
    }
}

} // namespace
