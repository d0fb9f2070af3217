#include "web_view_support.h"

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>

namespace oq::webview {

namespace {

// Kept loaded once opened: these libraries register types with GLib and
// cannot be unloaded again without crashing at the next use or at exit.
// JUCE's browser process, forked from this one, opens the same names.
bool dlopenProbe(const char* name) {
    void* handle = ::dlopen(name, RTLD_LAZY | RTLD_LOCAL | RTLD_NODELETE);
    if (handle == nullptr) return false;
    ::dlclose(handle);
    return true;
}

} // namespace

bool webViewAvailable(bool serverStarted) {
    return webViewAvailable(serverStarted, dlopenProbe);
}

bool webViewAvailable(bool serverStarted, const LibraryProbe& probe) {
    if (const char* off = std::getenv("OQ_HOST_NO_WEBVIEW"); off != nullptr && std::strcmp(off, "1") == 0) return false;
    if (!serverStarted) return false;
    // The names JUCE itself opens: if they fail here, they fail there too.
    return probe("libgtk-3.so") && probe("libwebkit2gtk-4.0.so");
}

} // namespace oq::webview
