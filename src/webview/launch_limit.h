// How often a window may open something outside the plug-in: at most one
// launch a second. A page can ask for a browser window as often as it likes
// (a native call, a navigation, a new window); each launch costs the user a
// window on top of the DAW, so a page in a loop must not open fifty of them.
//
// One per window, shared by every way its page can ask. Threads: any.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

namespace oq::webview {

class LaunchLimit {
  public:
    static constexpr std::int64_t kIntervalMs = 1000;
    // Milliseconds, for tests that move it by hand. Empty: a monotonic clock.
    using Clock = std::function<std::int64_t()>;

    explicit LaunchLimit(Clock nowMs = {});

    // True, and counted as this window's launch, when no launch was counted
    // in the last kIntervalMs; false (nothing counted) otherwise.
    bool take();

  private:
    Clock now_;
    std::atomic<std::int64_t> last_;
};

} // namespace oq::webview
