// Musical time: bar lines, offsets in a block and the page's labels.
#include "musical_time.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

namespace {

using oq::TimeSignature;

TEST(MusicalTime, Lengths) {
    EXPECT_DOUBLE_EQ(oq::beatLengthPpq({6, 8}), 0.5);
    EXPECT_DOUBLE_EQ(oq::barLengthPpq({7, 8}), 3.5);
    EXPECT_DOUBLE_EQ(oq::barLengthPpq({0, 0}), 4.0); // 0/0 reads as 4/4
    EXPECT_DOUBLE_EQ(oq::barLengthPpq({-3, 4}), 4.0);
    EXPECT_DOUBLE_EQ(oq::samplesPerPpq(120, 48000), 24000);
    EXPECT_EQ(oq::samplesPerPpq(0, 48000), 0);
    EXPECT_EQ(oq::samplesPerPpq(120, 0), 0);
}

struct NextLineCase {
    double ppq;
    TimeSignature sig;
    std::optional<double> barStart;
    double expected;
};

TEST(MusicalTime, NextBarLine) {
    const NextLineCase cases[] = {
        {8.0 - 1e-10, {4, 4}, std::nullopt, 8.0}, // within 1e-9 of the line: on it
        {8.0 + 1e-10, {4, 4}, std::nullopt, 8.0},
        {8.0 - 1e-8, {4, 4}, std::nullopt, 8.0},  // just before: the same line ahead
        {8.0 + 1e-8, {4, 4}, std::nullopt, 12.0}, // just after: the next one
        {8.001, {4, 4}, std::nullopt, 12.0},
        {8.001, {4, 4}, 1.0, 9.0},
        {0.0, {4, 4}, std::nullopt, 0.0},
        {3.3, {7, 8}, std::nullopt, 3.5},
        {3.3, {6, 8}, std::nullopt, 6.0},
        {3.3, {3, 4}, 0.5, 3.5},
        {-1.0, {4, 4}, std::nullopt, 0.0},
        {5.0, {0, 0}, std::nullopt, 8.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "ppq " << c.ppq << " sig " << c.sig.numerator << "/" << c.sig.denominator);
        EXPECT_DOUBLE_EQ(oq::nextBarLinePpq(c.ppq, c.sig, c.barStart), c.expected);
    }
}

struct OffsetCase {
    double ppq;
    double bpm;
    int numSamples;
    std::optional<double> barStart;
    std::optional<int> expected;
};

TEST(MusicalTime, BarLineOffsetInBlock) {
    const double sample = 1.0 / 24000.0; // one sample at 120 BPM, 48 kHz, in quarter notes
    const OffsetCase cases[] = {
        {3.5, 120, 512, std::nullopt, std::nullopt}, // 12000 samples away
        {3.99, 120, 512, std::nullopt, 240},
        {4.0, 120, 512, std::nullopt, 0}, // on the block's first sample
        {4.0 - 1e-9, 120, 512, std::nullopt, 0},
        {4.0 + 1e-9, 120, 512, std::nullopt, 0},
        {4.0 - 511 * sample, 120, 512, std::nullopt, 511}, // the last sample of the block
        {4.0 - 512 * sample, 120, 512, std::nullopt, std::nullopt},
        // Less than half a sample before the block end: the next block's first sample.
        {4.0 - 511.7 * sample, 120, 512, std::nullopt, std::nullopt},
        {4.0 + 0.3 * sample, 120, 512, std::nullopt, 0},
        {4.0 + 0.7 * sample, 120, 512, std::nullopt, std::nullopt}, // passed: the next line is a bar away
        {4.0 - 100.4 * sample, 120, 512, std::nullopt, 100},
        {4.0 - 100.6 * sample, 120, 512, std::nullopt, 101},
        {4.3, 120, 8192, 4.5, 4800},                // the reported bar grid
        {3.99, 0, 512, std::nullopt, std::nullopt}, // no tempo
        {3.99, 120, 0, std::nullopt, std::nullopt}, // empty block
        {3.99, std::numeric_limits<double>::quiet_NaN(), 512, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "ppq " << c.ppq << " bpm " << c.bpm << " n " << c.numSamples);
        EXPECT_EQ(oq::barLineOffsetInBlock(c.ppq, c.bpm, 48000, c.numSamples, {4, 4}, c.barStart), c.expected);
    }
}

struct LabelCase {
    double ppq;
    TimeSignature sig;
    std::optional<double> barStart;
    std::optional<long long> barCount;
    const char* expected;
};

TEST(MusicalTime, PositionLabel) {
    const LabelCase cases[] = {
        {0.0, {4, 4}, std::nullopt, std::nullopt, "1.1.1"},
        {5.75, {4, 4}, std::nullopt, std::nullopt, "2.2.4"},
        {8.0, {4, 4}, 8.0, 12, "13.1.1"},
        {8.0 - 1e-10, {4, 4}, std::nullopt, std::nullopt, "3.1.1"},
        {8.0 - 1e-8, {4, 4}, std::nullopt, std::nullopt, "2.4.4"},
        {3.25, {6, 8}, std::nullopt, std::nullopt, "2.1.2"}, // 6/8: bar 3 quarters, beat an eighth
        {3.75, {6, 8}, std::nullopt, std::nullopt, "2.2.2"}, // two sixteenths per eighth
        {3.4, {7, 8}, std::nullopt, std::nullopt, "1.7.2"},
        {2.0, {4, 4}, 3.0, std::nullopt, "1.3.1"}, // bar start after the position: ignored
        {10.0, {3, 4}, 9.0, std::nullopt, "4.2.1"},
        {1.0, {0, 0}, std::nullopt, std::nullopt, "1.2.1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(oq::positionLabel(c.ppq, c.sig, c.barStart, c.barCount), c.expected);
    }
}

TEST(MusicalTime, SecondsAndTimecodeLabels) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(oq::secondsLabel(75.25), "1:15.250");
    EXPECT_EQ(oq::secondsLabel(0), "0:00.000");
    EXPECT_EQ(oq::secondsLabel(-3), "0:00.000");
    EXPECT_EQ(oq::secondsLabel(nan), "0:00.000");
    EXPECT_EQ(oq::secondsLabel(3725.0004), "62:05.000");
    EXPECT_EQ(oq::secondsLabel(std::numeric_limits<double>::infinity()), "0:00.000");

    EXPECT_EQ(oq::timecodeLabel(10, 29.97), "00:00:09:29");
    EXPECT_EQ(oq::timecodeLabel(3661.5, 25), "01:01:01:12");
    EXPECT_EQ(oq::timecodeLabel(90000, 24), "25:00:00:00"); // hours not wrapped
    EXPECT_EQ(oq::timecodeLabel(75.25, 0), "1:15.250");
    EXPECT_EQ(oq::timecodeLabel(nan, 25), "00:00:00:00");
    EXPECT_EQ(oq::timecodeLabel(10, 0.3), "00:00:03:00"); // a rate under 0.5 groups by 1
}

} // namespace
