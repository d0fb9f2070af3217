/*
 * Builds and recognises the hidden names of files still being written, and deletes those whose
 * writer is gone. The process id in the name is the only link to the writer, so the sweep parses
 * it back strictly before it asks the system about that process.
 */
#include "partial_files.h"

#include <sys/random.h>
#include <sys/types.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <unistd.h>

namespace oq {

namespace {

constexpr const char* kPrefix = ".oq-partial-";
constexpr int kHexDigits = 16;

juce::String randomHex() {
    unsigned char bytes[kHexDigits / 2] = {};
    std::size_t got = 0;
    while (got < sizeof bytes) {
        const auto n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR) continue;
        // On any other failure the remaining bytes stay zero; the name keeps its 16 digits and is
        // still recognised.
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    return juce::String::toHexString(bytes, static_cast<int>(sizeof bytes), 0);
}

bool hasEnded(int pid) {
    // Signal 0 delivers nothing and only tests for the process. A refusal for lack of permission
    // means that it exists, so only ESRCH counts as ended.
    return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

int removeStaleIn(const juce::File& folder) {
    int removed = 0;
    for (const auto& file : folder.findChildFiles(juce::File::findFiles, false, juce::String(kPrefix) + "*",
                                                  juce::File::FollowSymlinks::no)) {
        int pid = 0;
        if (isPartialFileName(file.getFileName(), &pid) && hasEnded(pid) && file.deleteFile()) ++removed;
    }
    return removed;
}

} // namespace

juce::File partialFileFor(const juce::File& target) {
    return target.getSiblingFile(kPrefix + juce::String(static_cast<int>(::getpid())) + "-" + randomHex());
}

bool isPartialFileName(const juce::String& name, int* pid) {
    if (!name.startsWith(kPrefix)) return false;
    const auto rest = name.substring(static_cast<int>(std::strlen(kPrefix)));
    const auto digits = rest.upToFirstOccurrenceOf("-", false, false);
    const auto hex = rest.fromFirstOccurrenceOf("-", false, false);
    // Nine digits at most keep the value within an int.
    if (digits.isEmpty() || digits.length() > 9 || !digits.containsOnly("0123456789")) return false;
    if (hex.length() != kHexDigits || !hex.containsOnly("0123456789abcdef")) return false;
    if (pid != nullptr) *pid = digits.getIntValue();
    // Zero is refused because kill() would take it as the caller's own process group. `pid` has
    // been written by then, so it counts only when the answer is true.
    return digits.getIntValue() > 0;
}

int removeStalePartialFiles(const juce::File& folder) {
    if (!folder.isDirectory()) return 0;
    int removed = removeStaleIn(folder);
    for (const auto& session :
         folder.findChildFiles(juce::File::findDirectories, false, "*", juce::File::FollowSymlinks::no))
        removed += removeStaleIn(session);
    return removed;
}

} // namespace oq
