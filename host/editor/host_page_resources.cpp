/*
 * Answers the page's requests from byte arrays built into the program: the path is cut down to a
 * bare name, the name picks an array, and its bytes are copied into a fresh Resource with their
 * MIME type.
 */
#include "host/editor/host_page_resources.h"

#include <cstring>

#include "host/editor/faceplate_data.h"

namespace oqhost {

namespace {

oq::webview::Resource resourceOf(const char* data, int size, const char* mimeType) {
    oq::webview::Resource r;
    r.data.resize(static_cast<std::size_t>(size));
    // An empty vector's data() may be null, which memcpy must not be given even for zero bytes.
    if (size > 0) std::memcpy(r.data.data(), data, static_cast<std::size_t>(size));
    r.mimeType = mimeType;
    return r;
}

} // namespace

std::optional<oq::webview::Resource> hostPageResource(const juce::String& path) {
    // "/host.html?v=2" becomes "host.html"; a path without a slash leaves the name empty, which
    // gets the page.
    const int slash = path.indexOfChar('/');
    juce::String name = slash < 0 ? juce::String() : path.substring(slash + 1);
    if (const int query = name.indexOfChar('?'); query >= 0) name = name.substring(0, query);

    if (name.isEmpty() || name == "index.html" || name == "host.html")
        return resourceOf(FaceplateData::host_html, FaceplateData::host_htmlSize, "text/html; charset=utf-8");
    if (name == "oq-keyboard.js")
        return resourceOf(FaceplateData::oqkeyboard_js, FaceplateData::oqkeyboard_jsSize,
                          "text/javascript; charset=utf-8");
    if (name == "oq-faceplate.classic.js")
        return resourceOf(FaceplateData::oqfaceplate_classic_js, FaceplateData::oqfaceplate_classic_jsSize,
                          "text/javascript; charset=utf-8");
    return std::nullopt;
}

} // namespace oqhost
