/*
 * Builds the values a faceplate needs from a package's unpacked entries. One JSON reader, with
 * checks on size and encoding, serves both the skin and the layout. The skin gathers its JSON, its
 * style sheet text and its images and fonts as data URIs in one object, so they can be used
 * without access to the package. Anything unusable becomes a void value instead of an error.
 */
#include "host/library/package_entries.h"

#include <cstring>
#include <map>

#include "net/json_limits.h"

namespace oqhost {
namespace {

bool isObjectLike(const juce::var& v) {
    return v.isObject() || v.isArray();
}

// The faceplate's embeddable files by lower-case extension.
const std::map<juce::String, juce::String>& mimeTypes() {
    static const std::map<juce::String, juce::String> mime{
        {"png", "image/png"},  {"jpg", "image/jpeg"},    {"jpeg", "image/jpeg"}, {"webp", "image/webp"},
        {"gif", "image/gif"},  {"svg", "image/svg+xml"}, {"ttf", "font/ttf"},    {"otf", "font/otf"},
        {"woff", "font/woff"}, {"woff2", "font/woff2"},
    };
    return mime;
}

// A path without a dot is returned whole, lower-cased. For an entry under "ui/" that matches no
// known extension, so the entry is skipped.
juce::String extensionOf(const std::string& path) {
    const auto dot = path.rfind('.');
    const std::string ext = dot == std::string::npos ? path : path.substr(dot + 1);
    return juce::String::fromUTF8(ext.data(), static_cast<int>(ext.size())).toLowerCase();
}

} // namespace

juce::var parseEntryJson(const oq::EntryMap& entries, const std::string& path) {
    const auto it = entries.find(path);
    if (it == entries.end() || it->second.empty()) return {};
    const char* text = reinterpret_cast<const char*>(it->second.data());
    const std::size_t size = it->second.size();
    // Tested before the size is narrowed to int in the calls below.
    if (size > static_cast<std::size_t>(oq::net::kMaxJsonBytes)) return {};
    if (std::memchr(text, 0, size) != nullptr || !juce::CharPointer_UTF8::isValidString(text, static_cast<int>(size)))
        return {};
    return oq::net::parseBoundedJson(juce::String::fromUTF8(text, static_cast<int>(size)));
}

juce::var skinOf(const oq::EntryMap& entries) {
    const juce::var json = parseEntryJson(entries, "ui/skin.json");
    if (!isObjectLike(json)) return {};

    auto* skin = new juce::DynamicObject();
    // Takes a counted reference at once, so the object lives on through result while skin is used
    // to fill it.
    juce::var result(skin);
    skin->setProperty("json", json);

    const juce::String css = json.getProperty("css", {}).toString();
    if (css.isNotEmpty()) {
        // The sheet's name is relative to "ui/". When the named entry is absent, the skin simply
        // has no "css" member.
        const auto it = entries.find(("ui/" + css).toStdString());
        if (it != entries.end())
            skin->setProperty("css", juce::String::fromUTF8(reinterpret_cast<const char*>(it->second.data()),
                                                            static_cast<int>(it->second.size())));
    }

    auto* assets = new juce::DynamicObject();
    // Set before the loop, so "assets" is present even when no file qualifies.
    skin->setProperty("assets", juce::var(assets));
    for (const auto& [path, bytes] : entries) {
        // Searching backwards from position 0 can only match at the start, which makes this a
        // prefix test.
        if (path.rfind("ui/", 0) != 0) continue;
        const auto mime = mimeTypes().find(extensionOf(path));
        if (mime == mimeTypes().end()) continue;
        // Keys drop the "ui/" prefix: "ui/img/knob.png" is stored as "img/knob.png" with a value
        // starting "data:image/png;base64,".
        const std::string key = path.substr(3);
        assets->setProperty(juce::Identifier(juce::String::fromUTF8(key.data(), static_cast<int>(key.size()))),
                            "data:" + mime->second + ";base64," + juce::Base64::toBase64(bytes.data(), bytes.size()));
    }
    return result;
}

juce::var layoutOf(const oq::EntryMap& entries) {
    juce::var layout = parseEntryJson(entries, "ui/layout.json");
    // A layout that parses to a bare number or text is treated like a missing one.
    return isObjectLike(layout) ? layout : juce::var();
}

} // namespace oqhost
