/*
 * Finds installed packages by reading the manifest inside each package file. A scan turns every
 * file into an item, keeps one item per id and sorts the result by name. Looking up a single
 * package tries the file name first, which opens nothing, and falls back to a full scan. An
 * unreadable package yields no item, so one bad file does not stop a scan.
 */
#include "host/library/library.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <map>
#include <string>

#include "host/library/library_names.h"
#include "net/json_limits.h"
#include "package/unzip.h"

namespace oqhost {
namespace {

// The package files of a folder, in the order the file system lists them.
juce::Array<juce::File> packageFiles(const juce::File& folder) {
    if (!folder.isDirectory()) return {};
    return folder.findChildFiles(juce::File::findFiles, false, "*.oq");
}

// Manifest bytes as JSON. Bytes that are not UTF-8 (or hold a NUL, which
// would cut the text short) are no JSON text at all.
juce::var parseManifest(const oq::Bytes& bytes) {
    if (bytes.empty()) return {};
    const char* text = reinterpret_cast<const char*>(bytes.data());
    const int size = static_cast<int>(bytes.size());
    if (std::memchr(text, 0, bytes.size()) != nullptr || !juce::CharPointer_UTF8::isValidString(text, size)) return {};
    return oq::net::parseBoundedJson(juce::String::fromUTF8(text, size));
}

juce::String member(const juce::var& manifest, const char* key) {
    return manifest.getProperty(key, {}).toString();
}

} // namespace

std::optional<LibraryItem> readLibraryItem(const juce::File& file) {
    // Checked before the package is opened, so an oversized file costs only a size query.
    if (file.getSize() > kMaxListedPackageBytes) return std::nullopt;
    std::optional<oq::Bytes> bytes;
    try {
        bytes = oqcli::readManifest(file.getFullPathName().toStdString());
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (!bytes) return std::nullopt;

    // A rejected manifest is a void value here, and each member read from it becomes empty text.
    // The item is still returned; scanPackages drops it because its id is empty.
    const juce::var manifest = parseManifest(*bytes);
    LibraryItem item;
    item.file = file;
    item.id = member(manifest, "id");
    item.name = member(manifest, "name");
    if (item.name.isEmpty()) item.name = item.id;
    item.version = member(manifest, "version");
    item.category = member(manifest, "category");
    item.description = member(manifest, "description");
    const juce::var kind = manifest.getProperty("kind", {});
    item.instrument = kind.isString() && kind.toString() == "instrument";
    return item;
}

std::vector<LibraryItem> scanPackages(const juce::File& folder, bool instrument) {
    std::vector<LibraryItem> held;
    // Maps an id to its index in held; an index stays valid when the vector grows and reallocates.
    std::map<std::string, std::size_t> byId; // ids compared byte for byte
    for (const juce::File& file : packageFiles(folder)) {
        std::optional<LibraryItem> item = readLibraryItem(file);
        // The kind is tested before ids are compared, so a package of the other kind with the same
        // id cannot displace one that belongs in this list.
        if (!item || item->id.isEmpty() || item->instrument != instrument) continue;
        const auto [slot, added] = byId.try_emplace(item->id.toStdString(), held.size());
        if (added) {
            held.push_back(std::move(*item));
        } else if (compareVersionKeys(versionKey(item->version), versionKey(held[slot->second].version)) > 0) {
            // Replaced in place, so byId's index still holds. Versions compare as numbers: 1.10
            // gives 1, 10 and replaces 1.9, while an equal version leaves the earlier file.
            held[slot->second] = std::move(*item);
        }
    }
    // Different ids may share a name; the stable sort leaves those in the order their ids were
    // first met.
    std::stable_sort(held.begin(), held.end(), [](const LibraryItem& a, const LibraryItem& b) {
        return a.name.compareNatural(b.name, false) < 0;
    });
    return held;
}

std::vector<LibraryItem> scanLibrary(bool instrument) {
    return scanPackages(pluginsFolder(), instrument);
}

juce::File findPackageFile(const juce::File& folder, bool instrument, const juce::String& id,
                           const juce::String& version) {
    const juce::String exactName = id + "-" + version;
    for (const juce::File& file : packageFiles(folder))
        if (file.getFileNameWithoutExtension() == exactName) return file;
    // Reached when no file carries the exact name, for instance one named after the display name
    // instead of the id. The requested version no longer counts here.
    for (const LibraryItem& item : scanPackages(folder, instrument))
        if (item.id == id) return item.file;
    return {};
}

juce::File libraryFileFor(bool instrument, const juce::String& id, const juce::String& version) {
    return findPackageFile(pluginsFolder(), instrument, id, version);
}

} // namespace oqhost
