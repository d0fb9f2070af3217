// The sample rates oq_create and oq_prepare accept: 8000 to 768000 Hz, what
// audio hardware and DAWs run at. Any other rate is refused at once (null,
// or -1 with its text) and never reaches the filters, the voice pool or the
// buffer sizes; every accepted rate renders finite audio.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "oq_engine.h"
#include "support/api_engine.h"
#include "support/package_fixture.h"

namespace oqtest {
namespace {

const char* const kRefused = "sample rate must be between 8000 and 768000 Hz";

struct Render {
    bool finite = true;
    float peak = 0.0f;
};

// A note held for `seconds` of the instrument fixture, in blocks of 64.
Render playNote(oq_engine* e, double rate, double seconds) {
    const std::uint8_t on[3] = {0x90, 69, 100};
    oq_midi(e, on, 3, 0);
    std::vector<float> l(64), r(64);
    float* out[2] = {l.data(), r.data()};
    Render result;
    for (long done = 0; done < static_cast<long>(rate * seconds); done += 64) {
        oq_process(e, nullptr, out, 64);
        for (int i = 0; i < 64; ++i) {
            result.finite = result.finite && std::isfinite(l[i]) && std::isfinite(r[i]);
            result.peak = std::max({result.peak, std::fabs(l[i]), std::fabs(r[i])});
        }
    }
    return result;
}

TEST(SampleRates, CreateAndPrepareAcceptOnly8000To768000Hz) {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    const struct {
        double rate;
        bool accepted;
    } cases[] = {
        {0.0, false},
        {1.0, false},
        {7999.0, false},
        {7999.999, false},
        {8000.0, true},
        {44100.0, true},
        {768000.0, true},
        {768000.001, false},
        {768001.0, false},
        {1e15, false},
        {std::numeric_limits<double>::max(), false},
        {std::nan(""), false},
        {kInf, false},
        {-kInf, false},
        {-48000.0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        EnginePtr created(oq_create(64, c.rate));
        EXPECT_EQ(created != nullptr, c.accepted);

        // A loaded engine: an accepted rate rebuilds and renders there; a
        // refused one leaves it at 48 kHz, still playing.
        EnginePtr e = makeEngine(64, 48000.0);
        ASSERT_EQ(loadFixture(e.get(), PackageFixture::instrument()), 0);
        EXPECT_EQ(oq_prepare(e.get(), 64, c.rate), c.accepted ? 0 : -1);
        EXPECT_STREQ(oq_last_error(e.get()), c.accepted ? "" : kRefused);
        const Render r = playNote(e.get(), c.accepted ? c.rate : 48000.0, 0.1);
        EXPECT_TRUE(r.finite);
        EXPECT_GT(r.peak, 0.01f);
    }
}

TEST(SampleRates, AnEngineMadeAtTheLowestAndHighestRatePlaysFinite) {
    for (const double rate : {8000.0, 768000.0}) {
        SCOPED_TRACE(rate);
        EnginePtr e = makeEngine(64, rate);
        ASSERT_EQ(loadFixture(e.get(), PackageFixture::instrument()), 0);
        const Render r = playNote(e.get(), rate, 0.1);
        EXPECT_TRUE(r.finite);
        EXPECT_GT(r.peak, 0.01f);
    }
    // A block size below 1 counts as 1.
    EnginePtr e = makeEngine(0, 44100.0);
    EXPECT_STREQ(oq_last_error(e.get()), "");
}

} // namespace
} // namespace oqtest
