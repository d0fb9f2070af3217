// JSON text between the bridge and its page, in both directions.
//
// Out: every value the page receives goes through `toJsonText`, which writes
// pure ASCII (everything else as \u escapes, beyond the basic plane as two
// halves), escapes "<" so the text may sit inside an inline script, and only
// ever writes escapes that JSON.parse accepts (JUCE's writer emits "\a",
// which a page cannot parse, so an answer carrying a bell character would
// never arrive).
//
// In: pages escape every non-ASCII character, and characters beyond the
// basic plane become two \u halves; JUCE's reader decodes each half on its
// own and so corrupts them. `joinSurrogateEscapes` turns each escaped pair
// back into the character (a lone half becomes U+FFFD) before parsing.
#pragma once

#include <juce_core/juce_core.h>

#include <string>

namespace oq::net {

// Void and undefined values, NaN and infinities are written as null;
// methods and binary blocks as null too. Any thread.
std::string toJsonText(const juce::var& value);

juce::String joinSurrogateEscapes(const juce::String& text);

} // namespace oq::net
