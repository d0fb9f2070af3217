/*
 * Takes an exclusive lock on a file by polling: the constructor opens the file once, then retries
 * a non-blocking flock about every 10 ms until it succeeds or the deadline passes, and the
 * destructor gives it back. The two members carry the outcome: fd_ says whether there is a file to
 * lock, held_ whether this object owns the lock, so a wait that ran out leaves the file open with
 * held_ false.
 */
#include "refresh_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace oq::net {

juce::File defaultRefreshLockFile() {
    juce::File data;
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/')
        data = juce::File(juce::String::fromUTF8(xdg));
    else
        data = juce::File::getSpecialLocation(juce::File::userHomeDirectory).getChildFile(".local/share");
    return data.getChildFile("Orquilo").getChildFile("refresh.lock");
}

RefreshLock::RefreshLock(const juce::File& file, int timeoutMs) {
    const auto folder = file.getParentDirectory();
    if (!folder.isDirectory()) {
        folder.createDirectory();
        ::chmod(folder.getFullPathName().toRawUTF8(), 0700);
    }
    fd_ = ::open(file.getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) return;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
            held_ = true;
            return;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) {
            // A file system without flock: behave as without a file.
            ::close(fd_);
            fd_ = -1;
            return;
        }
        // Tested after an attempt, so a timeout of 0 still tries once.
        if (std::chrono::steady_clock::now() >= deadline) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

RefreshLock::~RefreshLock() {
    if (fd_ >= 0) {
        if (held_) ::flock(fd_, LOCK_UN);
        ::close(fd_);
    }
}

} // namespace oq::net
