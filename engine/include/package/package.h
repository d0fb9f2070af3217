// A plug-in package in memory: entry path -> entry bytes, ordered bytewise by
// path. Built once by a reader (or by oq_load) and never changed afterwards,
// so it can be shared read-only between threads.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace oq {

using Bytes = std::vector<std::uint8_t>;
using EntryMap = std::map<std::string, Bytes>;

struct Package {
    // std::string's ordering is bytewise (char_traits<char>::compare compares
    // as unsigned char), which is the order every walk over a package uses.
    EntryMap entries;

    // The stored bytes of `path`, or null; valid while the package lives.
    const Bytes* get(const std::string& path) const;

    // "sha256:" + 64 hex digits over "path\t<sha256 of bytes>\n" for every
    // entry in map order, leaving out the top-level license.json and
    // signature.json.
    std::string contentHash() const;
};

} // namespace oq
