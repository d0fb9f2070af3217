// One page's stream of server-sent events: frames queued by any thread
// (natives answering, the editor's timer) and written out by the server
// thread that holds the page's connection. Closed when the page goes away,
// when a newer page takes over, or when the bridge is revoked.
//
// Bounded: while the page does not read, events beyond kMaxEventBytes are
// dropped (the next event says the same thing again), and answers beyond
// kMaxQueuedBytes close the stream rather than grow without end.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace oq::webview {

class EventStream {
  public:
    static constexpr std::size_t kMaxEventBytes = 8u << 20;
    static constexpr std::size_t kMaxQueuedBytes = 64u << 20;

    enum class Kind { answer, event };
    enum class Take { frames, idle, closed };

    explicit EventStream(int pageId) : pageId_(pageId) {}

    int pageId() const { return pageId_; }

    // Queues one frame (already in wire form). False when the frame was not
    // queued: the stream is closed, or an event did not fit. Any thread.
    bool push(std::string frame, Kind kind);

    // Moves the queued frames into `out`, waiting at most `wait` for one.
    // `closed` once the stream is closed. Server thread.
    Take take(std::vector<std::string>& out, std::chrono::milliseconds wait);

    // Ends the stream at once; frames still queued are dropped (the page
    // they were for is gone or replaced). Any thread.
    void close();
    bool isClosed() const;

  private:
    const int pageId_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::string> frames_;
    std::size_t queuedBytes_ = 0;
    bool closed_ = false;
};

} // namespace oq::webview
