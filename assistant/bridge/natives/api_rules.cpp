/*
 * Checks what a page asks for before it is used: the path, the method and the time-out. Paths are
 * examined raw and then decoded once, because an escape can hide a character that the raw text
 * does not show. A bad path or method is refused, while a bad time-out falls back to a default or
 * is clamped.
 */
#include "api_rules.h"

#include <cmath>
#include <optional>
#include <string>

namespace oq {

namespace {

// Control characters (C0, DEL, C1) and the white space Unicode defines,
// which servers and proxies may read as the end of a request line.
bool isControlOrSpace(juce::juce_wchar c) {
    // The range from 0x7f ends at 0xa0 to take in the no-break space; 0xfeff is the byte order
    // mark, which is invisible in text.
    return c <= 0x20 || (c >= 0x7f && c <= 0xa0) || c == 0x1680 || (c >= 0x2000 && c <= 0x200a) || c == 0x2028 ||
           c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000 || c == 0xfeff;
}

bool hasControlOrSpace(const juce::String& text) {
    for (auto p = text.getCharPointer(); !p.isEmpty();)
        if (isControlOrSpace(p.getAndAdvance())) return true;
    return false;
}

// The escapes of ".", "/" and "\", with hex digits in either letter case.
bool hasEncodedSeparator(const juce::String& text) {
    return text.containsIgnoreCase("%2e") || text.containsIgnoreCase("%2f") || text.containsIgnoreCase("%5c");
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// `text` with every %XX replaced by its byte; nothing when an escape is
// malformed.
std::optional<juce::String> percentDecoded(const juce::String& text) {
    const std::string in = text.toStdString();
    std::string out;
    out.reserve(in.size());
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] != '%') {
            out += in[i];
            continue;
        }
        // Both digits must exist: in "a%4" the escape starts at 1 and 1 + 2 reaches the size 3, so
        // it is malformed.
        if (i + 2 >= in.size()) return std::nullopt;
        const int high = hexValue(in[i + 1]);
        const int low = hexValue(in[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        // For "%4a" this is 4 * 16 + 10 = 74, the letter J.
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    // Decoded as UTF-8 so that several escapes can form one character: "%e3%80%80" becomes U+3000,
    // which the caller's white space check then catches.
    return juce::String::fromUTF8(out.data(), static_cast<int>(out.size()));
}

} // namespace

juce::String apiPathRefusal(const juce::String& path) {
    if (!path.startsWith("/api/")) return kNotAnApiPath;
    if (hasControlOrSpace(path)) return kAddressNotAllowed;
    // Escapes in the query are left alone, so "?next=%2Fhome" passes; the control and space check
    // above covers the query too.
    const auto proper = path.upToFirstOccurrenceOf("?", false, false);
    if (hasEncodedSeparator(proper)) return kAddressNotAllowed;
    const auto decoded = percentDecoded(proper);
    if (!decoded) return kAddressNotAllowed;
    // Encoded twice ("%252e") is still an encoded dot to a server that
    // decodes once more.
    if (hasControlOrSpace(*decoded) || decoded->containsChar('\\') || decoded->contains("//") ||
        hasEncodedSeparator(*decoded))
        return kAddressNotAllowed;
    // Dropping the leading slash makes "api" the first segment. Whole segments are compared, so
    // "/api/a..b" passes and "/api/../b" does not.
    juce::StringArray segments;
    segments.addTokens(decoded->substring(1), "/", "");
    for (const auto& segment : segments)
        if (segment == "." || segment == "..") return kAddressNotAllowed;
    return {};
}

juce::String apiMethod(const juce::var& method) {
    if (method.isVoid() || method.isUndefined()) return "GET";
    if (!method.isString()) return {};
    const auto given = method.toString();
    if (given.isEmpty()) return "GET";
    // Checked before upper-casing, which could otherwise turn a non-ASCII letter into an ASCII one
    // and match an allowed method.
    if (!given.containsOnly("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ")) return {};
    const auto upper = given.toUpperCase();
    for (const char* allowed : {"GET", "HEAD", "POST", "PUT", "PATCH", "DELETE"})
        if (upper == allowed) return upper;
    return {};
}

int apiTimeoutMs(const juce::var& timeoutMs) {
    if (!(timeoutMs.isInt() || timeoutMs.isInt64() || timeoutMs.isDouble())) return kDefaultApiTimeoutMs;
    const double ms = static_cast<double>(timeoutMs);
    if (!std::isfinite(ms)) return kDefaultApiTimeoutMs;
    // Clamped while still a double, so 1e12 becomes 300000 instead of overflowing int; 1500.6
    // becomes 1501 and 20 becomes 1000.
    return static_cast<int>(
        juce::jlimit(static_cast<double>(kMinApiTimeoutMs), static_cast<double>(kMaxApiTimeoutMs), std::round(ms)));
}

juce::String pathForLog(const juce::String& path) {
    return path.upToFirstOccurrenceOf("?", false, false);
}

} // namespace oq
