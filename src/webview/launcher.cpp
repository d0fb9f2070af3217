/*
 * Starts xdg-open for addresses and folders. The open and reveal functions check their text first
 * and then go through launchXdgOpen, which keeps the started processes in one list for the whole
 * module, guarded by a mutex.
 */
#include "launcher.h"

#include <climits>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

namespace oq::webview {

namespace {

// Started programs are kept until they have ended, so none is left a
// zombie; finished ones are let go at the next start.
std::mutex& launchedMutex() {
    static std::mutex mutex;
    return mutex;
}
// Hands out the bare list, so the caller must hold launchedMutex() for as long as it uses the
// reference.
std::vector<std::unique_ptr<juce::ChildProcess>>& launched() {
    static std::vector<std::unique_ptr<juce::ChildProcess>> processes;
    return processes;
}

juce::String realPath(const juce::File& file) {
    char buffer[PATH_MAX];
    // Fails for a path that does not exist; the empty result makes revealOwnedFolder refuse.
    if (::realpath(file.getFullPathName().toRawUTF8(), buffer) == nullptr) return {};
    return juce::String::fromUTF8(buffer);
}

} // namespace

bool isWebAddress(const juce::String& url) {
    const bool https = url.startsWithIgnoreCase("https://");
    if (!https && !url.startsWithIgnoreCase("http://")) return false;
    for (auto p = url.getCharPointer(); !p.isEmpty(); ++p) {
        const auto c = *p;
        // Compares code points, not bytes, so letters beyond ASCII pass.
        if (c <= 0x20 || c == 0x7f || (c >= 0x80 && c < 0xa0) || c == 0x2028 || c == 0x2029) return false;
    }
    // A host: something before the first "/", "?" or "#" after the scheme,
    // not only user information.
    const auto rest = url.substring(https ? 8 : 7);
    const auto host = rest.upToFirstOccurrenceOf("/", false, false)
                          .upToFirstOccurrenceOf("?", false, false)
                          .upToFirstOccurrenceOf("#", false, false)
                          .fromLastOccurrenceOf("@", false, false);
    return host.isNotEmpty() && !host.startsWith(":");
}

bool isOpenableAddress(const juce::String& url) {
    return url.startsWithIgnoreCase("https://") && isWebAddress(url);
}

bool openExternalAddress(const juce::String& url) {
    return isOpenableAddress(url) && launchXdgOpen(url);
}

bool openWebAddress(const juce::String& url) {
    return isWebAddress(url) && launchXdgOpen(url);
}

bool revealOwnedFolder(const juce::File& folder, const juce::File& ownedRoot) {
    if (!folder.isDirectory()) return false;
    const auto path = realPath(folder);
    const auto root = realPath(ownedRoot);
    if (path.isEmpty() || root.isEmpty()) return false;
    // The added "/" keeps siblings out: root "/data/oq" admits "/data/oq/x" but not
    // "/data/oq-old". A root of "/" already ends in one.
    if (path != root && !path.startsWith(root == "/" ? root : root + "/")) return false;
    // Opens the resolved path, the one that was compared, rather than the folder as given.
    return launchXdgOpen(path);
}

bool launchXdgOpen(const juce::String& argument) {
    auto process = std::make_unique<juce::ChildProcess>();
    // Neither output is read: the child's go nowhere.
    if (!process->start(juce::StringArray{"xdg-open", argument}, 0)) return false;
    // Taken only after a successful start, so a failed one leaves the list untouched and no caller
    // waits here for another's start.
    std::lock_guard<std::mutex> lock(launchedMutex());
    auto& list = launched();
    list.erase(std::remove_if(list.begin(), list.end(), [](const auto& p) { return !p->isRunning(); }), list.end());
    list.push_back(std::move(process));
    return true;
}

} // namespace oq::webview
