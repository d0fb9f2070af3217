#include "job_pool.h"

#include <pthread.h>

namespace oq {

JobPool::JobPool(int threads, std::string name) {
    // The kernel keeps 15 bytes of a thread's name.
    if (name.size() > 15) name.resize(15);
    threads_.reserve(static_cast<std::size_t>(threads));
    for (int i = 0; i < threads; ++i) {
        threads_.emplace_back([this] { work(); });
        ::pthread_setname_np(threads_.back().native_handle(), name.c_str());
    }
}

JobPool::~JobPool() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        queue_.clear();
    }
    wake_.notify_all();
    for (auto& t : threads_) t.join();
}

JobPool& JobPool::shared() {
    static JobPool pool(kThreads, kThreadName);
    return pool;
}

void JobPool::add(std::function<void()> job) {
    if (!job) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_) return;
        queue_.push_back(std::move(job));
    }
    wake_.notify_one();
}

int JobPool::waiting() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(queue_.size());
}

int JobPool::running() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return running_;
}

void JobPool::work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (stopping_) return;
        auto job = std::move(queue_.front());
        queue_.pop_front();
        ++running_;
        lock.unlock();
        try {
            job();
        } catch (...) {
            // A job's failure is its own answer's business; the pool goes on.
        }
        // The job's captures go before the pool counts it as done.
        job = nullptr;
        lock.lock();
        --running_;
    }
}

} // namespace oq
