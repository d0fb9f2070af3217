// A stand-in for the message thread of a bridge: posted functions run one
// after another, in order, on one thread of its own.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "webview/bridge.h"

namespace oqwebtest {

// Runs posted functions one after another on one thread, like the message
// thread does.
class PostedThread {
  public:
    PostedThread() : thread_([this] { run(); }) {}
    ~PostedThread() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    oq::webview::Bridge::MessageThread poster() {
        return [this](std::function<void()> fn) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                queue_.push_back(std::move(fn));
            }
            wake_.notify_all();
        };
    }
    bool isCurrent() const { return std::this_thread::get_id() == thread_.get_id(); }

  private:
    void run() {
        for (;;) {
            std::function<void()> fn;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                wake_.wait(lock, [this] { return stop_ || !queue_.empty(); });
                if (queue_.empty()) return;
                fn = std::move(queue_.front());
                queue_.pop_front();
            }
            fn();
        }
    }
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    bool stop_ = false;
    std::thread thread_;
};

} // namespace oqwebtest
