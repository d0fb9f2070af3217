/*
 * Passes frames from pushing threads to a waiting taker through one mutex-guarded deque.
 * queuedBytes_ changes with the deque under that lock, and closed_ is never reset.
 */
#include "event_stream.h"

namespace oq::webview {

bool EventStream::push(std::string frame, Kind kind) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (closed_) return false;
        const auto after = queuedBytes_ + frame.size();
        // Queued answers count too: with 7 MiB waiting, a 2 MiB event is dropped but a 2 MiB
        // answer is queued.
        if (kind == Kind::event && after > kMaxEventBytes) return false;
        if (after > kMaxQueuedBytes) {
            // A page that stopped reading: answers must not pile up for ever.
            closed_ = true;
            frames_.clear();
            queuedBytes_ = 0;
        } else {
            queuedBytes_ = after;
            frames_.push_back(std::move(frame));
        }
    }
    // Also reached on overflow, so a blocked take() wakes and returns closed.
    wake_.notify_all();
    return !isClosed();
}

EventStream::Take EventStream::take(std::vector<std::string>& out, std::chrono::milliseconds wait) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate is tested before sleeping, so frames pushed earlier return at once.
    wake_.wait_for(lock, wait, [this] { return closed_ || !frames_.empty(); });
    if (closed_) return Take::closed;
    if (frames_.empty()) return Take::idle;
    while (!frames_.empty()) {
        out.push_back(std::move(frames_.front()));
        frames_.pop_front();
    }
    queuedBytes_ = 0;
    return Take::frames;
}

void EventStream::close() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
        frames_.clear();
        queuedBytes_ = 0;
    }
    wake_.notify_all();
}

bool EventStream::isClosed() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return closed_;
}

} // namespace oq::webview
