// The audio-thread functions, called through the exported library, inside the
// allocation and lock guard: no allocation, free or lock while they queue
// changes and render, including while a new program, a state restore and
// user samples are being handed over.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "oq_engine.h"
#include "support/alloc_guard.h"
#include "support/api_engine.h"
#include "support/audio_fixtures.h"
#include "support/package_fixture.h"

namespace oqtest {
namespace {

// An instrument with a sample slot, so that user samples travel too.
PackageFixture samplerSynth() {
    PackageFixture f = PackageFixture::instrument();
    f.set("manifest.json", "/samples", Json::array({Json{{"id", "hit"}, {"name", "Hit"}}}));
    return f;
}

struct Audio {
    std::vector<float> inL = std::vector<float>(512, 0.25f);
    std::vector<float> inR = std::vector<float>(512, -0.25f);
    std::vector<float> outL = std::vector<float>(512);
    std::vector<float> outR = std::vector<float>(512);
};

// One host block: every audio-thread function, then the render. Returns the
// block's peak.
float audioBlock(oq_engine* e, Audio& a, int block, int frames) {
    const std::uint8_t noteOn[3] = {0x90, static_cast<std::uint8_t>(48 + block % 24), 100};
    const std::uint8_t noteOff[3] = {0x80, static_cast<std::uint8_t>(48 + (block + 20) % 24), 0};
    const std::uint8_t bend[3] = {0xE0, 0, static_cast<std::uint8_t>(block % 128)};
    const std::uint8_t sustain[3] = {0xB0, 64, static_cast<std::uint8_t>(block % 2 == 0 ? 127 : 0)};
    oq_set_transport(e, block % 5 != 0, 0, 90.0 + block, block * 0.25);
    oq_midi(e, noteOn, 3, frames / 3);
    oq_midi(e, noteOff, 3, frames / 2);
    oq_midi(e, bend, 3, 1);
    oq_midi(e, sustain, 3, frames - 1);
    oq_set_param(e, 0, frames / 4, 200.0 + 50.0 * block);
    oq_set_param_normalized(e, 1, 7, block % 2 == 0 ? 0.9 : 0.1);
    oq_set_param_normalized(e, 40, 0, 0.5); // no such parameter
    if (block % 7 == 3) oq_load_preset(e, 0, frames / 2);
    if (block % 11 == 10) oq_panic(e);
    const float* in[2] = {a.inL.data(), block % 3 == 0 ? nullptr : a.inR.data()};
    float* out[2] = {a.outL.data(), a.outR.data()};
    oq_process(e, block % 4 == 0 ? nullptr : in, out, frames);
    float peak = 0.0f;
    for (int i = 0; i < frames; ++i) peak = std::max(peak, std::fabs(a.outL[static_cast<std::size_t>(i)]));
    return peak;
}

TEST(ExportedRealtime, TheGuardSeesAllocationsInsideTheLibrary) {
    EnginePtr engine = makeEngine();
    ASSERT_EQ(loadFixture(engine.get(), samplerSynth()), 0);
    RealtimeScope probe("a message-thread call");
    char state[4];
    (void)oq_get_state(engine.get(), state, sizeof state);
    EXPECT_GT(probe.release().allocations, 0u); // the guard is not blind to the shared library
}

TEST(ExportedRealtime, AudioThreadFunctionsNeitherAllocateNorLock) {
    EnginePtr engine = makeEngine(512, 48000.0);
    oq_engine* e = engine.get();
    Audio audio;
    float peak = 0.0f;
    {
        RealtimeScope scope("audio-thread functions before any load");
        audioBlock(e, audio, 0, 256);
    }
    ASSERT_EQ(loadFixture(e, samplerSynth()), 0);
    const std::vector<std::uint8_t> sample = wavFile(WavFormat{}, std::vector<double>(256, 8000.0));
    const std::vector<int> sizes = {1, 31, 32, 33, 64, 100, 512, 17};
    for (int block = 0; block < 120; ++block) {
        // Message-thread work between blocks: new programs (crossfades and
        // replaced installs), restored values, user samples, collection.
        if (block == 20 || block == 50 || block == 51) {
            ASSERT_EQ(loadFixture(e, samplerSynth()), 0);
        }
        if (block == 30) {
            ASSERT_EQ(oq_set_state(e, R"({"plugin":"oqp_initsaw01","params":{"cutoff":500,"wave":"square"}})"), 0);
        }
        if (block == 40) {
            ASSERT_EQ(oq_load_sample(e, "hit", sample.data(), sample.size(), "hit.wav"), 0);
        }
        if (block == 60) {
            ASSERT_EQ(oq_reset_sample(e, "hit"), 0);
        }
        if (block == 70) {
            ASSERT_EQ(oq_prepare(e, 256, 48000.0), 0);
        }
        if (block % 10 == 9) oq_collect(e);

        RealtimeScope scope("audio-thread functions through the exported library");
        peak = std::max(peak, audioBlock(e, audio, block, sizes[static_cast<std::size_t>(block) % sizes.size()]));
    }
    EXPECT_GT(peak, 0.01f); // the guarded calls really rendered notes
}

} // namespace
} // namespace oqtest
