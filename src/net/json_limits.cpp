#include "json_limits.h"

#include <algorithm>
#include <cstddef>
#include <limits>

#include "json_nesting.h"

namespace oq::net {

bool isWellFormedUtf8(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        if (lead < 0x80) {
            ++i;
            continue;
        }
        // The length of the sequence and the range of its second byte, which
        // rules out overlong forms, surrogates and code points past U+10FFFF.
        std::size_t length = 0;
        unsigned char low = 0x80, high = 0xbf;
        if (lead >= 0xc2 && lead <= 0xdf) {
            length = 2;
        } else if (lead >= 0xe0 && lead <= 0xef) {
            length = 3;
            if (lead == 0xe0) low = 0xa0;
            if (lead == 0xed) high = 0x9f;
        } else if (lead >= 0xf0 && lead <= 0xf4) {
            length = 4;
            if (lead == 0xf0) low = 0x90;
            if (lead == 0xf4) high = 0x8f;
        } else {
            return false;
        }
        if (bytes.size() - i < length) return false;
        const auto second = static_cast<unsigned char>(bytes[i + 1]);
        if (second < low || second > high) return false;
        for (std::size_t k = 2; k < length; ++k) {
            const auto next = static_cast<unsigned char>(bytes[i + k]);
            if (next < 0x80 || next > 0xbf) return false;
        }
        i += length;
    }
    return true;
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
    for (auto p = text.getCharPointer(); !p.isEmpty() && count < maxChars; ++p, ++count) {
        const auto c = *p;
        out += (c < 0x20 || c == 0x7f || (c >= 0x80 && c < 0xa0) || c == 0x2028 || c == 0x2029) ? juce::juce_wchar(' ')
                                                                                                : c;
    }
    return out.trim();
}

} // namespace oq::net
