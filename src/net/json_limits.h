// Parsing of JSON answers from the account service and the identity provider,
// which are outside input. JUCE's parser recurses once per nesting level, so
// nesting and size are checked before it runs.
#pragma once

#include <juce_core/juce_core.h>

namespace oq::net {

inline constexpr int kMaxJsonDepth = 256;
inline constexpr int kMaxJsonBytes = 4 * 1024 * 1024;

// Deepest nesting of arrays and objects in `text`, strings skipped. Any thread.
int jsonNestingDepth(const juce::String& text);

// The parsed value, or void when the text is not JSON, nests deeper than
// kMaxJsonDepth or is longer than kMaxJsonBytes. Any thread.
juce::var parseBoundedJson(const juce::String& text);

// A provider's free text (error descriptions) made safe to show as one line:
// control characters become blanks and the text is cut to `maxChars`.
juce::String plainProviderText(const juce::String& text, int maxChars = 300);

} // namespace oq::net
