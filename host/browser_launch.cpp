/*
 * Checks an address, then hands it to a child process whose object stays in a static list until a
 * later launch finds it ended.
 */
#include "host/browser_launch.h"

#include <memory>
#include <mutex>
#include <vector>

namespace oqhost {

bool isBrowsableAddress(const juce::String& address) {
    if (!address.startsWithIgnoreCase("https://") || address.length() <= 8) return false;
    for (auto p = address.getCharPointer(); !p.isEmpty(); ++p)
        if (*p < 0x20 || *p == 0x7f) return false;
    return true;
}

bool openInBrowser(const juce::String& address) {
    if (!isBrowsableAddress(address)) return false;
    static std::mutex mutex;
    static std::vector<std::unique_ptr<juce::ChildProcess>> launched;
    std::lock_guard<std::mutex> lock(mutex);
    // isRunning reaps a launcher that has ended.
    launched.erase(std::remove_if(launched.begin(), launched.end(), [](const auto& p) { return !p->isRunning(); }),
                   launched.end());
    auto process = std::make_unique<juce::ChildProcess>();
    // Stream flags of 0 leave the child's output uncaptured.
    if (!process->start(juce::StringArray{"xdg-open", address}, 0)) return false;
    launched.push_back(std::move(process));
    return true;
}

} // namespace oqhost
