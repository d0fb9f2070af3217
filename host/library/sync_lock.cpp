/*
 * Takes an exclusive flock by polling with a non-blocking call, so that the cancel flag and the
 * deadline are looked at between tries, and releases it in the destructor.
 */
#include "host/library/sync_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

namespace oqhost {

SyncLock::SyncLock(const juce::File& pluginsFolder, int timeoutMs, const std::atomic<bool>* cancel) {
    const auto path = pluginsFolder.getChildFile(kSyncLockName).getFullPathName();
    fd_ = ::open(path.toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0) return;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // Tried before the flag and the deadline are looked at, so a free lock is taken even with
        // a zero timeout.
        if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
            outcome_ = Outcome::held;
            return;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) return; // a file system without flock: unusable
        if (cancel != nullptr && cancel->load()) {
            outcome_ = Outcome::cancelled;
            return;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            outcome_ = Outcome::busy;
            return;
        }
        // With 30 ms left the sleep is 30 ms, not 100, so the wait does not overshoot the deadline
        // by a whole slice.
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(std::chrono::milliseconds(100), deadline - now));
    }
}

SyncLock::~SyncLock() {
    if (fd_ >= 0) {
        if (outcome_ == Outcome::held) ::flock(fd_, LOCK_UN);
        ::close(fd_);
    }
}

} // namespace oqhost
