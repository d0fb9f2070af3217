// Whether the host window can show its web face on this machine. The
// framework's own check answers yes even when WebKitGTK cannot load, which
// would leave a blank window; so the libraries the framework opens at run
// time are tried here first, and OQ_HOST_NO_WEBVIEW=1 forces the native
// interface (for users whose WebKit misbehaves, and for tests).
//
// The bridge decides the last case (its server failed to start) when it
// builds the face: a factory that answers no face also means the fallback.
#pragma once

#include <functional>

namespace oqhost {

// The names the framework passes to dlopen.
inline constexpr const char* kGtkLibrary = "libgtk-3.so";
inline constexpr const char* kWebKitLibrary = "libwebkit2gtk-4.0.so";

// True unless OQ_HOST_NO_WEBVIEW is "1" or `canOpen` refuses either library.
bool webViewAvailable(const std::function<bool(const char* library)>& canOpen);
// With dlopen as the test (the handles stay open: the framework loads the
// same libraries next).
bool webViewAvailable();

} // namespace oqhost
