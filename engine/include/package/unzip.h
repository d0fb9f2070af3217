// Reads a zip archive held in memory into a package's entry map.
//
// Every file entry is kept under its name exactly as stored (raw bytes, no
// normalisation); directory entries are skipped; a name listed twice keeps the
// later entry's bytes. Only stored and deflated entries are read, each to its
// end, and its size and CRC must match what the archive records. Archives are
// refused before anything is extracted when one entry records more than
// kMaxEntryBytes or all file entries together more than kMaxTotalBytes.
// Failures throw std::runtime_error; no partial map is ever returned.
//
// PackageArchive reads single entries of a package file on disk, for callers
// that only look into packages (the library listing, the assistant's package
// list): the central directory is checked exactly as unzip checks it, then
// only the entries asked for are inflated. readManifest is its one-entry
// form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "package/package.h"

namespace oqcli {

inline constexpr std::uint64_t kMaxEntryBytes = 60'000'000;
inline constexpr std::uint64_t kMaxTotalBytes = 50'000'000;

// The parser's own limit for a package document.
inline constexpr std::uint64_t kMaxManifestBytes = 262'144;

oq::EntryMap unzip(const std::uint8_t* data, std::size_t size);

// A package file on disk, open for reading one entry at a time. Not copied;
// one thread at a time.
class PackageArchive {
  public:
    struct Entry {
        std::string name;       // exactly as stored
        std::uint64_t size = 0; // uncompressed, as the central directory records it
    };

    // Opens the zip file at `path` and checks its central directory as unzip
    // does: throws "cannot read <path>" when the path is not a readable file,
    // then unzip's texts for the archive as a whole ("not a zip archive",
    // "entry too large", "larger than 50 MB uncompressed").
    explicit PackageArchive(const std::string& path);
    ~PackageArchive();
    PackageArchive(const PackageArchive&) = delete;
    PackageArchive& operator=(const PackageArchive&) = delete;

    // The file entries in the archive's order. A name the archive lists twice
    // is here once, at the place of its later record, whose bytes unzip keeps.
    const std::vector<Entry>& entries() const noexcept { return entries_; }
    // The entry named exactly `name`, or null.
    const Entry* find(const std::string& name) const noexcept;
    // Inflates one entry of entries(), checked against its recorded size and
    // CRC; throws "cannot extract <name>" when it cannot be read whole.
    oq::Bytes read(const Entry& entry) const;

  private:
    struct Archive;
    std::unique_ptr<Archive> archive_;
    std::vector<Entry> entries_;
};

// The bytes of the "manifest.json" file entry of the zip file at `path` (the
// later one when the archive lists the name twice, as unzip keeps it), or
// nullopt when there is none. Throws "cannot read <path>" when the path is
// not a readable file, then unzip's texts for the archive as a whole, then
// "manifest.json: larger than 256 KB" or "cannot extract manifest.json". A
// fault in any other entry's data goes unnoticed: only its central-directory
// record is read. Any thread.
std::optional<oq::Bytes> readManifest(const std::string& path);

} // namespace oqcli
