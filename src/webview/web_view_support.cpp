/*
 * Decides from the environment, the server's state and the helper file whether a web view can be
 * tried, and reads the page time-out; both variables are read afresh on each call, nothing is
 * cached.
 */
#include "web_view_support.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "helper_environment.h"

namespace oq::webview {

bool webViewAvailable(bool serverStarted, const juce::File& helper) {
    if (const char* off = std::getenv("OQ_HOST_NO_WEBVIEW"); off != nullptr && std::strcmp(off, "1") == 0) return false;
    if (!serverStarted) return false;
    return helper.existsAsFile() && ::access(helper.getFullPathName().toRawUTF8(), X_OK) == 0;
}

bool webViewAvailable(bool serverStarted) {
    return webViewAvailable(serverStarted, helperBesideThisModule());
}

int defaultPageTimeoutMs() {
    constexpr int kDefaultMs = 10000;
    const char* text = std::getenv("OQ_WEB_VIEW_PAGE_TIMEOUT_MS");
    if (text == nullptr) return kDefaultMs;
    char* end = nullptr;
    const long ms = std::strtol(text, &end, 10);
    // No digits leave end at text, and a leftover character, as in "5000s", leaves it short of the
    // terminator; both give the default.
    const bool whole = end != text && *end == '\0';
    return whole && ms >= 1000 && ms <= 600000 ? static_cast<int>(ms) : kDefaultMs;
}

juce::File helperBesideThisModule() {
    const std::string path = helperPathBeside(thisModulePath());
    return path.empty() ? juce::File() : juce::File(juce::String::fromUTF8(path.c_str()));
}

} // namespace oq::webview
