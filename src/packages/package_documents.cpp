/*
 * Turns the raw entries of a package into the dynamic values a window displays. JSON documents
 * pass through parseEntryJson, whose void result for bad input makes skinOf and layoutOf return
 * void and presetsOf skip the entry. Skin assets take another path: from entry name to extension,
 * to MIME type, to a text made by the caller's function or by dataAddress. The readers work on the
 * PackageEntries interface; the EntryMap overloads at the end wrap the map in an EntryMapEntries
 * and call them.
 */
#include "packages/package_documents.h"

#include <cstring>
#include <map>

#include "net/json_limits.h"

namespace oq::packages {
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

// Takes what follows the last dot, so "ui/Knob.PNG" gives "png". Without a dot the whole path
// comes back, which for a "ui/" entry matches no known type.
juce::String extensionOf(const std::string& path) {
    const auto dot = path.rfind('.');
    const std::string ext = dot == std::string::npos ? path : path.substr(dot + 1);
    return juce::String::fromUTF8(ext.data(), static_cast<int>(ext.size())).toLowerCase();
}

} // namespace

std::vector<PackageEntries::Listed> EntryMapEntries::list() const {
    std::vector<Listed> listed;
    listed.reserve(entries_.size());
    for (const auto& [name, bytes] : entries_) listed.push_back({name, bytes.size()});
    return listed;
}

// The pointer aims into the wrapped map, so that map must outlive its use.
const oq::Bytes* EntryMapEntries::bytes(const std::string& name) const {
    const auto it = entries_.find(name);
    return it == entries_.end() ? nullptr : &it->second;
}

juce::var parseEntryJson(const PackageEntries& entries, const std::string& path) {
    const oq::Bytes* bytes = entries.bytes(path);
    if (bytes == nullptr || bytes->empty()) return {};
    const char* text = reinterpret_cast<const char*>(bytes->data());
    const std::size_t size = bytes->size();
    // Tested before the scan and the casts to int below, so an oversized entry costs no further
    // work.
    if (size > static_cast<std::size_t>(oq::net::kMaxJsonBytes)) return {};
    // JUCE's UTF-8 reading stops at a zero byte; without the memchr test, text after one would be
    // silently dropped and the part before it parsed.
    if (std::memchr(text, 0, size) != nullptr || !juce::CharPointer_UTF8::isValidString(text, static_cast<int>(size)))
        return {};
    return oq::net::parseBoundedJson(juce::String::fromUTF8(text, static_cast<int>(size)));
}

juce::String dataAddress(const PackageEntries& entries, const std::string& entry, const juce::String& mimeType) {
    const oq::Bytes* bytes = entries.bytes(entry);
    const bool none = bytes == nullptr || bytes->empty();
    return "data:" + mimeType + ";base64," +
           (none ? juce::String() : juce::Base64::toBase64(bytes->data(), bytes->size()));
}

juce::var skinOf(const PackageEntries& entries, const AssetValue& value) {
    const juce::var json = parseEntryJson(entries, "ui/skin.json");
    if (!isObjectLike(json)) return {};

    auto* skin = new juce::DynamicObject();
    // The var holds the reference-counted object from here on, so every exit releases it.
    juce::var result(skin);
    skin->setProperty("json", json);

    const juce::String css = json.getProperty("css", {}).toString();
    if (css.isNotEmpty()) {
        if (const oq::Bytes* text = entries.bytes(("ui/" + css).toStdString()))
            skin->setProperty("css", juce::String::fromUTF8(reinterpret_cast<const char*>(text->data()),
                                                            static_cast<int>(text->size())));
    }

    auto* assets = new juce::DynamicObject();
    skin->setProperty("assets", juce::var(assets));
    for (const PackageEntries::Listed& entry : entries.list()) {
        if (entry.name.rfind("ui/", 0) != 0) continue;
        const auto mime = mimeTypes().find(extensionOf(entry.name));
        if (mime == mimeTypes().end()) continue;
        const juce::String text = value ? value(entries, entry.name, mime->second, entry.size)
                                        : dataAddress(entries, entry.name, mime->second);
        // A data address is never empty, as it starts with "data:", so only a caller's function
        // can drop an asset here.
        if (text.isEmpty()) continue;
        // "ui/img/a.png" becomes "img/a.png". The key is never empty, because the matched
        // extension and its dot lie after the prefix.
        const std::string key = entry.name.substr(3);
        assets->setProperty(juce::Identifier(juce::String::fromUTF8(key.data(), static_cast<int>(key.size()))), text);
    }
    return result;
}

juce::var layoutOf(const PackageEntries& entries) {
    juce::var layout = parseEntryJson(entries, "ui/layout.json");
    return isObjectLike(layout) ? layout : juce::var();
}

juce::Array<juce::var> presetsOf(const PackageEntries& entries) {
    juce::Array<juce::var> presets;
    for (const PackageEntries::Listed& entry : entries.list()) {
        const std::string& name = entry.name;
        // 13 is the 8 characters of "presets/" plus the 5 of ".json". Deeper paths such as
        // "presets/bank/a.json" pass too, but ".JSON" does not: unlike asset extensions, this
        // suffix is compared in its exact case.
        if (name.rfind("presets/", 0) != 0 || name.size() < 13 || name.compare(name.size() - 5, 5, ".json") != 0)
            continue;
        const juce::var preset = parseEntryJson(entries, name);
        // JUCE reads an array as an object too; a preset is an object only.
        if (preset.getDynamicObject() == nullptr) continue;
        auto* object = new juce::DynamicObject();
        for (const char* key : {"id", "name", "values"}) object->setProperty(key, preset.getProperty(key, {}));
        presets.add(juce::var(object));
    }
    return presets;
}

juce::var parseEntryJson(const oq::EntryMap& entries, const std::string& path) {
    // The temporary adapter lasts until the call returns, and the result keeps no pointer into it.
    return parseEntryJson(EntryMapEntries(entries), path);
}

juce::var skinOf(const oq::EntryMap& entries) {
    return skinOf(EntryMapEntries(entries));
}

juce::var layoutOf(const oq::EntryMap& entries) {
    return layoutOf(EntryMapEntries(entries));
}

} // namespace oq::packages
