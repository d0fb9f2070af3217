// The output level a plug-in window shows: the largest absolute sample the
// audio thread has produced since the window last took the value.
//
// The audio thread raises it once per block and the editor's timer takes it
// (exchanges it with 0). A plain load-then-store raise can overwrite a larger
// value that another raise stored in between, so the raise is a
// compare-and-exchange loop: whatever the interleaving, a value raised before
// a take is in that take or a later one, and no raise lowers the level. Every
// member is lock-free and wait-free enough for the audio thread (the loop
// only repeats while another thread changed the value).
#pragma once

#include <atomic>

namespace oqhost {

class OutputPeak {
  public:
    // Raises the level to `peak` when that is larger. Any thread.
    void raise(float peak) noexcept {
        float current = level_.load(std::memory_order_relaxed);
        while (peak > current &&
               !level_.compare_exchange_weak(current, peak, std::memory_order_acq_rel, std::memory_order_relaxed)) {
        }
    }

    // The level so far, and 0 from now on.
    float take() noexcept { return level_.exchange(0.0f, std::memory_order_acq_rel); }
    // The level with the same shape as the atomic it replaces, so callers
    // that exchange it with 0 keep working.
    float exchange(float value) noexcept { return level_.exchange(value, std::memory_order_acq_rel); }
    float load() const noexcept { return level_.load(std::memory_order_acquire); }

  private:
    std::atomic<float> level_{0.0f};
    static_assert(std::atomic<float>::is_always_lock_free);
};

} // namespace oqhost
