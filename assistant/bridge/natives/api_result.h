// ApiResult: how an answer of the account service reaches the page, for
// api_request and the library upload alike. Keys in this order:
//   status  the final HTTP status; 0 when nothing answered
//   ok      200 <= status <= 299
//   body    bodies of at most kMaxInlineBodyBytes UTF-8 bytes: the parsed
//           value when the text (leading white space skipped) begins with
//           "{" or "[" and parses, else the text as received
//   bodyRef larger bodies, in place of body: the reference under which the
//           body is parked for the page to fetch once from /__body/<ref>
//   error   "" when the exchange completed, else the account client's
//           sentence ("cancelled" included)
// A larger body that the store refuses (parked_bodies.h) is answered with
// ok false, an empty body and kAnswerTooLargeForPage, and nothing is parked.
//
// Threads: any.
#pragma once

#include "parked_bodies.h"

#include "net/http.h"

#include <juce_core/juce_core.h>

#include <cstddef>

namespace oq {

inline constexpr std::size_t kMaxInlineBodyBytes = 49152;
inline constexpr const char* kAnswerTooLargeForPage = "This answer is too large.";

juce::var responseVar(const oq::net::Response& response, ParkedBodies& bodies);

// The body as the page receives it inline (see `body` above).
juce::var inlineBody(const juce::String& text);

// A compact text of the key structure of `value`, for logs: an object lists
// its first 25 property names in order, each followed by ":" and the shape
// of its value while `depth` lasts ({items:[{id,meta:{a}}],next}); an array
// is "[]" or "[" + the shape of its first element at the same depth + "]";
// anything else, or a depth below 0, is empty.
juce::String keyShape(const juce::var& value, int depth);

} // namespace oq
