// Parsing of JSON answers from the account service and the identity provider,
// which are outside input. JUCE's parser recurses once per nesting level, so
// nesting and size are checked before it runs.
#pragma once

#include <juce_core/juce_core.h>

#include <string_view>

namespace oq::net {

inline constexpr int kMaxJsonDepth = 256;
inline constexpr int kMaxJsonBytes = 4 * 1024 * 1024;

// Whether `bytes` are well-formed UTF-8: no overlong forms, surrogates or
// code points past U+10FFFF. The framework's text classes decode an overlong
// form of an ASCII character ("\xc0\xbc" for "<") as that character, so a
// check that looks at bytes is sound only on well-formed text. Any thread.
bool isWellFormedUtf8(std::string_view bytes);

// Bytes from outside (an error naming a zip entry, say) as text: as they
// stand when well-formed UTF-8, else with U+FFFD for each byte that begins
// no well-formed sequence; cut at a NUL. Any thread.
juce::String fromOutsideUtf8(std::string_view bytes);

// Deepest nesting of arrays and objects in `text`, strings skipped; the
// largest int when the text is not well-formed UTF-8 (its brackets cannot be
// counted as the parser will read them). Any thread.
int jsonNestingDepth(const juce::String& text);

// The parsed value, or void when the text is not JSON, not well-formed
// UTF-8, nests deeper than kMaxJsonDepth or is longer than kMaxJsonBytes.
// Any thread.
juce::var parseBoundedJson(const juce::String& text);

// A provider's free text (error descriptions) made safe to show as one line:
// control characters become blanks and the text is cut to `maxChars`.
juce::String plainProviderText(const juce::String& text, int maxChars = 300);

} // namespace oq::net
