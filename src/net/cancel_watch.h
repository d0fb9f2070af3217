// Turns a request's cancel flag into a cancel of its open stream. A stream
// blocks inside connect and read until data arrives, so a flag read only
// between reads could leave a cancelled exchange waiting on a quiet server.
// One process-wide thread polls the registered flags every 20 ms and
// cancels the stream of each flag that is set.
#pragma once

#include <atomic>

namespace oq::net::detail {

class CurlStream;

// Registers `stream` for cancelling while the scope lives. The stream must
// outlive the scope; after the destructor returns it is never touched again.
class CancelWatch {
  public:
    CancelWatch(const std::atomic<bool>* flag, CurlStream* stream);
    ~CancelWatch();
    CancelWatch(const CancelWatch&) = delete;
    CancelWatch& operator=(const CancelWatch&) = delete;

  private:
    const std::atomic<bool>* flag_;
    CurlStream* stream_;
};

} // namespace oq::net::detail
