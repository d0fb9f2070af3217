#include "json_limits.h"

namespace oq::net {

int jsonNestingDepth(const juce::String& text)
{
    int depth = 0;
    int deepest = 0;
    bool inString = false;
    bool escaped = false;
    for (auto p = text.getCharPointer(); !p.isEmpty(); ++p) {
        const auto c = *p;
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if (c == ']' || c == '}') {
            depth = std::max(0, depth - 1);
        }
    }
    return deepest;
}

juce::var parseBoundedJson(const juce::String& text)
{
    if (text.getNumBytesAsUTF8() > static_cast<size_t>(kMaxJsonBytes) || jsonNestingDepth(text) > kMaxJsonDepth)
        return {};
    juce::var out;
    if (juce::JSON::parse(text, out).failed())
        return {};
    return out;
}

juce::String plainProviderText(const juce::String& text, int maxChars)
{
    juce::String out;
    int count = 0;
    for (auto p = text.getCharPointer(); !p.isEmpty() && count < maxChars; ++p, ++count) {
        const auto c = *p;
        out += (c < 0x20 || c == 0x7f || (c >= 0x80 && c < 0xa0) || c == 0x2028 || c == 0x2029) ? juce::juce_wchar(' ') : c;
    }
    return out.trim();
}

}  // namespace oq::net
