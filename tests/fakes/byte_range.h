// The "bytes=first-last" Range header as the fake servers read it: an open
// or missing end means the last byte, and the end is held to the last byte.
#pragma once

#include <httplib.h>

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

// Answers the request's Range header for a body of `total` bytes: 206 with
// its Content-Range for a range, 200 without one (`out` is then the whole
// body), and false after a 416 for a range that starts past the end.
inline bool answerByteRange(const std::string& header, std::int64_t total, httplib::Response& res, ByteRange& out) {
    out = {0, total - 1};
    res.status = 200;
    if (total > 0 && parseByteRange(header, total, out)) {
        if (out.first > out.last) {
            res.status = 416;
            res.set_header("Content-Range", "bytes */" + std::to_string(total));
            return false;
        }
        res.status = 206;
        res.set_header("Content-Range", "bytes " + std::to_string(out.first) + "-" + std::to_string(out.last) + "/" +
                                            std::to_string(total));
    }
    res.set_header("Accept-Ranges", "bytes");
    return true;
}

} // namespace oqtest
