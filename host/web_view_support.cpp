/*
 * Decides whether the web face can be used: the environment variable is checked first, then both
 * libraries must open, WebKit tried only after GTK succeeds.
 */
#include "host/web_view_support.h"

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>

namespace oqhost {

bool webViewAvailable(const std::function<bool(const char* library)>& canOpen) {
    if (const char* off = std::getenv("OQ_HOST_NO_WEBVIEW"); off != nullptr && std::strcmp(off, "1") == 0) return false;
    return canOpen(kGtkLibrary) && canOpen(kWebKitLibrary);
}

bool webViewAvailable() {
    return webViewAvailable([](const char* library) { return ::dlopen(library, RTLD_LAZY) != nullptr; });
}

} // namespace oqhost
