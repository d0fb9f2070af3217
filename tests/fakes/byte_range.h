// The "bytes=first-last" Range header as the fake servers read it: an open
// or missing end means the last byte, and the end is held to the last byte.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace oqtest {

struct ByteRange {
    std::int64_t first = 0;
    std::int64_t last = 0;
};

// False when the header is not a "bytes=" range (the whole body is meant).
inline bool parseByteRange(const std::string& header, std::int64_t total, ByteRange& out) {
    if (header.rfind("bytes=", 0) != 0) return false;
    const std::string bounds = header.substr(6);
    const auto dash = bounds.find('-');
    out.first = std::atoll(bounds.substr(0, dash).c_str());
    out.last = total - 1;
    if (dash != std::string::npos && dash + 1 < bounds.size())
        out.last = std::min<std::int64_t>(total - 1, std::atoll(bounds.substr(dash + 1).c_str()));
    return true;
}

} // namespace oqtest
