// How deeply a JSON text nests, found without parsing it.
//
// JSON libraries (nlohmann's and JUCE's) recurse once per nesting level, so
// text from outside (a DAW project's engine state, a server's answer) is
// measured here first and refused when it nests too deep. Brackets inside
// strings do not count; an escaped quote stays inside its string; a stray
// closing bracket never takes the count below zero. Works on the bytes of
// UTF-8 text (no byte of a multi-byte sequence is ASCII). Header-only, so that
// the account client uses it without linking the engine. Pure; any thread.
#pragma once

#include <cstddef>
#include <limits>
#include <string_view>

namespace oq {

// The deepest nesting of arrays and objects in `text`; stops counting, and
// returns, as soon as the nesting passes `limit`.
inline std::size_t jsonNestingDepth(std::string_view text,
                                    std::size_t limit = std::numeric_limits<std::size_t>::max()) {
    std::size_t depth = 0;
    std::size_t deepest = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > deepest) {
                deepest = depth;
                if (deepest > limit) break;
            }
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return deepest;
}

} // namespace oq
