// What a page may ask of the account service through the bridge: which
// methods, which paths and how long. Everything here is page input, checked
// before anything is sent or logged; api_request and api_stream share it.
//
// Threads: any (pure functions).
#pragma once

#include <juce_core/juce_core.h>

namespace oq {

inline constexpr const char* kNotAnApiPath = "Only Orquilo API paths are allowed.";
inline constexpr const char* kAddressNotAllowed = "That address isn't allowed.";
inline constexpr const char* kUnsupportedRequest = "Unsupported request.";

inline constexpr int kDefaultApiTimeoutMs = 60000;
inline constexpr int kMinApiTimeoutMs = 1000;
inline constexpr int kMaxApiTimeoutMs = 300000;

// Empty when the page may call `path`, else the sentence that refuses it.
// The path must begin with exactly "/api/" (kNotAnApiPath). Past that
// (kAddressNotAllowed): no control character or white space anywhere; and in
// the path proper (up to the first "?"), no percent-encoded dot, slash or
// backslash and no malformed escape; and, once decoded, no backslash, no
// "//", no "." or ".." segment and no control character or white space. So
// the request a server sees names the resource the page named, under /api/,
// and nothing else: no walk out of it, no second line.
juce::String apiPathRefusal(const juce::String& path);

// The method to send for the page's `method`: GET, HEAD, POST, PUT, PATCH or
// DELETE in any ASCII letter case, upper-cased; absent or empty means GET.
// Empty for anything else (refused with kUnsupportedRequest).
juce::String apiMethod(const juce::var& method);

// The page's `timeoutMs` as the milliseconds one attempt may take in all:
// kDefaultApiTimeoutMs when absent or not a number, else clamped to
// kMinApiTimeoutMs..kMaxApiTimeoutMs.
int apiTimeoutMs(const juce::var& timeoutMs);

// The path as it may be written to a log: up to its first "?", where page
// paths could carry what belongs in a query.
juce::String pathForLog(const juce::String& path);

} // namespace oq
