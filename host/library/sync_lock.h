// The lock that lets one sync at a time change the shared "Plugins" folder,
// across every Orquilo instrument and effect of the user, in any process.
//
// flock() on ".orquilo-sync.lock" inside the folder (mode 0600): the lock
// belongs to the open file, so two syncs in one process exclude each other
// too, only users who can write the library can take it, and a process that
// dies releases it. The wait is cut into 100 ms slices that check the run's
// cancel flag, so a run whose last user leaves stops waiting at once.
//
// Threads: the sync thread.
#pragma once

#include <juce_core/juce_core.h>

#include <atomic>

namespace oqhost {

inline constexpr const char* kSyncLockName = ".orquilo-sync.lock";

class SyncLock {
  public:
    enum class Outcome { held, busy, cancelled, unusable };

    SyncLock(const juce::File& pluginsFolder, int timeoutMs, const std::atomic<bool>* cancel);
    ~SyncLock();
    SyncLock(const SyncLock&) = delete;
    SyncLock& operator=(const SyncLock&) = delete;

    // held: taken; busy: another holder kept it for the whole wait;
    // cancelled: the flag was set while waiting; unusable: the lock file
    // could not be opened or locked at all.
    Outcome outcome() const { return outcome_; }

  private:
    int fd_ = -1;
    Outcome outcome_ = Outcome::unusable;
};

} // namespace oqhost
