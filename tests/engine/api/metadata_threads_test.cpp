// The exported functions on three threads at once: the message thread loads
// packages, restores and saves state; the audio thread queues changes and
// renders; a third thread reads the any-thread metadata through the calls
// that copy what they return. Built with ThreadSanitizer (OQ_TSAN) it proves
// the metadata readers free of data races while a load replaces the plug-in.
#include <atomic>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "oq_engine.h"
#include "support/engine_harness.h"

namespace {

struct Loaded {
    oq::EntryMap entries;
    std::vector<oq_entry> list;
    explicit Loaded(const oqtest::PackageFixture& f) : entries(f.entries()) {
        for (const auto& [name, bytes] : entries) list.push_back({name.c_str(), bytes.data(), bytes.size()});
    }
    int loadInto(oq_engine* e) const { return oq_load(e, list.data(), static_cast<int>(list.size())); }
};

TEST(ExportedThreads, MetadataReadersRunWhileLoadsReplaceThePlugin) {
    const Loaded instrument(oqtest::sineInstrument(4));
    const Loaded effect(oqtest::effectWithMix(0.5));
    oq_engine* e = oq_create(64, 48000.0);
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(instrument.loadInto(e), 0) << oq_last_error(e);

    std::atomic<bool> stop{false};
    std::thread audio([&] {
        std::vector<float> inL(64, 0.1f), inR(64, -0.1f), outL(64), outR(64);
        const float* in[2] = {inL.data(), inR.data()};
        float* out[2] = {outL.data(), outR.data()};
        for (long n = 0; !stop.load(std::memory_order_acquire); ++n) {
            const std::uint8_t on[3] = {0x90, static_cast<std::uint8_t>(48 + n % 24), 100};
            oq_midi(e, on, 3, static_cast<int>(n % 64));
            oq_set_param_normalized(e, 0, 5, static_cast<double>(n % 7) / 7.0);
            oq_set_transport(e, 1, 0, 120.0, static_cast<double>(n) * 0.25);
            oq_process(e, in, out, 64);
        }
    });
    std::atomic<long> reads{0};
    std::thread reader([&] {
        char text[32];
        while (!stop.load(std::memory_order_acquire)) {
            const int count = oq_param_count(e);
            EXPECT_EQ(count, 1);
            const int kind = oq_plugin_is_instrument(e);
            EXPECT_TRUE(kind == 0 || kind == 1);
            EXPECT_GE(oq_param_format(e, 0, text, sizeof text, 0.5), 1);
            EXPECT_TRUE(std::isfinite(oq_param_to_normalized(e, 0, 0.25)));
            EXPECT_TRUE(std::isfinite(oq_param_from_normalized(e, 0, 0.25)));
            (void)oq_param_get(e, 0);
            (void)oq_param_index(e, "level");
            EXPECT_EQ(oq_preset_count(e), 1);
            (void)oq_latency(e);
            reads.fetch_add(1, std::memory_order_relaxed);
        }
    });

    for (int round = 0; round < 30; ++round) {
        const Loaded& next = round % 2 == 0 ? effect : instrument;
        EXPECT_EQ(next.loadInto(e), 0) << oq_last_error(e);
        // The audio thread changes values between the two calls, so the
        // text may grow: ask again until it fits.
        std::string state;
        for (int length = oq_get_state(e, nullptr, 0), fits = -1; fits < 0;) {
            state.assign(static_cast<std::size_t>(length) + 1, '\0');
            const int now = oq_get_state(e, state.data(), length + 1);
            if (now <= length) fits = now;
            length = now;
        }
        EXPECT_EQ(oq_set_state(e, state.c_str()), 0) << oq_last_error(e);
        oq_collect(e);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    stop.store(true, std::memory_order_release);
    audio.join();
    reader.join();
    EXPECT_GT(reads.load(), 0);
    oq_destroy(e);
}

} // namespace
