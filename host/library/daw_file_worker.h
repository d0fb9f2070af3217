// Prepares the DAW files of dragged audio (dawFileFor) on a worker thread, so
// that the page can drag a ready file itself: on Linux a drag that starts in
// the web view cannot become the framework's file drag.
//
// Files are converted one after another in the order asked for; each
// finished file is announced on the message thread through the poster. A
// notification that arrives after the worker object is gone does nothing.
//
// Threads: members on the message thread; one worker thread, started when
// there is work and ending when the queue is empty.
#pragma once

#include <juce_core/juce_core.h>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace oqhost {

class DawFileWorker {
  public:
    using Poster = std::function<void(std::function<void()>)>;

    // `prepared` runs on the message thread with the file asked for.
    DawFileWorker(Poster post, std::function<void(const juce::File&)> prepared);
    // Waits for the conversion in progress (conversions cannot be cut short
    // without leaving a temporary file to the next one); queued ones are
    // dropped.
    ~DawFileWorker();
    DawFileWorker(const DawFileWorker&) = delete;
    DawFileWorker& operator=(const DawFileWorker&) = delete;

    void prepare(const juce::File& file);

  private:
    void run();

    Poster post_;
    std::function<void(const juce::File&)> prepared_;
    std::mutex mutex_;
    std::deque<juce::File> queue_; // under mutex_
    bool running_ = false;         // under mutex_: the worker takes from the queue
    bool closing_ = false;         // under mutex_
    std::thread thread_;
    std::shared_ptr<DawFileWorker*> alive_ = std::make_shared<DawFileWorker*>(this);
};

} // namespace oqhost
