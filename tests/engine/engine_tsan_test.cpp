// The engine's two threads at once: a message thread that loads packages,
// loads and resets user samples, restores parameter values, collects and
// reads the any-thread getters, while an audio thread sets parameters, sends
// MIDI and transport, and processes. Built with ThreadSanitizer (OQ_TSAN) it
// proves the hand-over free of data races; in other builds it is a stress
// test of the rings and the install slot.
#include "runtime/engine.h"

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/engine_harness.h"

namespace {

TEST(EngineThreads, MessageAndAudioThreadsRunTogether) {
    const oq::Package instrument = oqtest::sineInstrument(4).package();
    const oq::Package effect = oqtest::effectWithSample().package();
    const std::vector<std::uint8_t> wav = oqtest::constantWav(256, 0.5);

    oq::Engine engine(64, 48000.0);
    ASSERT_EQ(engine.load(instrument), 0);

    std::atomic<bool> stop{false};
    std::atomic<long> blocks{0};
    std::thread audio([&] {
        std::vector<float> inL(64, 0.1f), inR(64, -0.1f), outL(64), outR(64);
        const float* in[2] = {inL.data(), inR.data()};
        float* out[2] = {outL.data(), outR.data()};
        long n = 0;
        while (!stop.load(std::memory_order_acquire)) {
            const std::uint8_t on[3] = {0x90, static_cast<std::uint8_t>(48 + n % 24), 100};
            const std::uint8_t off[3] = {0x80, static_cast<std::uint8_t>(48 + (n + 20) % 24), 0};
            engine.midi(on, 3, static_cast<int>(n % 64));
            engine.midi(off, 3, static_cast<int>((n * 7) % 64));
            engine.setParam(0, static_cast<int>(n % 50), (n % 10) * 0.1);
            engine.setParamNormalized(0, 3, (n % 7) / 7.0);
            engine.transport(static_cast<int>(n % 2), 0, 120.0 + n % 5, n * 0.25);
            if (n % 17 == 0) engine.loadPreset(0, 10);
            engine.process(in, out, 64);
            for (float v : outL) ASSERT_TRUE(std::isfinite(v));
            ++n;
            blocks.store(n, std::memory_order_release);
        }
    });

    int loads = 0;
    for (int round = 0; round < 24; ++round) {
        const bool useEffect = round % 3 == 1;
        if (engine.load(useEffect ? effect : instrument) == 0) ++loads;
        if (useEffect) {
            engine.loadSample("hit", wav.data(), wav.size(), "hit.wav");
            engine.restoreParam(0, 0.5);
            engine.resetSample("hit");
            engine.loadSample("hit", wav.data(), wav.size(), "again.wav");
        } else {
            engine.restoreParam(0, -6.0);
        }
        volatile double v = engine.paramValue(0) + engine.latency();
        (void)v;
        // Let the audio thread take the install before the next one.
        const long seen = blocks.load(std::memory_order_acquire);
        while (blocks.load(std::memory_order_acquire) < seen + 2) std::this_thread::yield();
        engine.collect();
    }
    stop.store(true, std::memory_order_release);
    audio.join();
    engine.collect();
    EXPECT_EQ(loads, 24);
    EXPECT_EQ(engine.generation(), 25);
    EXPECT_EQ(engine.pendingRetired(), 0u);
}

} // namespace
