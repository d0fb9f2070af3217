// Golden bits of the benchmark renders: the 16-voice synth (one saw and
// seven-voice unison, held notes and then a storm of notes at random
// offsets), the five-effect chain on noise, and the sampler playing a
// resampled 44.1 kHz sample. Each render is hashed; the hashes were taken
// before any speed work on the engine, so an optimisation that changes a
// single bit of output fails here. Every block runs inside the real-time
// guard: no allocation, free or lock on the audio thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "support/bench_packages.h"
#include "runtime/engine.h"
#include "dsp/fx/svf_filter.h"
#include "package/sha256.h"
#include "support/alloc_guard.h"

namespace {

struct Render {
    oq::EntryMap package;
    bool effect = false;
    int block = 0; // not a multiple of the 32-sample tick: events split ticks
    int blocks = 0;
    bool noteStorm = false;
    const char* hash;
};

void note(oq::Engine& e, int status, int n, int vel, int offset) {
    const std::uint8_t m[3] = {static_cast<std::uint8_t>(status), static_cast<std::uint8_t>(n),
                               static_cast<std::uint8_t>(vel)};
    e.midi(m, 3, offset);
}

std::string render(const Render& r) {
    oq::Engine engine(48000.0, r.block);
    EXPECT_EQ(engine.load(oq::Package{r.package}), 0) << engine.lastError();
    std::vector<float> inL(static_cast<std::size_t>(r.block)), inR(inL), outL(inL), outR(inL), all;
    std::uint32_t noise = 9, storm = 5;
    auto rnd = [&storm](int n) {
        storm = storm * 1664525u + 1013904223u;
        return static_cast<int>((storm >> 8) % static_cast<std::uint32_t>(n));
    };
    if (!r.effect)
        for (int i = 0; i < 16; ++i) note(engine, 0x90, 36 + 3 * i, 100, 0);
    for (int b = 0; b < r.blocks; ++b) {
        for (std::size_t i = 0; i < inL.size(); ++i) {
            noise = noise * 1664525u + 1013904223u;
            inL[i] = static_cast<float>(static_cast<double>(noise >> 8) / 16777216.0 - 0.5);
            inR[i] = static_cast<float>(static_cast<double>(noise & 0xFFFFu) / 65536.0 - 0.5);
        }
        const float* in[2] = {inL.data(), inR.data()};
        float* out[2] = {outL.data(), outR.data()};
        {
            oqtest::RealtimeScope scope("benchmark render");
            if (r.noteStorm && b >= r.blocks / 2)
                for (int i = 0; i < 12; ++i) note(engine, i % 2 == 0 ? 0x90 : 0x80, 40 + rnd(40), 90, rnd(r.block));
            if (b == r.blocks * 3 / 4) engine.setParam(0, -6.0, 5);
            engine.process(r.effect ? in : nullptr, out, r.block);
        }
        for (int i = 0; i < r.block; ++i) {
            all.push_back(outL[static_cast<std::size_t>(i)]);
            all.push_back(outR[static_cast<std::size_t>(i)]);
        }
        engine.collect();
    }
    // A silent render would make the hash worthless.
    float peak = 0.0f;
    for (float x : all) peak = std::max(peak, std::fabs(x));
    EXPECT_GT(peak, 0.01f);
    return oq::Sha256::hex(reinterpret_cast<const std::uint8_t*>(all.data()), all.size() * sizeof(float));
}

TEST(RenderGolden, BenchmarkRendersKeepTheirBits) {
    const std::vector<std::uint8_t> wav = oqbench::noiseWav(0.5, 44100);
    const std::vector<std::pair<const char*, Render>> cases = {
        {"sub16",
         {oqbench::sub16(1), false, 100, 960, true,
          "8bd3d1420eae93b9d3c4efbc8e889ea039b323125acc6635c9e996b5ee2505d4"}},
        {"sub16 unison 7",
         {oqbench::sub16(7), false, 77, 623, true, "695fcc04b1c283e6a68b703f5c1eedbae9f1fdf1ecb7e5343eef37983e859b75"}},
        {"fx5",
         {oqbench::fx5(), true, 100, 960, false, "c00d78fd4970ee268ac476dfaf8e337278241cdf2fd08871c693cb26112d6393"}},
        {"sampler",
         {oqbench::longSample(wav), false, 100, 480, true,
          "a2f2ff10fd5be4a2873c72e300c9e31ec8848a792f835fbe446e44d44279a277"}},
    };
    for (const auto& [label, r] : cases) {
        SCOPED_TRACE(label);
        EXPECT_EQ(render(r), r.hash);
    }
}

// The two-lane filter against two single-channel calls, bit for bit, in
// every mode, across stretches of uneven length with and without flushing
// and with coefficients changed between stretches.
TEST(RenderGolden, StereoFilterEqualsTwoChannelCalls) {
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
// count (so filters of one run stop at different samples).
TEST(RenderGolden, FilterGroupEqualsSeparateFilters) {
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
                    for (int i = 0; i < count; ++i) {
                        in[f][0][i] = (stretch + f) % 7 == 0 ? noise() * 1e-35f : noise();
                        in[f][1][i] = noise();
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
