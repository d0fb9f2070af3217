/*
 * Checks an address or a folder, then starts xdg-open for it through one shared helper, whose
 * static list of children is swept only when the next one is started.
 */
#include "host/launcher.h"

#include <memory>
#include <vector>

namespace oqhost {

namespace {

bool startOpener(const juce::String& argument) {
    static std::vector<std::unique_ptr<juce::ChildProcess>> children;
    // isRunning reaps a child that has ended.
    std::erase_if(children, [](const auto& child) { return !child->isRunning(); });
    auto child = std::make_unique<juce::ChildProcess>();
    // Stream flags 0 ask JUCE not to capture the child's output.
    if (!child->start(juce::StringArray{"xdg-open", argument}, 0)) return false;
    children.push_back(std::move(child));
    return true;
}

} // namespace

bool openInBrowser(const juce::String& address) {
    if (!address.startsWithIgnoreCase("https://")) return false;
    return startOpener(address);
}

bool revealFolder(const juce::File& folder) {
    if (!folder.isDirectory()) return false;
    return startOpener(folder.getFullPathName());
}

} // namespace oqhost
