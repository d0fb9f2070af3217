#include "host/library/package_path.h"

#include <sys/stat.h>

#include "host/library/library.h"

namespace oqhost {

juce::String checkReadableFile(const juce::File& file) {
    const juce::String path = file.getFullPathName();
    const juce::String unreadable = "Could not read " + path;
    // stat follows every link, so the file judged is the one a read opens.
    struct stat info {};
    if (path.isEmpty() || ::stat(path.toRawUTF8(), &info) != 0) return unreadable;
    if (!S_ISREG(info.st_mode)) return unreadable + ": it is not a regular file.";
    if (static_cast<juce::int64>(info.st_size) > kMaxListedPackageBytes)
        return unreadable + ": it is larger than 64 MiB.";
    return {};
}

juce::String checkReadablePath(const juce::String& path, juce::File& file) {
    if (!juce::File::isAbsolutePath(path)) return "Could not read " + path;
    file = juce::File(path);
    return checkReadableFile(file);
}

} // namespace oqhost
