/*
 * Writes juce::var trees as ASCII JSON and prepares incoming JSON text for JUCE's reader. Outward,
 * write() walks the value recursively and appends to one string, with strings and property names
 * sharing the same escaping. Inward, joinSurrogateEscapes scans the still unparsed text and
 * replaces surrogate escapes only, leaving every other escape to the parser. The two directions
 * share no state.
 */
#include "json_text.h"

#include <cmath>
#include <cstdio>

namespace oq::net {

namespace {

// Writes one UTF-16 unit; the six characters and the terminating NUL fit the buffer.
void writeEscape(std::string& out, unsigned unit) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\u%04x", unit & 0xffffu);
    out += buf;
}

void writeString(std::string& out, const juce::String& text) {
    out += '"';
    for (auto p = text.getCharPointer(); !p.isEmpty();) {
        const auto c = static_cast<unsigned>(p.getAndAdvance());
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            // "<" and DEL fall through to the escape branch although they are ASCII, as do the
            // control characters without a short form above.
            if (c >= 0x20 && c < 0x7f && c != '<') {
                out += static_cast<char>(c);
            } else if (c > 0xffff) {
                // U+1F600 leaves v = 0xf600: the upper ten bits give d83d, the lower ten de00.
                const auto v = c - 0x10000;
                writeEscape(out, 0xd800 + (v >> 10));
                writeEscape(out, 0xdc00 + (v & 0x3ff));
            } else {
                writeEscape(out, c);
            }
        }
    }
    out += '"';
}

void writeNumber(std::string& out, double v) {
    if (!std::isfinite(v)) {
        out += "null";
        return;
    }
    char buf[32];
    // Whole numbers below 9.0e15 stay under 2^53, so they print exactly and without an exponent:
    // 3.0 becomes 3. Other values get 17 significant digits, enough to read the same double back;
    // the longest such text has 24 characters.
    if (v == std::floor(v) && std::fabs(v) < 9.0e15)
        std::snprintf(buf, sizeof buf, "%.0f", v);
    else
        std::snprintf(buf, sizeof buf, "%.17g", v);
    out += buf;
}

// Recursion is bounded by the values natives build (never by page input,
// whose depth the parser bounds first).
void write(std::string& out, const juce::var& v) {
    if (v.isVoid() || v.isUndefined() || v.isMethod() || v.isBinaryData()) {
        out += "null";
    } else if (v.isBool()) {
        out += static_cast<bool>(v) ? "true" : "false";
    } else if (v.isInt() || v.isInt64()) {
        // Integers bypass writeNumber, so 64-bit values above 2^53 keep all their digits.
        out += std::to_string(static_cast<juce::int64>(v));
    } else if (v.isDouble()) {
        writeNumber(out, static_cast<double>(v));
    } else if (v.isString()) {
        writeString(out, v.toString());
    } else if (const auto* array = v.getArray()) {
        out += '[';
        for (int i = 0; i < array->size(); ++i) {
            if (i > 0) out += ',';
            write(out, array->getReference(i));
        }
        out += ']';
    } else if (auto* object = v.getDynamicObject()) {
        out += '{';
        bool first = true;
        for (const auto& property : object->getProperties()) {
            if (!first) out += ',';
            first = false;
            writeString(out, property.name.toString());
            out += ':';
            write(out, property.value);
        }
        out += '}';
    } else {
        // Reached by objects that are not a DynamicObject, for example.
        out += "null";
    }
}

int hexValue(juce::juce_wchar c) {
    if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
    return -1;
}

// The code unit of a "\uXXXX" escape starting at `at` (the backslash), or -1.
int escapeAt(const juce::Array<juce::juce_wchar>& chars, int at) {
    // The escape takes six characters, so at + 5 has to be a valid index.
    if (at < 0 || at + 5 >= chars.size()) return -1;
    if (chars[at] != '\\' || chars[at + 1] != 'u') return -1;
    int unit = 0;
    for (int i = 2; i < 6; ++i) {
        const auto d = hexValue(chars[at + i]);
        if (d < 0) return -1;
        unit = unit * 16 + d;
    }
    return unit;
}

} // namespace

std::string toJsonText(const juce::var& value) {
    std::string out;
    write(out, value);
    return out;
}

// Works on raw JSON text, before parsing: it copies characters through and tracks backslashes, so
// that only real escapes are joined.
juce::String joinSurrogateEscapes(const juce::String& text) {
    if (!text.contains("\\u")) return text;
    juce::Array<juce::juce_wchar> chars;
    // An array gives escapeAt direct access by index, which a UTF-8 string can only offer by
    // counting from its start.
    for (auto p = text.getCharPointer(); !p.isEmpty();) chars.add(p.getAndAdvance());

    juce::String out;
    out.preallocateBytes(text.getNumBytesAsUTF8());
    bool escaped = false; // the previous character was an escaping backslash
    for (int i = 0; i < chars.size(); ++i) {
        const auto c = chars[i];
        if (escaped) {
            escaped = false;
            out += c;
            continue;
        }
        if (c != '\\') {
            out += c;
            continue;
        }
        const auto unit = escapeAt(chars, i);
        // The -1 for "no escape here" also lands in this branch, being below 0xd800.
        if (unit < 0xd800 || unit > 0xdfff) {
            // Not a surrogate escape: leave it (and what it escapes) alone.
            out += c;
            escaped = true;
            continue;
        }
        // Only a high half may open a pair; a low half that comes first counts as alone.
        const auto low = unit <= 0xdbff ? escapeAt(chars, i + 6) : -1;
        if (low >= 0xdc00 && low <= 0xdfff) {
            out += static_cast<juce::juce_wchar>(0x10000 + ((unit - 0xd800) << 10) + (low - 0xdc00));
            // The pair is twelve characters long and the loop adds the last step.
            i += 11;
        } else {
            out += static_cast<juce::juce_wchar>(0xfffd);
            i += 5;
        }
    }
    return out;
}

} // namespace oq::net
