// The checks every request to a bridge passes before any route runs. Pages
// are the only intended callers; anything else on the machine (another
// user's process, a web page in a browser aiming at loopback, a DNS-rebound
// name) must be refused without learning anything.
#pragma once

#include <string_view>

namespace oq::webview {

// `Host` must name the bridge exactly as its root does: "127.0.0.1:<port>".
bool hostAllowed(std::string_view host, int port);

// `Origin` must be the bridge's own origin exactly: "http://127.0.0.1:<port>".
bool originAllowed(std::string_view origin, int port);

// A resource path as asked for after the secret: starts with "/", may carry
// a query. The path part holds only letters, digits, ".", "_", "-" and "/",
// with no empty, "." or ".." segment (so no percent-encoded tricks and no way
// out of the root); the query holds no control characters. Bounded length.
bool resourcePathAllowed(std::string_view path);

} // namespace oq::webview
