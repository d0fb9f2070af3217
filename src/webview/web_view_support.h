// Whether a window can show its web face, or must use its native fallback.
// JUCE reports its Linux web view as supported even when WebKit cannot load,
// which leaves a blank window; so the editors ask here instead.
#pragma once

#include <functional>

namespace oq::webview {

// Opens a shared library by name and closes it again; true when it opened.
using LibraryProbe = std::function<bool(const char* name)>;

// True unless OQ_HOST_NO_WEBVIEW is "1", either library JUCE opens at run
// time ("libgtk-3.so", "libwebkit2gtk-4.0.so") cannot be opened, or the
// bridge's server did not start. Message thread.
bool webViewAvailable(bool serverStarted);
bool webViewAvailable(bool serverStarted, const LibraryProbe& probe);

} // namespace oq::webview
