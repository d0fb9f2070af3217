// A stand-in for the message thread in tests: functions posted from any
// thread are queued, and the test's own thread runs them when it drains the
// queue. The sign-in manager takes `poster()` as its message-thread seam.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace oqtest {

class ManualMessageThread {
  public:
    std::function<void(std::function<void()>)> poster() {
        return [this](std::function<void()> fn) {
            std::lock_guard<std::mutex> lock(mutex_);
            queue_.push_back(std::move(fn));
        };
    }

    // Runs every queued function, including those queued while running.
    int drain() {
        int count = 0;
        for (;;) {
            std::function<void()> fn;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (queue_.empty()) return count;
                fn = std::move(queue_.front());
                queue_.pop_front();
            }
            fn();
            ++count;
        }
    }

    // Drains until `condition` holds; false after 20 s (a hang guard, not a
    // timing check).
    template <typename F> bool runUntil(F condition) {
        for (int i = 0; i < 4000; ++i) {
            drain();
            if (condition()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

  private:
    std::mutex mutex_;
    std::deque<std::function<void()>> queue_;
};

} // namespace oqtest
