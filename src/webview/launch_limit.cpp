/*
 * Lets one caller through per interval without a lock, by compare-and-swap on the last launch's
 * time.
 */
#include "launch_limit.h"

#include <chrono>
#include <limits>

namespace oq::webview {

LaunchLimit::LaunchLimit(Clock nowMs)
    : now_(nowMs ? std::move(nowMs) : Clock([] {
          return std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::steady_clock::now().time_since_epoch())
              .count();
      })),
      last_(std::numeric_limits<std::int64_t>::min()) {}

bool LaunchLimit::take() {
    const std::int64_t now = now_();
    // A failed exchange reloads `last`, so the loser of a race is checked against the winner's
    // time. After 5000, 5999 is refused and 6000 passes.
    std::int64_t last = last_.load();
    do {
        // The first launch is never held back, whatever the clock reads.
        if (last != std::numeric_limits<std::int64_t>::min() && now - last < kIntervalMs) return false;
    } while (!last_.compare_exchange_weak(last, now));
    return true;
}

} // namespace oq::webview
