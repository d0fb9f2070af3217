// A sample asset exactly at the frame limit once resampled to the engine's
// rate still loads: 9.6 M frames at 8 kHz become 57.6 M at 48 kHz. Resampling
// that much takes a second or two in an optimised build and far longer under
// the sanitizers, hence a binary of its own, labelled slow.
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "package/sample_decoder.h"
#include "runtime/engine.h"
#include "support/audio_fixtures.h"
#include "support/engine_harness.h"

namespace {

TEST(SampleLimits, AnAssetAtTheLimitAtTheEngineRateLoads) {
    oqtest::PackageFixture f = oqtest::effectWithSample();
    f.setBytes("samples/hit.wav", oqtest::silentFlac(1, 8000, oq::kMaxSampleFrames / 6));
    oq::Engine e(64, 48000.0);
    ASSERT_EQ(e.load(f.package()), 0) << e.lastError();
    oqtest::AudioDriver audio(e);
    audio.run(32);
    ASSERT_NE(e.currentProgram(), nullptr);
    const oq::SampleData* sample = e.currentProgram()->currentSample(0);
    ASSERT_NE(sample, nullptr);
    EXPECT_EQ(sample->L.size(), static_cast<std::size_t>(oq::kMaxSampleFrames));
}

} // namespace
