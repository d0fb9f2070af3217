/*
 * Names the files of a slot and moves their text to and from disk with plain POSIX calls. The path
 * builders join an id into a name without testing it; isSlotId is the test. Writing fills a
 * temporary file and renames it into place, while taking a request renames it away first, then
 * reads it under the size bound, deletes it and parses what was read.
 */
#include "net/slot_files.h"

#include <cerrno>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

#include "net/json_limits.h"

namespace oq::slots {
namespace {

// The pointer belongs to the path string inside `f`, so it holds only while that File lives
// unchanged.
const char* pathOf(const juce::File& f) {
    return f.getFullPathName().toRawUTF8();
}

// Random names for temporary files: one generator per thread, seeded
// randomly on first use (the exclusive create refuses a clash).
juce::String tempSuffix() {
    thread_local std::mt19937 generator{std::random_device{}()};
    return juce::String::toHexString(static_cast<juce::int64>(generator()));
}

bool isSlotIdCharacter(juce::juce_wchar c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

} // namespace

bool isSlotId(const juce::String& id) {
    const int length = id.length();
    if (length < 1 || length > 64) return false;
    for (auto p = id.getCharPointer(); !p.isEmpty(); ++p)
        if (!isSlotIdCharacter(*p)) return false;
    return true;
}

bool isBeaconFileName(const juce::String& name) {
    // 5 is the length of ".json". "a1.load.json" leaves "a1.load", whose dot isSlotId refuses;
    // ".json" alone leaves an empty id, refused too.
    return name.endsWith(".json") && isSlotId(name.dropLastCharacters(5));
}

juce::File beaconFile(const juce::File& folder, const juce::String& id) {
    return folder.getChildFile(id + ".json");
}

juce::File requestFile(const juce::File& folder, const juce::String& id) {
    return folder.getChildFile(id + ".load.json");
}

// Not ending in ".json": no listing sees it, and only the instance that owns
// the slot ever writes it.
juce::File takenRequestFile(const juce::File& folder, const juce::String& id) {
    return folder.getChildFile(id + ".load.taken");
}

bool replaceFile(const juce::File& target, const juce::String& text) {
    const juce::File temp = target.getSiblingFile(target.getFileName() + "." + tempSuffix() + ".tmp");
    const int fd = ::open(pathOf(temp), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const char* data = text.toRawUTF8();
    size_t left = text.getNumBytesAsUTF8();
    bool ok = true;
    while (ok && left > 0) {
        const ssize_t n = ::write(fd, data, left);
        if (n < 0 && errno == EINTR) continue;
        // A write may take only part of the data, so the loop goes on from where it stopped. A
        // result of 0 counts as failure, or the loop could spin without end.
        ok = n > 0;
        if (ok) {
            data += n;
            left -= static_cast<size_t>(n);
        }
    }
    // The close comes first in the expression so that it runs even after a failed write; its own
    // failure counts too, since a delayed write error can surface there.
    ok = ::close(fd) == 0 && ok;
    if (ok && ::rename(pathOf(temp), pathOf(target)) == 0) return true;
    ::unlink(pathOf(temp));
    return false;
}

std::optional<juce::String> readSlotFile(const juce::File& file) {
    const int fd = ::open(pathOf(file), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    std::optional<juce::String> text;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kMaxSlotFileBytes) {
        // Read one byte past the bound: a file that grew since fstat is refused too.
        juce::MemoryBlock bytes(static_cast<size_t>(kMaxSlotFileBytes) + 1);
        size_t total = 0;
        for (;;) {
            // The room left is never 0, because the loop ends once total passes the bound, so a
            // result of 0 means the end of the file. An empty file thus gives an empty string,
            // while a read error gives nothing.
            const ssize_t n = ::read(fd, static_cast<char*>(bytes.getData()) + total, bytes.getSize() - total);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                if (n == 0)
                    text = juce::String::fromUTF8(static_cast<const char*>(bytes.getData()), static_cast<int>(total));
                break;
            }
            total += static_cast<size_t>(n);
            if (total > static_cast<size_t>(kMaxSlotFileBytes)) break;
        }
    }
    ::close(fd);
    return text;
}

juce::var takeRequest(const juce::File& folder, const juce::String& id, const std::function<void()>& afterTake) {
    const juce::File waiting = requestFile(folder, id);
    struct stat st {};
    // lstat looks at a link itself: a link is taken like a file, then refused by readSlotFile and
    // deleted, its target untouched.
    if (::lstat(pathOf(waiting), &st) != 0 || S_ISDIR(st.st_mode)) return {};
    const juce::File taken = takenRequestFile(folder, id);
    // The rename replaces a taken file left by an interrupted run, and fails if the request has
    // gone meanwhile.
    if (::rename(pathOf(waiting), pathOf(taken)) != 0) return {};
    if (afterTake) afterTake();
    const std::optional<juce::String> text = readSlotFile(taken);
    ::unlink(pathOf(taken));
    return text ? oq::net::parseBoundedJson(*text) : juce::var();
}

} // namespace oq::slots
