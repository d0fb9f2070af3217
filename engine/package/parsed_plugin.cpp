#include "package/parsed_plugin.h"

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
    for (const std::string& id : result.manifest.presetIds) {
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
