// Bit-exactness of the state-variable filter's multi-channel kernels: the
// two-lane stereo path and the group kernel that advances several voices'
// filters together must give exactly what single-channel calls give.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "dsp/fx/svf_filter.h"

namespace {

// The two-lane filter against two single-channel calls, bit for bit, in
// every mode, across stretches of uneven length with and without flushing
// and with coefficients changed between stretches.
TEST(SvfKernels, StereoFilterEqualsTwoChannelCalls) {
    std::uint32_t s = 3;
    auto noise = [&s] {
        s = s * 1664525u + 1013904223u;
        return static_cast<float>(static_cast<double>(s >> 8) / 16777216.0 - 0.5);
    };
    for (int mode = 0; mode < 5; ++mode) {
        SCOPED_TRACE(mode);
        oq::dsp::SvfFilter stereo, mono;
        for (int stretch = 0; stretch < 200; ++stretch) {
            const int count = 1 + stretch % 32;
            const bool flush = stretch % 3 != 0;
            const double fc = 30.0 + 97.0 * stretch;
            const double res = stretch % 101;
            stereo.setCoefficients(fc, res, 48000.0);
            mono.setCoefficients(fc, res, 48000.0);
            float inL[32], inR[32], aL[32], aR[32], bL[32], bR[32];
            for (int i = 0; i < count; ++i) {
                // Tiny inputs now and then drive the states towards the flush.
                inL[i] = stretch % 7 == 0 ? noise() * 1e-35f : noise();
                inR[i] = noise();
            }
            stereo.processStereo(inL, inR, aL, aR, count, mode, flush);
            mono.process(0, inL, bL, count, mode, flush);
            mono.process(1, inR, bR, count, mode, flush);
            ASSERT_EQ(std::memcmp(aL, bL, sizeof(float) * static_cast<std::size_t>(count)), 0) << stretch;
            ASSERT_EQ(std::memcmp(aR, bR, sizeof(float) * static_cast<std::size_t>(count)), 0) << stretch;
        }
    }
}

// The group kernel (several voices' filters advanced together) against
// single-channel calls per filter: every group size up to past the kernel's
// width, every mode, each filter with its own coefficients, input and
// count (so filters of one run stop at different samples). Some filters get
// the same input on both channels (the group then runs each of them in one
// lane, two such filters side by side), from the start or only after their
// channels' states have parted, and some get it only for a few stretches.
TEST(SvfKernels, FilterGroupEqualsSeparateFilters) {
    std::uint32_t s = 11;
    auto noise = [&s] {
        s = s * 1664525u + 1013904223u;
        return static_cast<float>(static_cast<double>(s >> 8) / 16777216.0 - 0.5);
    };
    using Svf = oq::dsp::SvfFilter;
    constexpr int kMax = 2 * Svf::kMaxGroup + 1;
    for (int n = 1; n <= kMax; ++n) {
        for (int mode = 0; mode < 5; ++mode) {
            SCOPED_TRACE(std::to_string(n) + " filters, mode " + std::to_string(mode));
            Svf group[kMax], mono[kMax];
            float in[kMax][2][32], a[kMax][2][32], b[kMax][2][32];
            for (int stretch = 0; stretch < 60; ++stretch) {
                Svf::StereoJob jobs[kMax];
                for (int f = 0; f < n; ++f) {
                    // Every third stretch gives each filter its own count.
                    const int count = 1 + (stretch * 7 + (stretch % 3 == 1 ? 5 * f : 0)) % 32;
                    const bool flush = (stretch + f) % 3 != 0;
                    const double fc = 40.0 + 131.0 * stretch + 977.0 * f;
                    const double res = (stretch + 13 * f) % 101;
                    group[f].setCoefficients(fc, res, 48000.0);
                    mono[f].setCoefficients(fc, res, 48000.0);
                    // Filter 3k + 1: one input for both channels throughout;
                    // 3k + 2: after the first 20 stretches, and in every
                    // fifth one before.
                    const bool same = f % 3 == 1 || (f % 3 == 2 && (stretch >= 20 || stretch % 5 == 0));
                    for (int i = 0; i < count; ++i) {
                        in[f][0][i] = (stretch + f) % 7 == 0 ? noise() * 1e-35f : noise();
                        in[f][1][i] = same ? in[f][0][i] : noise();
                    }
                    jobs[f] = {&group[f], in[f][0], in[f][1], a[f][0], a[f][1], count, flush};
                }
                Svf::processStereoGroup(jobs, n, mode);
                for (int f = 0; f < n; ++f) {
                    const int count = jobs[f].count;
                    const bool flush = jobs[f].flush;
                    mono[f].process(0, in[f][0], b[f][0], count, mode, flush);
                    mono[f].process(1, in[f][1], b[f][1], count, mode, flush);
                    for (int c = 0; c < 2; ++c)
                        ASSERT_EQ(std::memcmp(a[f][c], b[f][c], sizeof(float) * static_cast<std::size_t>(count)), 0)
                            << "stretch " << stretch << ", filter " << f << ", channel " << c;
                }
            }
        }
    }
}

} // namespace
