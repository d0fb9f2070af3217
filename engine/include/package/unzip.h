// Reads a zip archive held in memory into a package's entry map.
//
// Every file entry is kept under its name exactly as stored (raw bytes, no
// normalisation); directory entries are skipped; a name listed twice keeps the
// later entry's bytes. Only stored and deflated entries are read, each to its
// end, and its size and CRC must match what the archive records. Archives are
// refused before anything is extracted when one entry records more than
// kMaxEntryBytes or all file entries together more than kMaxTotalBytes.
// Failures throw std::runtime_error; no partial map is ever returned.
#pragma once

#include <cstddef>
#include <cstdint>

#include "package/package.h"

namespace oqcli {

inline constexpr std::uint64_t kMaxEntryBytes = 60'000'000;
inline constexpr std::uint64_t kMaxTotalBytes = 50'000'000;

oq::EntryMap unzip(const std::uint8_t* data, std::size_t size);

} // namespace oqcli
