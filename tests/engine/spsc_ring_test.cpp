#include "runtime/spsc_ring.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "support/alloc_guard.h"

namespace {

TEST(SpscRing, HoldsOneLessThanItsEntriesAndKeepsOrder) {
    auto ring = std::make_unique<oq::SpscRing<int, 512>>();
    oqtest::RealtimeScope guard("ring push/pop");
    EXPECT_EQ(ring->freeSpace(), 511u);
    for (int i = 0; i < 511; ++i) ASSERT_TRUE(ring->push(i)) << i;
    EXPECT_EQ(ring->freeSpace(), 0u);
    EXPECT_FALSE(ring->push(511)); // full: advancing would reach the read index
    EXPECT_EQ(ring->size(), 511u);
    int v = -1;
    ASSERT_TRUE(ring->pop(v));
    EXPECT_EQ(v, 0);
    EXPECT_TRUE(ring->push(511)); // one entry freed
    for (int i = 1; i <= 511; ++i) {
        ASSERT_TRUE(ring->pop(v));
        EXPECT_EQ(v, i);
    }
    EXPECT_FALSE(ring->pop(v));
    EXPECT_EQ(ring->peek(), nullptr);
}

TEST(SpscRing, WrapsAroundManyTimesAcrossThreads) {
    auto ring = std::make_unique<oq::SpscRing<long, 8>>();
    constexpr long kCount = 200000;
    // A side that finds the ring full (or empty) gives its core to the other
    // side: with both threads spinning on a machine with fewer free cores
    // than that, each stall lasts a whole time slice.
    std::thread producer([&] {
        for (long i = 0; i < kCount;) {
            if (ring->push(i))
                ++i;
            else
                std::this_thread::yield();
        }
    });
    long expected = 0;
    while (expected < kCount) {
        long v = 0;
        if (ring->pop(v)) {
            ASSERT_EQ(v, expected);
            ++expected;
        } else {
            std::this_thread::yield();
        }
    }
    producer.join();
    EXPECT_EQ(ring->size(), 0u);
}

} // namespace
