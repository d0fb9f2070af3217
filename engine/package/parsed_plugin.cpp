#include "package/parsed_plugin.h"

#include <unordered_map>

#include "package/document_rules.h"

namespace oq {

ParsedPlugin parsePlugin(Package package) {
    ParsedPlugin result;
    result.hash = package.contentHash();

    std::uint64_t total = 0;
    for (const auto& [path, bytes] : package.entries) total += bytes.size();
    if (total > kMaxPackageBytes) throw LoadError("package", "larger than 50 MB uncompressed");

    {
        const jsonread::Json doc = jsonread::parseJson(package, "manifest.json");
        result.manifest = rules::readManifest(doc, package);
    }
    // A repeated id names the same entry and so gives the same record (or the
    // same fault, already thrown at its first listing): it is read only once,
    // so a manifest listing one id thousands of times costs no more than one.
    std::unordered_map<std::string, std::size_t> firstListing;
    for (const std::string& id : result.manifest.presetIds) {
        if (const auto it = firstListing.find(id); it != firstListing.end()) {
            result.presets.push_back(result.presets[it->second]);
            continue;
        }
        firstListing.emplace(id, result.presets.size());
        const std::string entry = "presets/" + id + ".json";
        const jsonread::Json doc = jsonread::parseJson(package, entry);
        result.presets.push_back(rules::readPreset(doc, id, entry, result.manifest));
    }
    {
        const jsonread::Json doc = jsonread::parseJson(package, "dsp/graph.json");
        result.graph = rules::readGraph(doc);
    }
    result.package = std::move(package);
    return result;
}

} // namespace oq
