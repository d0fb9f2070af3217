/*
 * Decodes Base64 in two passes: blanks are dropped first, then the characters are taken four at a
 * time, each group giving one to three bytes.
 */
#include "host/core/base64.h"

namespace oqhost {
namespace {

// The value of a standard-alphabet character; -1 for anything else.
int valueOf(juce::juce_wchar c) {
    if (c >= 'A' && c <= 'Z') return static_cast<int>(c - 'A');
    if (c >= 'a' && c <= 'z') return static_cast<int>(c - 'a') + 26;
    if (c >= '0' && c <= '9') return static_cast<int>(c - '0') + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

} // namespace

void fromBase64(const juce::String& text, juce::MemoryBlock& out) {
    juce::Array<juce::juce_wchar> chars;
    for (auto p = text.getCharPointer(); !p.isEmpty(); ++p)
        if (const juce::juce_wchar c = *p; c != ' ' && c != '\r' && c != '\n' && c != '\t') chars.add(c);

    juce::MemoryOutputStream decoded(out, false);
    for (int i = 0; i + 4 <= chars.size(); i += 4) {
        const int a = valueOf(chars[i]);
        const int b = valueOf(chars[i + 1]);
        const bool thirdPad = chars[i + 2] == '=';
        const bool fourthPad = chars[i + 3] == '=';
        const int c = thirdPad ? 0 : valueOf(chars[i + 2]);
        const int d = fourthPad ? 0 : valueOf(chars[i + 3]);
        // Tested before the group's first byte is written, so a bad group adds nothing.
        if (a < 0 || b < 0 || c < 0 || d < 0) break;
        // "TWFu" has the values 19, 22, 5 and 46: 76 + 1 = 77 (M), 96 + 1 = 97 (a), 64 + 46 = 110
        // (n).
        decoded.writeByte(static_cast<char>((a << 2) | (b >> 4)));
        if (!thirdPad) decoded.writeByte(static_cast<char>(((b << 4) & 0xff) | (c >> 2)));
        if (!fourthPad) decoded.writeByte(static_cast<char>(((c << 6) & 0xff) | d));
    }
    // Trims `out` to the bytes written.
    decoded.flush();
}

} // namespace oqhost
