#include "request_head.h"

namespace oq::webview {

namespace {

bool isTokenChar(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~':
        return true;
    default:
        return false;
    }
}

bool isToken(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text)
        if (!isTokenChar(c)) return false;
    return true;
}

// Field values may hold visible characters, spaces, tabs and bytes of UTF-8
// text; never other control characters (a CR here would be a bare one).
bool isFieldValue(std::string_view text) {
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if ((u < 0x20 && c != '\t') || u == 0x7f) return false;
    }
    return true;
}

bool parseRequestLine(std::string_view line, HttpRequest& out) {
    const auto firstSpace = line.find(' ');
    if (firstSpace == std::string_view::npos) return false;
    const auto secondSpace = line.find(' ', firstSpace + 1);
    if (secondSpace == std::string_view::npos) return false;
    const auto method = line.substr(0, firstSpace);
    const auto target = line.substr(firstSpace + 1, secondSpace - firstSpace - 1);
    const auto version = line.substr(secondSpace + 1);
    if (!isToken(method) || target.empty()) return false;
    for (char c : target) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7f) return false;
    }
    if (version == "HTTP/1.1")
        out.minorVersion = 1;
    else if (version == "HTTP/1.0")
        out.minorVersion = 0;
    else
        return false;
    out.method = std::string(method);
    out.target = std::string(target);
    return true;
}

} // namespace

HeadState HeadScanner::scan(std::string_view received) {
    if (state_ != HeadState::incomplete) return state_;
    for (; at_ < received.size(); ++at_) {
        if (at_ + 1 > limits_.maxHeadBytes) return state_ = HeadState::headTooLarge;
        const auto tooLong = [this] { return state_ = lines_ == 0 ? HeadState::lineTooLong : HeadState::headTooLarge; };
        if (received[at_] != '\n') {
            // One byte past the bound may still be the line's CR.
            if (at_ - lineStart_ > limits_.maxLineBytes) return tooLong();
            continue;
        }
        std::size_t length = at_ - lineStart_;
        if (length > 0 && received[at_ - 1] == '\r') --length;
        if (length > limits_.maxLineBytes) return tooLong();
        lineStart_ = at_ + 1;
        if (length == 0) {
            // Empty lines before the request line are skipped, as clients
            // may send one after a body.
            if (lines_ == 0) continue;
            end_ = at_ + 1;
            return state_ = HeadState::complete;
        }
        if (++lines_ > limits_.maxHeaders + 1) return state_ = HeadState::headTooLarge;
    }
    return state_;
}

bool parseRequestHead(std::string_view head, HttpRequest& out) {
    bool first = true;
    while (!head.empty()) {
        const auto end = head.find('\n');
        auto line = head.substr(0, end);
        head.remove_prefix(end == std::string_view::npos ? head.size() : end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) {
            if (first) continue;
            return true;
        }
        if (first) {
            if (!parseRequestLine(line, out)) return false;
            first = false;
            continue;
        }
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) return false;
        const auto name = line.substr(0, colon);
        const auto value = trimmed(line.substr(colon + 1));
        // A name must start the line: a leading space would be an obsolete
        // continuation of the last header, which two readers may join
        // differently.
        if (!isToken(name) || !isFieldValue(value)) return false;
        out.headers.emplace_back(std::string(name), std::string(value));
    }
    return !first;
}

} // namespace oq::webview
