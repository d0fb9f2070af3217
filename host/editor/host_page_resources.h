// The files the host page is served from the compiled-in copies, and the
// page's Content-Security-Policy.
//
// Names are matched exactly (case-sensitive), after the first "/" and before
// the first "?": "", "index.html" and "host.html" are the page, and the two
// scripts answer by their own names only. Anything else (a sub-folder, "..",
// an encoded name) is not found, so nothing beyond these three files can be
// reached through the provider.
#pragma once

#include <optional>

#include "webview/web_view_options.h"

namespace oqhost {

// The page's policy: everything from its own origin, images and fonts also
// from data: addresses (skins embed theirs), inline styles, its inline
// script only by the per-answer nonce, and no frames, plug-ins or base
// address changes.
inline constexpr const char* kHostPagePolicy =
    "default-src 'self'; img-src 'self' data:; font-src 'self' data:; style-src 'self' 'unsafe-inline'; "
    "script-src 'self' 'nonce-{nonce}'; frame-src 'none'; object-src 'none'; base-uri 'none'";

std::optional<oq::webview::Resource> hostPageResource(const juce::String& path);

} // namespace oqhost
