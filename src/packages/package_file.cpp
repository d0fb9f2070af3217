/*
 * Adapts an archive on disk to PackageEntries: names and sizes come from the archive's entry list,
 * while contents are read on first request and served from read_ after that.
 */
#include "packages/package_file.h"

#include <stdexcept>

namespace oq::packages {

PackageFileEntries::PackageFileEntries(const juce::File& file, std::uint64_t maxEntryBytes)
    : archive_(file.getFullPathName().toStdString()), maxEntryBytes_(maxEntryBytes) {}

std::vector<PackageEntries::Listed> PackageFileEntries::list() const {
    std::vector<Listed> listed;
    listed.reserve(archive_.entries().size());
    for (const auto& entry : archive_.entries()) listed.push_back({entry.name, entry.size});
    return listed;
}

const oq::Bytes* PackageFileEntries::bytes(const std::string& name) const {
    if (const auto it = read_.find(name); it != read_.end()) return &it->second;
    const oqcli::PackageArchive::Entry* entry = archive_.find(name);
    if (entry == nullptr) return nullptr;
    oq::Bytes bytes;
    if (entry->size <= maxEntryBytes_) {
        try {
            bytes = archive_.read(*entry);
        } catch (const std::runtime_error&) {
            bytes.clear(); // damaged: read as empty, like an entry over the bound
        }
    }
    // Empty results are stored too, so a failed read is not tried again. Map nodes do not move, so
    // pointers handed out earlier stay valid.
    return &read_.emplace(name, std::move(bytes)).first->second;
}

} // namespace oq::packages
