/*
 * Buffers writes to a file descriptor and records any failure in the caller's flag. Small writes
 * gather in buffer_ and leave through flushBuffer and writeOut; larger ones go straight to
 * writeOut. The last bytes and the close are dealt with in the destructor, so the flag is final
 * only after that.
 */
#include "checked_file_output.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include <utility>

namespace oq {

CheckedFileOutput::CheckedFileOutput(const juce::File& file, bool& failed, std::size_t bufferBytes)
    : failed_(failed), buffer_(std::max<std::size_t>(bufferBytes, 1)) {
    fd_ = ::open(file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd_ < 0) failed_ = true;
}

CheckedFileOutput::~CheckedFileOutput() {
    flushBuffer();
    // Some file systems report a failed write only when the file is closed.
    if (fd_ >= 0 && ::close(fd_) != 0) failed_ = true;
}

bool CheckedFileOutput::writeOut(const char* data, std::size_t bytes) {
    if (failed_) return false;
    while (bytes > 0) {
        const auto n = ::write(fd_, data, bytes);
        if (n < 0 && errno == EINTR) continue;
        // A full disk first takes part of a write, then refuses the rest.
        if (n <= 0) {
            failed_ = true;
            return false;
        }
        data += n;
        bytes -= static_cast<std::size_t>(n);
    }
    return true;
}

bool CheckedFileOutput::flushBuffer() {
    // Emptied before the write, so bytes that failed are dropped and the destructor does not try
    // them again.
    const auto held = std::exchange(held_, 0);
    return held == 0 || writeOut(buffer_.data(), held);
}

void CheckedFileOutput::flush() {
    flushBuffer();
}

juce::int64 CheckedFileOutput::getPosition() {
    return position_;
}

bool CheckedFileOutput::setPosition(juce::int64 newPosition) {
    // Buffered bytes belong at the old position and must go out before the seek. A negative
    // position is refused without setting failed_.
    if (!flushBuffer() || newPosition < 0) return false;
    if (::lseek(fd_, static_cast<off_t>(newPosition), SEEK_SET) < 0) {
        failed_ = true;
        return false;
    }
    position_ = newPosition;
    return true;
}

bool CheckedFileOutput::write(const void* data, std::size_t bytes) {
    if (failed_) return false;
    const auto* from = static_cast<const char*>(data);
    // With 16000 of 16384 bytes held, 500 more flush first and are then buffered. A write larger
    // than the buffer also flushes here, which keeps the bytes in order.
    if (held_ + bytes > buffer_.size() && !flushBuffer()) return false;
    if (bytes <= buffer_.size()) {
        std::memcpy(buffer_.data() + held_, from, bytes);
        held_ += bytes;
    } else if (!writeOut(from, bytes)) {
        return false;
    }
    position_ += static_cast<juce::int64>(bytes);
    return true;
}

} // namespace oq
