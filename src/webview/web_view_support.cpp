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

juce::File helperBesideThisModule() {
    const std::string path = helperPathBeside(thisModulePath());
    return path.empty() ? juce::File() : juce::File(juce::String::fromUTF8(path.c_str()));
}

} // namespace oq::webview
