#include "slots.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace oq::slots {

namespace {

juce::String envValue(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr ? juce::String::fromUTF8(v) : juce::String();
}

} // namespace

bool createPrivateDirectory(const juce::File& folder) {
    if (folder.isDirectory()) return true;
    if (folder.exists()) return false; // a file stands in the way
    const auto parent = folder.getParentDirectory();
    if (parent != folder && !createPrivateDirectory(parent)) return false;
    if (::mkdir(folder.getFullPathName().toRawUTF8(), 0700) != 0 && errno != EEXIST) return false;
    return folder.isDirectory();
}

bool makePrivate(const juce::File& folder) {
    // A link in the folder's place (planted in a shared OQ_SLOTS_DIR) is
    // refused like a folder of another user: followed, it would make another
    // folder of this user private and fill it with slot files.
    const int fd = ::open(folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
    if (ok && (st.st_mode & 07777) != 0700)
        ok = ::fchmod(fd, 0700) == 0 && ::fstat(fd, &st) == 0 && (st.st_mode & 07777) == 0700;
    ::close(fd);
    return ok;
}

juce::File dir() {
    juce::File folder;
    if (auto custom = envValue("OQ_SLOTS_DIR"); custom.isNotEmpty()) {
        folder = juce::File::getCurrentWorkingDirectory().getChildFile(custom);
    } else {
        auto dataHome = envValue("XDG_DATA_HOME");
        // The XDG rules ignore a relative value.
        juce::File base =
            juce::File::isAbsolutePath(dataHome) && dataHome.startsWithChar('/')
                ? juce::File(dataHome)
                : juce::File::getSpecialLocation(juce::File::userHomeDirectory).getChildFile(".local/share");
        folder = base.getChildFile("Orquilo").getChildFile("slots");
    }
    createPrivateDirectory(folder);
    return folder;
}

} // namespace oq::slots
