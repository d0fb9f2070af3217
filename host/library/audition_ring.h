// The blocks of decoded audio that the audition's reading thread hands to the
// audio thread, without locks.
//
// Contract: exactly one producer thread (the reading thread) and one consumer
// thread (the audio thread). Every block is allocated at construction and
// filled in place: the producer writes the block at beginWrite() and
// publishes it with commitWrite() (release); the consumer reads the block at
// front() (acquire) for as long as it needs and hands it back with pop(). No
// operation allocates, locks or waits.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace oqhost {

struct AuditionBlock {
    static constexpr int kFrames = 1024;

    std::uint32_t generation = 0; // the play or stop request the audio belongs to
    int frames = 0;               // 0..kFrames
    bool last = false;            // the file ends with this block
    float left[kFrames];
    float right[kFrames];
};

class AuditionRing {
  public:
    // 64 blocks: 65,536 frames (about 1.4 s at 48 kHz) decoded ahead.
    static constexpr std::uint32_t kBlocks = 64;
    static_assert((kBlocks & (kBlocks - 1)) == 0, "indexes wrap by masking");

    AuditionRing() : blocks_(std::make_unique<AuditionBlock[]>(kBlocks)) {}

    // Producer: the block to fill next, or null while every block is pending.
    AuditionBlock* beginWrite() noexcept {
        const std::uint32_t w = write_.load(std::memory_order_relaxed);
        if (w - read_.load(std::memory_order_acquire) == kBlocks) return nullptr;
        return &blocks_[w & (kBlocks - 1)];
    }
    // Producer: publishes the block from beginWrite().
    void commitWrite() noexcept {
        const std::uint32_t w = write_.load(std::memory_order_relaxed);
        frames_.fetch_add(blocks_[w & (kBlocks - 1)].frames, std::memory_order_relaxed);
        write_.store(w + 1, std::memory_order_release);
    }

    // Consumer: the oldest pending block, or null.
    AuditionBlock* front() noexcept {
        const std::uint32_t r = read_.load(std::memory_order_relaxed);
        if (r == write_.load(std::memory_order_acquire)) return nullptr;
        return &blocks_[r & (kBlocks - 1)];
    }
    // Consumer: `count` frames of the front block have been used.
    void consumed(int count) noexcept { frames_.fetch_sub(count, std::memory_order_relaxed); }
    // Consumer: hands the front block back to the producer; `unused` of its
    // frames were never consumed.
    void pop(int unused) noexcept {
        frames_.fetch_sub(unused, std::memory_order_relaxed);
        read_.store(read_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    }

    // Any thread: frames published and not yet consumed (a snapshot).
    int framesPending() const noexcept { return frames_.load(std::memory_order_relaxed); }

  private:
    std::unique_ptr<AuditionBlock[]> blocks_;
    alignas(64) std::atomic<std::uint32_t> write_{0};
    alignas(64) std::atomic<std::uint32_t> read_{0};
    alignas(64) std::atomic<int> frames_{0};
};

} // namespace oqhost
