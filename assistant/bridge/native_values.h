// The values natives answer and read. Answers and event payloads are
// objects whose keys keep the order in which they are set (the page sees
// them in that order); a refusal is {ok: false, error: a sentence for the
// user}, which the page shows as it stands.
//
// Arguments: a native reads argument i with arg(args, i), which is a void
// var when the page sent fewer; JUCE's conversions then read a missing or
// mistyped value as absent (no properties, "", 0, false), and the native goes
// on with its defaults. Any thread.
#pragma once

#include <juce_core/juce_core.h>

#include <initializer_list>
#include <utility>

namespace oq {

// A new object with the pairs set in list order.
juce::var obj(std::initializer_list<std::pair<const char*, juce::var>> pairs);
// {ok: false, error: message}.
juce::var errorVar(const juce::String& message);
// {ok: true}.
juce::var okVar();
// Argument `index`, or a void var when there is none.
const juce::var& arg(const juce::Array<juce::var>& args, int index);

} // namespace oq
