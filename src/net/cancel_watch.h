// Turns a request's cancel flag into a cancel of its open stream. JUCE's
// stream blocks inside connect and read until data arrives, so a flag read
// only between reads could leave a cancelled exchange waiting on a quiet
// server. One process-wide thread polls the registered flags every 20 ms and
// cancels the stream of each flag that is set.
#pragma once

#include <juce_core/juce_core.h>

#include <atomic>

namespace oq::net::detail {

// Registers `stream` for cancelling while the scope lives. The stream must
// outlive the scope; after the destructor returns it is never touched again.
class CancelWatch {
  public:
    CancelWatch(const std::atomic<bool>* flag, juce::WebInputStream* stream);
    ~CancelWatch();
    CancelWatch(const CancelWatch&) = delete;
    CancelWatch& operator=(const CancelWatch&) = delete;

  private:
    const std::atomic<bool>* flag_;
    juce::WebInputStream* stream_;
};

} // namespace oq::net::detail
