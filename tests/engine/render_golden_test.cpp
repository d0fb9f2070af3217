// Golden bits of the benchmark renders: the 16-voice synth (one saw and
// seven-voice unison, held notes and then a storm of notes at random
// offsets), the five-effect chain on noise, and the sampler playing a
// resampled 44.1 kHz sample. Each render is hashed; the hashes were taken
// before any speed work on the engine, so an optimisation that changes a
// single bit of output fails here. Every block runs inside the real-time
// guard: no allocation, free or lock on the audio thread.
//
// To hear the renders (after a deliberate change of the engine's sound, say),
// run with OQ_GOLDEN_WAV_DIR set to a folder: each render is written there as
// a 48 kHz stereo 32-bit float WAV file named after its case, and its hash is
// printed, ready to replace the recorded one:
//   OQ_GOLDEN_WAV_DIR=/tmp/golden build/tests/oq_render_golden_tests
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "package/sha256.h"
#include "runtime/engine.h"
#include "support/alloc_guard.h"
#include "support/audio_fixtures.h"
#include "support/bench_packages.h"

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

// The folder the renders are written to, or null (OQ_GOLDEN_WAV_DIR).
const char* wavFolder() {
    const char* folder = std::getenv("OQ_GOLDEN_WAV_DIR");
    return folder != nullptr && *folder != '\0' ? folder : nullptr;
}

// Writes interleaved stereo samples as <folder>/<label>.wav (blanks become
// underscores).
void writeWav(const char* folder, std::string label, const std::vector<float>& interleaved) {
    std::replace(label.begin(), label.end(), ' ', '_');
    const std::string path = std::string(folder) + "/" + label + ".wav";
    const oqtest::ByteVec bytes = oqtest::wavFile({2, 48000, 32, true}, {interleaved.begin(), interleaved.end()});
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << "cannot write " << path;
}

std::string render(const Render& r, const char* label) {
    oq::Engine engine(r.block, 48000.0);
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
            if (b == r.blocks * 3 / 4) engine.setParam(0, 5, -6.0);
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
    std::string hash = oq::Sha256::hex(reinterpret_cast<const std::uint8_t*>(all.data()), all.size() * sizeof(float));
    if (const char* folder = wavFolder()) {
        writeWav(folder, label, all);
        std::printf("%s: %s\n", label, hash.c_str());
    }
    return hash;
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
        EXPECT_EQ(render(r, label), r.hash);
    }
}

} // namespace
