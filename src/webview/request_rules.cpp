/*
 * Stateless yes-or-no checks on the text of a request: two exact comparisons and a walk over a
 * path's segments.
 */
#include "request_rules.h"

#include <string>

namespace oq::webview {

namespace {

constexpr std::size_t kMaxResourcePath = 1024;

bool isPathChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-' || c == '/';
}

} // namespace

bool hostAllowed(std::string_view host, int port) {
    return host == "127.0.0.1:" + std::to_string(port);
}

bool originAllowed(std::string_view origin, int port) {
    return origin == "http://127.0.0.1:" + std::to_string(port);
}

bool resourcePathAllowed(std::string_view path) {
    if (path.empty() || path.size() > kMaxResourcePath || path.front() != '/') return false;
    const auto queryAt = path.find('?');
    const auto pathPart = path.substr(0, queryAt);
    if (queryAt != std::string_view::npos) {
        // Without the cast, UTF-8 bytes from 0x80 up would compare as negative where char is
        // signed, and be refused.
        for (char c : path.substr(queryAt + 1))
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f || c == '#') return false;
    }
    if (pathPart == "/") return true;
    std::size_t start = 1;
    // The <= gives a trailing slash one more round: in "/a/" start reaches 3, the size, and the
    // empty segment is refused; in "/a" start ends at 3, past the size of 2.
    while (start <= pathPart.size()) {
        auto end = pathPart.find('/', start);
        if (end == std::string_view::npos) end = pathPart.size();
        const auto segment = pathPart.substr(start, end - start);
        if (segment.empty() || segment == "." || segment == "..") return false;
        for (char c : segment)
            if (!isPathChar(c)) return false;
        start = end + 1;
    }
    return true;
}

} // namespace oq::webview
