/*
 * Checks and cleans text from outside before JUCE decodes or parses it. One walk, from sequence to
 * sequence, decides what counts as well-formed UTF-8, and both the yes-or-no check and the
 * byte-wise repair are built on it. The JSON entry points put that check before the bracket count,
 * and the parser runs only after size, encoding and nesting have passed. Nothing here keeps state
 * between calls.
 */
#include "json_limits.h"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <string>

#include "json_nesting.h"

namespace oq::net {

namespace {

// The length of the well-formed UTF-8 sequence at `at`, 0 when none starts
// there. The range of the second byte rules out overlong forms, surrogates
// and code points past U+10FFFF.
std::size_t sequenceLength(std::string_view bytes, std::size_t at) {
    // The caller keeps `at` below bytes.size(); an empty rest is not tested for here.
    const auto lead = static_cast<unsigned char>(bytes[at]);
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xbf;
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        // E0 A0 80 is U+0800, the first character that needs three bytes, and ED 9F BF is U+D7FF,
        // the last before the surrogates.
        if (lead == 0xe0) low = 0xa0;
        if (lead == 0xed) high = 0x9f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        if (lead == 0xf0) low = 0x90;
        if (lead == 0xf4) high = 0x8f;
    } else {
        return 0;
    }
    // Must come before the reads below: a sequence cut off by the end of the text counts as
    // malformed.
    if (bytes.size() - at < length) return 0;
    const auto second = static_cast<unsigned char>(bytes[at + 1]);
    if (second < low || second > high) return 0;
    for (std::size_t k = 2; k < length; ++k) {
        const auto next = static_cast<unsigned char>(bytes[at + k]);
        if (next < 0x80 || next > 0xbf) return 0;
    }
    return length;
}

} // namespace

bool isWellFormedUtf8(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        const auto length = sequenceLength(bytes, i);
        if (length == 0) return false;
        i += length;
    }
    return true;
}

juce::String fromOutsideUtf8(std::string_view bytes) {
    // Without a NUL, find gives npos and substr keeps the whole text.
    bytes = bytes.substr(0, bytes.find('\0'));
    if (isWellFormedUtf8(bytes)) return juce::String::fromUTF8(bytes.data(), static_cast<int>(bytes.size()));
    std::string repaired;
    for (std::size_t i = 0; i < bytes.size();) {
        const auto length = sequenceLength(bytes, i);
        if (length == 0) {
            repaired += "\xef\xbf\xbd"; // U+FFFD
            // Only one byte is skipped, so the scan picks up again at the next possible start: E2
            // 82 41 gives U+FFFD twice, then "A".
            ++i;
        } else {
            repaired.append(bytes.substr(i, length));
            i += length;
        }
    }
    return juce::String::fromUTF8(repaired.data(), static_cast<int>(repaired.size()));
}

int jsonNestingDepth(const juce::String& text) {
    const std::string_view bytes(text.toRawUTF8(), text.getNumBytesAsUTF8());
    if (!isWellFormedUtf8(bytes)) return std::numeric_limits<int>::max();
    const auto depth = oq::jsonNestingDepth(bytes);
    return static_cast<int>(std::min<std::size_t>(depth, std::numeric_limits<int>::max()));
}

juce::var parseBoundedJson(const juce::String& text) {
    const std::string_view bytes(text.toRawUTF8(), text.getNumBytesAsUTF8());
    if (bytes.size() > static_cast<size_t>(kMaxJsonBytes) || !isWellFormedUtf8(bytes) ||
        oq::jsonNestingDepth(bytes, kMaxJsonDepth) > static_cast<std::size_t>(kMaxJsonDepth))
        return {};
    juce::var out;
    if (juce::JSON::parse(text, out).failed()) return {};
    return out;
}

juce::String plainProviderText(const juce::String& text, int maxChars) {
    juce::String out;
    int count = 0;
    // The limit counts characters, not bytes, and applies before the trim, so leading blanks use
    // it up too.
    for (auto p = text.getCharPointer(); !p.isEmpty() && count < maxChars; ++p, ++count) {
        const auto c = *p;
        out += (c < 0x20 || c == 0x7f || (c >= 0x80 && c < 0xa0) || c == 0x2028 || c == 0x2029) ? juce::juce_wchar(' ')
                                                                                                : c;
    }
    return out.trim();
}

} // namespace oq::net
