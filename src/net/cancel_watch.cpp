#include "cancel_watch.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace oq::net::detail {

namespace {

class Watcher {
  public:
    static Watcher& instance() {
        static Watcher watcher;
        return watcher;
    }

    void add(const std::atomic<bool>* flag, juce::WebInputStream* stream, Deadline deadline) {
        std::lock_guard<std::mutex> lock(mutex_);
        entries_.push_back({flag, stream, deadline, false});
        if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
        wake_.notify_one();
    }

    void remove(juce::WebInputStream* stream) {
        std::lock_guard<std::mutex> lock(mutex_);
        std::erase_if(entries_, [stream](const Entry& e) { return e.stream == stream; });
    }

    ~Watcher() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_one();
        if (thread_.joinable()) thread_.join();
    }

  private:
    struct Entry {
        const std::atomic<bool>* flag; // may be null
        juce::WebInputStream* stream;
        Deadline deadline;
        bool cancelled;
    };

    void run() {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!stopping_) {
            if (entries_.empty())
                wake_.wait(lock);
            else
                wake_.wait_for(lock, std::chrono::milliseconds(20));
            // Cancelling under the mutex: remove() cannot return while a
            // stream it names is being cancelled.
            const auto now = std::chrono::steady_clock::now();
            for (auto& e : entries_) {
                if (!e.cancelled && ((e.flag != nullptr && e.flag->load()) || now >= e.deadline)) {
                    e.cancelled = true;
                    e.stream->cancel();
                }
            }
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<Entry> entries_;
    std::thread thread_;
    bool stopping_ = false;
};

} // namespace

CancelWatch::CancelWatch(const std::atomic<bool>* flag, juce::WebInputStream* stream, Deadline deadline)
    : registered_(flag != nullptr || deadline != kNoDeadline), stream_(stream) {
    if (registered_) Watcher::instance().add(flag, stream_, deadline);
}

CancelWatch::~CancelWatch() {
    if (registered_) Watcher::instance().remove(stream_);
}

} // namespace oq::net::detail
