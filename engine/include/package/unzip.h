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
// readManifest reads one entry of a package file on disk, for callers that
// only list packages: the central directory is checked exactly as unzip
// checks it, then only "manifest.json" is inflated.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "package/package.h"

namespace oqcli {

inline constexpr std::uint64_t kMaxEntryBytes = 60'000'000;
inline constexpr std::uint64_t kMaxTotalBytes = 50'000'000;

// The parser's own limit for a package document.
inline constexpr std::uint64_t kMaxManifestBytes = 262'144;

oq::EntryMap unzip(const std::uint8_t* data, std::size_t size);

// The bytes of the "manifest.json" file entry of the zip file at `path` (the
// later one when the archive lists the name twice, as unzip keeps it), or
// nullopt when there is none. Throws "cannot read <path>" when the path is
// not a readable file, then unzip's texts for the archive as a whole, then
// "manifest.json: larger than 256 KB" or "cannot extract manifest.json". A
// fault in any other entry's data goes unnoticed: only its central-directory
// record is read. Any thread.
std::optional<oq::Bytes> readManifest(const std::string& path);

} // namespace oqcli
