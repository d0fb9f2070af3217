// Turns a request's cancel flag, or its deadline, into a cancel of its open
// stream. JUCE's stream blocks inside connect and read until data arrives
// (and its own time-out is only a low-speed limit), so a flag or a clock read
// only between reads could leave an exchange waiting on a quiet or trickling
// server. One process-wide thread polls the registered streams every 20 ms and
// cancels each whose flag is set or whose deadline has passed.
#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <chrono>

namespace oq::net::detail {

using Deadline = std::chrono::steady_clock::time_point;
inline constexpr Deadline kNoDeadline = Deadline::max();

// Registers `stream` for cancelling while the scope lives (nothing is
// registered without a flag and a deadline). The stream must outlive the
// scope; after the destructor returns it is never touched again.
class CancelWatch {
  public:
    CancelWatch(const std::atomic<bool>* flag, juce::WebInputStream* stream, Deadline deadline = kNoDeadline);
    ~CancelWatch();
    CancelWatch(const CancelWatch&) = delete;
    CancelWatch& operator=(const CancelWatch&) = delete;

  private:
    bool registered_;
    juce::WebInputStream* stream_;
};

} // namespace oq::net::detail
