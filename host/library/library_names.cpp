#include "host/library/library_names.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <string>

namespace oqhost {
namespace {

constexpr int kMaxNameChars = 60;
// Ids and versions are short in every real package; the caps only keep a
// hostile one inside the file system's 255-byte name limit.
constexpr int kMaxIdChars = 60;
constexpr int kMaxVersionChars = 64;
constexpr int kMaxPartialIdChars = 200;

bool isAsciiLowerOrDigit(juce::juce_wchar c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

int partValue(const std::string& text, std::size_t begin, std::size_t end) {
    std::size_t i = begin;
    while (i < end && isSpace(text[i])) ++i;
    bool negative = false;
    if (i < end && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    std::int64_t value = 0;
    for (; i < end && text[i] >= '0' && text[i] <= '9'; ++i)
        value = std::min<std::int64_t>(value * 10 + (text[i] - '0'), std::int64_t{INT_MAX} + 1);
    if (negative) return static_cast<int>(std::max<std::int64_t>(-value, INT_MIN));
    return static_cast<int>(std::min<std::int64_t>(value, INT_MAX));
}

// The id reduced to the characters a file name may always hold.
juce::String idChars(const juce::String& id, int maxChars) {
    juce::String out = id.retainCharacters("abcdefghijklmnopqrstuvwxyz0123456789_");
    return out.substring(0, maxChars);
}

} // namespace

VersionKey versionKey(const juce::String& version) {
    const std::string text = version.toStdString();
    VersionKey key;
    if (text.empty()) return key;
    std::size_t begin = 0;
    for (;;) {
        const std::size_t dot = text.find('.', begin);
        const std::size_t end = dot == std::string::npos ? text.size() : dot;
        key.push_back(partValue(text, begin, end));
        if (dot == std::string::npos) break;
        begin = dot + 1;
    }
    return key;
}

int compareVersionKeys(const VersionKey& a, const VersionKey& b) {
    const std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common; ++i)
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

juce::String syncedFileName(const juce::String& name, const juce::String& id, const juce::String& version) {
    juce::String base;
    bool lastWasSeparator = false;
    const juce::String lower = name.toLowerCase();
    for (auto p = lower.getCharPointer(); !p.isEmpty(); ++p) {
        const juce::juce_wchar c = *p;
        if (isAsciiLowerOrDigit(c)) {
            base += c;
            lastWasSeparator = false;
        } else if (base.isNotEmpty() && !lastWasSeparator) {
            base += '-';
            lastWasSeparator = true;
        }
    }
    base = base.trimCharactersAtEnd("-").substring(0, kMaxNameChars);
    if (base.isEmpty()) base = idChars(id, kMaxIdChars);
    // Only possible for an id with no usable character at all: the file still
    // needs a name of its own rather than a hidden ".oq".
    if (base.isEmpty()) base = "plugin";

    const juce::String digits = version.retainCharacters("0123456789.").substring(0, kMaxVersionChars);
    if (digits.isNotEmpty()) base << "-" << digits;
    return base + ".oq";
}

juce::String partialDownloadName(const juce::String& id) {
    return ".download-" + idChars(id, kMaxPartialIdChars) + ".part";
}

} // namespace oqhost
