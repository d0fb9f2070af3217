// Allocation and lock guard for tests of real-time code.
//
// A test binary linked with this guard gets replaced global operator
// new/delete and an interposed pthread_mutex_lock / pthread_mutex_trylock /
// pthread_rwlock_*lock. While a RealtimeScope is alive on a thread, every
// allocation, deallocation or lock taken on that thread is counted; when the
// scope ends, a non-zero count fails the current test (outside the scope, so
// reporting may allocate). Scopes nest.
// A LargestAllocation records the largest single operator new of its thread
// while it lives, so a test can show that a refusal comes before any large
// allocation.
//
// Not for ThreadSanitizer builds: TSan interposes the same lock functions.
#pragma once

#include <cstddef>
#include <string>

namespace oqtest {

struct RealtimeViolations {
    std::size_t allocations = 0;
    std::size_t deallocations = 0;
    std::size_t locks = 0;    // every lock call, try-locks included
    std::size_t tryLocks = 0; // of those, the try-locks (which never wait)
    bool any() const { return allocations + deallocations + locks != 0; }
};

class RealtimeScope {
  public:
    // `what` names the guarded code in the failure message.
    explicit RealtimeScope(const char* what = "real-time code");
    ~RealtimeScope();
    RealtimeScope(const RealtimeScope&) = delete;
    RealtimeScope& operator=(const RealtimeScope&) = delete;

    // Ends the scope early and returns what it saw, without failing the test.
    RealtimeViolations release();

  private:
    const char* what_;
    bool active_ = true;
};

// Counts of the current thread's innermost active scopes so far.
RealtimeViolations currentViolations();

class LargestAllocation {
  public:
    LargestAllocation();
    ~LargestAllocation();
    LargestAllocation(const LargestAllocation&) = delete;
    LargestAllocation& operator=(const LargestAllocation&) = delete;

    // Bytes of the largest allocation this thread made since construction.
    std::size_t bytes() const;

  private:
    std::size_t outer_; // what an enclosing record had seen
};

} // namespace oqtest
