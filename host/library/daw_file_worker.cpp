/*
 * Runs file conversions one at a time away from the caller's thread. prepare queues a file and
 * starts a thread when none is taking work; that thread drains the queue and posts a notice per
 * file. The mutex guards the queue and both flags, and the destructor joins the thread.
 */
#include "host/library/daw_file_worker.h"

#include "host/library/daw_file.h"

namespace oqhost {

DawFileWorker::DawFileWorker(Poster post, std::function<void(const juce::File&)> prepared)
    : post_(std::move(post)), prepared_(std::move(prepared)) {}

DawFileWorker::~DawFileWorker() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closing_ = true;
        queue_.clear();
    }
    if (thread_.joinable()) thread_.join();
    alive_.reset();
}

void DawFileWorker::prepare(const juce::File& file) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closing_) return;
    queue_.push_back(file);
    if (running_) return;
    // The previous worker found the queue empty and is ending.
    if (thread_.joinable()) thread_.join();
    running_ = true;
    thread_ = std::thread([this] { run(); });
}

void DawFileWorker::run() {
    std::weak_ptr<DawFileWorker*> weak = alive_;
    for (;;) {
        juce::File file;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (closing_ || queue_.empty()) {
                // Cleared under the lock that found the queue empty, so a later prepare starts a
                // new thread. The worker does not take the mutex again, which lets prepare join it
                // while holding the lock.
                running_ = false;
                return;
            }
            file = queue_.front();
            queue_.pop_front();
        }
        dawFileFor(file);
        post_([weak, file] {
            if (const auto self = weak.lock()) (*self)->prepared_(file);
        });
    }
}

} // namespace oqhost
