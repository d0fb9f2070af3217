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

// Creates the names `next` offers, one after the other, until one is made;
// `next` is told the name found taken before it (an empty File at first).
template <typename Next> juce::File claimFirstFree(Next next) {
    juce::File taken;
    for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
        const auto candidate = next(taken);
        switch (createExclusively(candidate)) {
        case Claim::made:
            return candidate;
        case Claim::failed:
            return {};
        case Claim::taken:
            taken = candidate;
            break;
        }
    }
    return {};
}

} // namespace

juce::File claimFreeFile(const juce::File& folder, const std::string& name) {
    if (!folder.isDirectory() && !folder.createDirectory()) return {};
    std::set<std::string> takenLower;
    return claimFirstFree([&](const juce::File& taken) {
        if (taken != juce::File()) takenLower.insert(toLowerAscii(taken.getFileName().toStdString()));
        return folder.getChildFile(juce::String::fromUTF8(uniqueFileName(name, takenLower).c_str()));
    });
}

juce::File claimFreeSibling(const juce::File& file) {
    if (!file.getParentDirectory().isDirectory() && !file.getParentDirectory().createDirectory()) return {};
    // A name made by another job since the last look is passed by the next.
    return claimFirstFree([&](const juce::File&) { return file.getNonexistentSibling(true); });
}

} // namespace oq
