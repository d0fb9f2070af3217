#include "json_limits.h"

#include <algorithm>
#include <cstddef>
#include <limits>

#include "json_nesting.h"

namespace oq::net {

int jsonNestingDepth(const juce::String& text) {
    const auto depth = oq::jsonNestingDepth(text.toStdString());
    return static_cast<int>(std::min<std::size_t>(depth, std::numeric_limits<int>::max()));
}

juce::var parseBoundedJson(const juce::String& text) {
    if (text.getNumBytesAsUTF8() > static_cast<size_t>(kMaxJsonBytes) ||
        oq::jsonNestingDepth(text.toStdString(), kMaxJsonDepth) > static_cast<std::size_t>(kMaxJsonDepth))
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
