/*
 * Reads one preset document into a Preset, checking it against the manifest on the way. The format
 * and id are settled before the values and sample slots are looked at, and a throw at any step
 * leaves the caller without a preset.
 */
#include "package/preset.h"

#include "package/document_rules.h"

namespace oq::rules {

using jsonread::Json;
using jsonread::member;

Preset readPreset(const Json& doc, const std::string& id, const std::string& entryName, const Manifest& manifest) {
    const std::string& f = entryName;
    Preset preset;

    if (jsonread::str(doc, "format", f) != "oq-preset/1") throw LoadError(f, "not oq-preset/1");
    preset.id = jsonread::str(doc, "id", f);
    // `id` is the one the manifest lists, from which the caller also built the entry name.
    if (preset.id != id) throw LoadError(f, "id does not match the file name");
    preset.name = jsonread::str(doc, "name", f);

    const Json& values = jsonread::req(doc, "values", f);
    if (!values.is_object()) throw LoadError(f + ".values", "must be an object");
    for (auto it = values.begin(); it != values.end(); ++it) {
        const int index = manifest.paramIndex(it.key());
        if (index < 0) continue; // values of parameters this version lacks are ignored
        const std::string path = f + ".values." + it.key();
        // valueFrom is called only for its exceptions: with a Float range of 0 to 1, a written 1.5
        // throws and is not clamped.
        Value value = jsonread::toValue(it.value(), path);
        (void)manifest.params[static_cast<std::size_t>(index)].valueFrom(value, path);
        preset.values.emplace_back(it.key(), std::move(value));
    }

    if (const Json* samples = member(doc, "samples")) {
        jsonread::forEachEntry(*samples, [&](const std::string& key, const Json& entry) {
            const std::string path = f + ".samples." + key;
            // Unlike an unknown parameter, an unknown slot refuses the preset.
            if (manifest.sampleIndex(key) < 0) throw LoadError(path, "not a sample slot");
            SampleRef ref;
            // Without a "hash" the slot keeps its default, and a "name" is not read.
            if (member(entry, "hash") != nullptr) {
                ref.isDefault = false;
                ref.hash = jsonread::str(entry, "hash", path);
                ref.name = jsonread::optStr(entry, "name", path, "");
            }
            preset.samples.emplace_back(key, std::move(ref));
        });
    }
    return preset;
}

} // namespace oq::rules
