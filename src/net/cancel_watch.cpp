/*
 * Polls registered cancel flags on one shared background thread and cancels the stream whose flag
 * has become true. A CancelWatch with a non-null flag adds an entry on construction and removes it
 * by stream on destruction; a null flag leaves the watcher untouched. The entry list and the stop
 * flag are shared under one mutex, which the thread gives up while it waits.
 */
#include "cancel_watch.h"

#include "curl_stream.h"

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

    void add(const std::atomic<bool>* flag, CurlStream* stream) {
        std::lock_guard<std::mutex> lock(mutex_);
        entries_.push_back({flag, stream, false});
        // The first registration starts the thread, which then serves later ones until the static
        // watcher is destroyed.
        if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
        wake_.notify_one();
    }

    void remove(CurlStream* stream) {
        std::lock_guard<std::mutex> lock(mutex_);
        std::erase_if(entries_, [stream](const Entry& e) { return e.stream == stream; });
    }

    ~Watcher() {
        {
            // Set under the mutex so that run() cannot miss it between testing stopping_ and
            // starting to wait.
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_one();
        if (thread_.joinable()) thread_.join();
    }

  private:
    struct Entry {
        const std::atomic<bool>* flag;
        CurlStream* stream;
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
            for (auto& e : entries_) {
                // An entry stays listed after its cancel until remove(), so the mark keeps the
                // next round from cancelling it again.
                if (!e.cancelled && e.flag->load()) {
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

CancelWatch::CancelWatch(const std::atomic<bool>* flag, CurlStream* stream) : flag_(flag), stream_(stream) {
    if (flag_ != nullptr) Watcher::instance().add(flag_, stream_);
}

CancelWatch::~CancelWatch() {
    if (flag_ != nullptr) Watcher::instance().remove(stream_);
}

} // namespace oq::net::detail
