// The lock that serialises refresh-token grants across every Orquilo plug-in
// of the user, in every process. Identity providers rotate refresh tokens and
// revoke the whole sign-in when a spent one is presented again, and all
// plug-ins share one stored token: the lock is held from reading the stored
// token to saving the rotated one, so no two processes present the same token.
//
// flock() on a file in the user's data folder: the lock belongs to the open
// file, so two holders in one process exclude each other too, and a process
// that dies releases it.
#pragma once

#include <juce_core/juce_core.h>

namespace oq::net {

// $XDG_DATA_HOME/Orquilo/refresh.lock (default ~/.local/share/Orquilo).
juce::File defaultRefreshLockFile();

class RefreshLock {
  public:
    // Blocks until the lock is held or `timeoutMs` has passed. When the file
    // cannot be opened at all (no data folder) the lock is not held but
    // `usable()` is false, and callers go on without it: one process cannot
    // race itself, and sign-in must not depend on a writable folder.
    RefreshLock(const juce::File& file, int timeoutMs);
    ~RefreshLock();
    RefreshLock(const RefreshLock&) = delete;
    RefreshLock& operator=(const RefreshLock&) = delete;

    bool held() const { return held_; }
    bool usable() const { return fd_ >= 0; }
    // True unless the file opened but the wait ran out.
    bool mayProceed() const { return held_ || fd_ < 0; }

  private:
    int fd_ = -1;
    bool held_ = false;
};

} // namespace oq::net
