// The output-peak holder between threads: raises from audio threads while a
// window's timer takes the value. Built with the engine's concurrency tests,
// so that it also runs under ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "host/core/output_peak.h"

using oqhost::OutputPeak;

TEST(OutputPeak, RaisesOnlyUpwardsAndTakeResets) {
    struct Step {
        float raise;
        float expected;
    };
    OutputPeak peak;
    const Step steps[] = {{0.25f, 0.25f}, {0.5f, 0.5f}, {0.125f, 0.5f}, {0.0f, 0.5f}, {-1.0f, 0.5f}, {0.75f, 0.75f}};
    for (const Step& s : steps) {
        peak.raise(s.raise);
        EXPECT_EQ(peak.load(), s.expected) << s.raise;
    }
    EXPECT_EQ(peak.take(), 0.75f);
    EXPECT_EQ(peak.load(), 0.0f);
    peak.raise(0.125f);
    EXPECT_EQ(peak.exchange(0.0f), 0.125f);
}

// Raising threads check right after each raise that the level holds at least
// what they raised, unless a take ran meanwhile (the taker makes `takes` odd
// while it takes). A raise that lost a race to another raise and stored the
// smaller value over it fails that check; the largest value raised must also
// be in one of the takes or in the level at the end.
TEST(OutputPeak, NoRaiseIsLostWhileAnotherThreadTakes) {
    constexpr int kRaisers = 2;
    constexpr int kRaises = 200000;
    OutputPeak peak;
    std::atomic<unsigned> takes{0};
    std::atomic<bool> done{false};
    std::atomic<int> lowered{0};
    std::atomic<int> ready{0};

    std::vector<std::thread> raisers;
    for (int r = 0; r < kRaisers; ++r) {
        raisers.emplace_back([&, r] {
            // Both raisers start together, so that their raises overlap.
            ready.fetch_add(1);
            while (ready.load() < kRaisers) std::this_thread::yield();
            for (int i = 0; i < kRaises; ++i) {
                // Distinct, growing values across both threads.
                const auto value = static_cast<float>(i * kRaisers + r + 1);
                const unsigned before = takes.load();
                peak.raise(value);
                const float now = peak.load();
                if (before % 2 == 0 && takes.load() == before && now < value) lowered.fetch_add(1);
            }
        });
    }
    float largestTaken = 0.0f;
    std::thread taker([&] {
        while (!done.load()) {
            takes.fetch_add(1);
            largestTaken = std::max(largestTaken, peak.take());
            takes.fetch_add(1);
            std::this_thread::yield();
        }
    });
    for (auto& t : raisers) t.join();
    done.store(true);
    taker.join();

    EXPECT_EQ(lowered.load(), 0);
    EXPECT_EQ(std::max(largestTaken, peak.load()), static_cast<float>(kRaises * kRaisers));
}
