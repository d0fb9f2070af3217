// A file a test page is served from a text of the test's own.
#pragma once

#include <cstring>
#include <string>

#include "webview/web_view_options.h"

namespace oqtest {

inline oq::webview::Resource textResource(const std::string& text, const char* mimeType) {
    oq::webview::Resource r;
    r.data.resize(text.size());
    if (!text.empty()) std::memcpy(r.data.data(), text.data(), text.size());
    r.mimeType = mimeType;
    return r;
}

} // namespace oqtest
