/*
 * Finds package entries by path and reduces a package to one hash, taken over a text line of path
 * and digest for each entry.
 */
#include "package/package.h"

#include "package/sha256.h"

namespace oq {

const Bytes* Package::get(const std::string& path) const {
    const auto it = entries.find(path);
    return it == entries.end() ? nullptr : &it->second;
}

std::string Package::contentHash() const {
    std::string text;
    for (const auto& [path, bytes] : entries) {
        // Adding or changing either of these two leaves the hash as it was.
        if (path == "license.json" || path == "signature.json") continue;
        text += path;
        text += '\t';
        text += Sha256::hex(bytes.data(), bytes.size());
        text += '\n';
    }
    return "sha256:" + Sha256::hex(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

} // namespace oq
