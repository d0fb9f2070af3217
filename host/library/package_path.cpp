/*
 * Judges a file and, on request, reads it, using one descriptor from open to the last read.
 * readCheckedFile does the work in a fixed order (resolve, open, fstat, read); the two string
 * functions call it without a buffer and turn its answer into a sentence, empty for success. The
 * path variant puts the absolute-path test in front.
 */
#include "host/library/package_path.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "host/library/library.h"

namespace oqhost {

namespace {

// Closes the descriptor on each return path of readCheckedFile; the -1 of a failed open is left
// alone.
struct Descriptor {
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

} // namespace

FileCheck readCheckedFile(const juce::File& file, juce::int64 maxBytes, juce::MemoryBlock* bytes) {
    if (bytes != nullptr) bytes->reset();
    const juce::String path = file.getFullPathName();
    char resolved[PATH_MAX];
    if (path.isEmpty() || ::realpath(path.toRawUTF8(), resolved) == nullptr) return FileCheck::unreadable;
    // A link put in the resolved file's place meanwhile is refused here
    // rather than followed.
    Descriptor in{::open(resolved, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
    struct stat info {};
    if (in.fd < 0 || ::fstat(in.fd, &info) != 0) return FileCheck::unreadable;
    if (!S_ISREG(info.st_mode)) return FileCheck::notRegular;
    if (static_cast<juce::int64>(info.st_size) > maxBytes) return FileCheck::tooLarge;
    if (bytes == nullptr) return FileCheck::ok;

    // Read up to one byte past the bound: a file that grew since fstat is
    // told from one that fits.
    juce::MemoryBlock out(static_cast<std::size_t>(info.st_size) + 1);
    std::size_t have = 0;
    for (;;) {
        if (have == out.getSize()) {
            if (static_cast<juce::int64>(have) > maxBytes) return FileCheck::tooLarge;
            // With a 10-byte file and a bound of 100 the buffer starts at 11 bytes, grows to 22
            // once full and never passes 101. As have is at most maxBytes here, each resize adds
            // at least one byte.
            out.setSize(
                static_cast<std::size_t>(std::min<juce::int64>(maxBytes + 1, 2 * static_cast<juce::int64>(have))));
        }
        const auto n = ::read(in.fd, static_cast<char*>(out.getData()) + have, out.getSize() - have);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return FileCheck::unreadable;
        if (n == 0) break;
        have += static_cast<std::size_t>(n);
    }
    if (static_cast<juce::int64>(have) > maxBytes) return FileCheck::tooLarge;
    out.setSize(have);
    *bytes = std::move(out);
    return FileCheck::ok;
}

juce::String checkReadableFile(const juce::File& file) {
    const juce::String unreadable = "Could not read " + file.getFullPathName();
    switch (readCheckedFile(file, kMaxListedPackageBytes, nullptr)) {
    case FileCheck::ok:
        return {};
    case FileCheck::notRegular:
        return unreadable + ": it is not a regular file.";
    case FileCheck::tooLarge:
        return unreadable + ": it is larger than 64 MiB.";
    case FileCheck::unreadable:
        break;
    }
    return unreadable;
}

juce::String checkReadablePath(const juce::String& path, juce::File& file) {
    // A refused text leaves file as the caller passed it; past this line file is set even when the
    // check fails.
    if (!juce::File::isAbsolutePath(path)) return "Could not read " + path;
    file = juce::File(path);
    return checkReadableFile(file);
}

} // namespace oqhost
