#include "claimed_file.h"

#include "file_names.h"

#include <cerrno>
#include <fcntl.h>
#include <set>
#include <unistd.h>

namespace oq {

namespace {

// A name taken by someone else is tried again under the next variant; past
// this many, something other than a race is wrong.
constexpr int kMaxAttempts = 10000;

enum class Claim { made, taken, failed };

Claim createExclusively(const juce::File& file) {
    const int fd = ::open(file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
        ::close(fd);
        return Claim::made;
    }
    return errno == EEXIST ? Claim::taken : Claim::failed;
}

} // namespace

juce::File claimFreeFile(const juce::File& folder, const std::string& name) {
    if (!folder.isDirectory() && !folder.createDirectory()) return {};
    std::set<std::string> taken;
    for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
        const auto candidate = uniqueFileName(name, taken);
        const auto file = folder.getChildFile(juce::String::fromUTF8(candidate.c_str()));
        switch (createExclusively(file)) {
        case Claim::made:
            return file;
        case Claim::failed:
            return {};
        case Claim::taken:
            taken.insert(toLowerAscii(candidate));
            break;
        }
    }
    return {};
}

juce::File claimFreeSibling(const juce::File& file) {
    if (!file.getParentDirectory().isDirectory() && !file.getParentDirectory().createDirectory()) return {};
    for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
        const auto candidate = file.getNonexistentSibling(true);
        switch (createExclusively(candidate)) {
        case Claim::made:
            return candidate;
        case Claim::failed:
            return {};
        case Claim::taken:
            break; // made by another job since: the next look-up passes it
        }
    }
    return {};
}

} // namespace oq
