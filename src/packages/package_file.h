// A package file on disk read entry by entry: its central directory checked
// by the package container's reader (the bounds the instrument loads with),
// then each entry inflated only when it is asked for, and kept while the
// object lives. For readers that look into packages without loading them.
#pragma once

#include <cstdint>
#include <map>

#include "package/unzip.h"
#include "packages/package_documents.h"

namespace oq::packages {

class PackageFileEntries final : public PackageEntries {
  public:
    // Opens `file`; throws std::runtime_error with the container reader's
    // text when it is not a readable package archive. An entry larger than
    // `maxEntryBytes`, or one that cannot be inflated whole, reads as empty.
    PackageFileEntries(const juce::File& file, std::uint64_t maxEntryBytes);

    std::vector<Listed> list() const override;
    const oq::Bytes* bytes(const std::string& name) const override;

  private:
    oqcli::PackageArchive archive_;
    const std::uint64_t maxEntryBytes_;
    mutable std::map<std::string, oq::Bytes> read_; // entries read so far
};

} // namespace oq::packages
