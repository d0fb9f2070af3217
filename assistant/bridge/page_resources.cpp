/*
 * Answers a path the page requests from one of three sources, tried in a fixed order: a parked
 * body, a faceplate's file, then a file compiled into the bundle. A path under either prefix is
 * settled there and does not fall through to the compiled-in files. A hit comes back with its MIME
 * type, a miss as an empty optional, and pageResourceProvider wraps this lookup as a callback.
 */
#include "page_resources.h"

#include <BinaryData.h>

#include <cstring>

namespace oq {

namespace {

constexpr const char* kBodyPrefix = "/__body/";
constexpr std::uint64_t kMaxFaceplateFileBytes = 8 * 1024 * 1024;
constexpr const char* kJson = "application/json; charset=utf-8";

// Copies the bytes, so the resource doesn't depend on how long its source lives. The size check
// keeps memcpy away from the pointers of an empty buffer.
oq::webview::Resource bytesOf(const char* data, std::size_t size, const juce::String& mimeType) {
    oq::webview::Resource r;
    r.data.resize(size);
    if (size > 0) std::memcpy(r.data.data(), data, size);
    r.mimeType = mimeType;
    return r;
}

} // namespace

juce::String mimeTypeForPage(const juce::String& name) {
    // Without a dot fromLastOccurrenceOf returns the whole name, so a file called just "png" would
    // pass for an image.
    if (!name.containsChar('.')) return "application/octet-stream";
    const auto extension = name.fromLastOccurrenceOf(".", false, false).toLowerCase();
    if (extension == "html") return "text/html; charset=utf-8";
    if (extension == "js") return "text/javascript; charset=utf-8";
    if (extension == "css") return "text/css; charset=utf-8";
    if (extension == "svg") return "image/svg+xml";
    if (extension == "png") return "image/png";
    if (extension == "woff2") return "font/woff2";
    if (extension == "woff") return "font/woff";
    if (extension == "ttf") return "font/ttf";
    if (extension == "json") return kJson;
    return "application/octet-stream";
}

std::optional<oq::webview::Resource> pageResource(const juce::String& path, ParkedBodies& bodies,
                                                  const FaceplateFiles& faceplates) {
    // Byte-exact: the prefixes are plain ASCII.
    if (path.startsWith(kBodyPrefix)) {
        const auto body = bodies.take(path.substring(static_cast<int>(std::strlen(kBodyPrefix))));
        if (!body) return std::nullopt;
        return bytesOf(body->toRawUTF8(), body->getNumBytesAsUTF8(), kJson);
    }
    if (const auto faceplate = "/" + juce::String(FaceplateFiles::kRoute); path.startsWith(faceplate))
        return faceplates.read(path.substring(faceplate.length()), kMaxFaceplateFileBytes);

    const int slash = path.indexOfChar('/');
    juce::String name = slash < 0 ? juce::String() : path.substring(slash + 1);
    // The query goes before the last slash is looked for, so a slash inside it can't change the
    // file: "/fonts/a.woff2?v=1/2" becomes "fonts/a.woff2", then "a.woff2".
    if (const int query = name.indexOfChar('?'); query >= 0) name = name.substring(0, query);
    if (path == "/" || name.isEmpty()) name = "index.html";
    const juce::String fileName = name.fromLastOccurrenceOf("/", false, false);

    for (int i = 0; i < BinaryData::namedResourceListSize; ++i) {
        if (std::strcmp(BinaryData::originalFilenames[i], fileName.toRawUTF8()) != 0) continue;
        int size = 0;
        const char* data = BinaryData::getNamedResource(BinaryData::namedResourceList[i], size);
        if (data == nullptr) return std::nullopt;
        return bytesOf(data, static_cast<std::size_t>(size), mimeTypeForPage(name));
    }
    return std::nullopt;
}

oq::webview::ResourceProvider pageResourceProvider(ParkedBodies& bodies, const FaceplateFiles& faceplates) {
    // Both objects are captured by reference and must outlive the provider.
    return [&bodies, &faceplates](const juce::String& path) { return pageResource(path, bodies, faceplates); };
}

std::vector<PageFile> pageFiles() {
    std::vector<PageFile> files;
    for (int i = 0; i < BinaryData::namedResourceListSize; ++i)
        files.push_back({BinaryData::namedResourceList[i], BinaryData::originalFilenames[i]});
    return files;
}

} // namespace oq
