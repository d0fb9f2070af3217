// A small pool of named threads running jobs in the order they were queued.
// JUCE 7's ThreadPool names every thread "Pool"; a name the user sees in a
// debugger or a profiler should say whose threads these are.
//
// The assistant's pool (shared()) has three threads named "Orquilo jobs",
// shared by every assistant instance in the process and made on first use;
// long jobs (uploads, imports, preparations) make later ones wait instead of
// adding threads. It lives until the bundle is unloaded: then queued jobs are
// dropped and running ones finish before the threads are joined.
//
// Threads: add() and the counters from any thread. A job that throws ends
// quietly (nothing escapes into the host).
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace oq {

class JobPool {
  public:
    static constexpr int kThreads = 3;
    static constexpr const char* kThreadName = "Orquilo jobs";

    // Starts `threads` threads named `name` (at most 15 bytes are kept).
    JobPool(int threads, std::string name);
    ~JobPool();
    JobPool(const JobPool&) = delete;
    JobPool& operator=(const JobPool&) = delete;

    static JobPool& shared();

    void add(std::function<void()> job);
    // Jobs queued and not yet started.
    int waiting() const;
    // Jobs running now.
    int running() const;

  private:
    void work();

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    int running_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

} // namespace oq
