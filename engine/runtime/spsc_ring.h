// A fixed-size single-producer, single-consumer ring without locks.
//
// Contract: exactly one thread pushes and exactly one (other) thread pops.
// The ring has N entries and holds at most N - 1 pending values: it is full
// when advancing the write index would reach the read index. The producer
// fills the entry at its write index and then publishes the advanced index
// (release); the consumer reads entries up to the published index (acquire)
// and publishes its own. push, pop and the queries never allocate, lock or
// wait, so either side may be the audio thread.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>

namespace oq {

template <typename T, std::size_t N> class SpscRing {
    static_assert(N >= 2, "a ring needs at least two entries");

  public:
    static constexpr std::size_t kEntries = N;
    static constexpr std::size_t kCapacity = N - 1;

    // Producer side. False (and nothing stored) when the ring is full.
    bool push(const T& value) {
        const std::size_t w = write_.load(std::memory_order_relaxed);
        const std::size_t next = (w + 1) % N;
        if (next == read_.load(std::memory_order_acquire)) return false;
        slots_[w] = value;
        write_.store(next, std::memory_order_release);
        return true;
    }

    // Producer side: how many more values push would accept now. The
    // consumer can only make this grow.
    std::size_t freeSpace() const {
        const std::size_t w = write_.load(std::memory_order_relaxed);
        const std::size_t r = read_.load(std::memory_order_acquire);
        return kCapacity - (w + N - r) % N;
    }

    // Consumer side. False when the ring is empty.
    bool pop(T& value) {
        const std::size_t r = read_.load(std::memory_order_relaxed);
        if (r == write_.load(std::memory_order_acquire)) return false;
        value = slots_[r];
        read_.store((r + 1) % N, std::memory_order_release);
        return true;
    }

    // Consumer side: the oldest pending value without removing it, or null.
    const T* peek() const {
        const std::size_t r = read_.load(std::memory_order_relaxed);
        if (r == write_.load(std::memory_order_acquire)) return nullptr;
        return &slots_[r];
    }

    // Either side; exact only on the calling side's view.
    std::size_t size() const {
        const std::size_t w = write_.load(std::memory_order_acquire);
        const std::size_t r = read_.load(std::memory_order_acquire);
        return (w + N - r) % N;
    }

  private:
    std::array<T, N> slots_{};
    alignas(64) std::atomic<std::size_t> write_{0};
    alignas(64) std::atomic<std::size_t> read_{0};
};

} // namespace oq
