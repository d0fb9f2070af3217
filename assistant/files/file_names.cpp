/*
 * Builds and repairs file names as plain byte strings. Cuts go through codePoints, so a multi-byte
 * character is kept or dropped whole. dragOutFileName joins the parts, then passes the whole stem
 * to sanitiseFileStem, so text from the title, key and variant gets the same treatment;
 * uniqueFileName then numbers a name that is taken. The byte budgets of the two are linked through
 * the reserve constants in the header.
 */
#include "file_names.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace oq {

namespace {

bool isForbiddenByte(unsigned char c) {
    return c < 0x20 || c == 0x7f || std::strchr("\"<>:/\\|?*", static_cast<char>(c)) != nullptr;
}

// Trailing dots and spaces, repeatedly, then leading spaces.
void trimEnds(std::string& s) {
    while (!s.empty() && (s.back() == '.' || s.back() == ' ')) s.pop_back();
    const auto first = s.find_first_not_of(' ');
    s.erase(0, first == std::string::npos ? s.size() : first);
}

// The longest prefix of whole code points within `maxBytes`.
std::string cutToBytes(const std::string& s, std::size_t maxBytes) {
    if (s.size() <= maxBytes) return s;
    std::string out;
    for (const auto& cp : codePoints(s)) {
        // Stops at the first code point that does not fit instead of trying shorter ones after it,
        // so the result stays a true prefix.
        if (out.size() + cp.size() > maxBytes) break;
        out += cp;
    }
    return out;
}

// Names that Windows keeps for devices, in any case: "Com5" matches, "com0" and "com10" do not.
bool isReservedDeviceName(const std::string& s) {
    const auto lower = toLowerAscii(s);
    if (lower == "con" || lower == "prn" || lower == "aux" || lower == "nul") return true;
    return lower.size() == 4 && (lower.compare(0, 3, "com") == 0 || lower.compare(0, 3, "lpt") == 0) &&
           lower[3] >= '1' && lower[3] <= '9';
}

std::string tempoText(double bpm) {
    char buffer[64];
    const double whole = std::round(bpm);
    // Tempos this close to a whole number are shown as one: 92.004 gives "92". Others get two
    // decimals with end zeros dropped, so 92.5 goes through "92.50" to "92.5".
    const bool nearWhole = std::fabs(bpm - whole) < 0.005;
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, nearWhole ? whole : bpm, std::chars_format::fixed,
                                   nearWhole ? 0 : 2);
    if (ec != std::errc()) return {};
    std::string text(buffer, end);
    if (!nearWhole && text.find('.') != std::string::npos) {
        while (!text.empty() && text.back() == '0') text.pop_back();
        if (!text.empty() && text.back() == '.') text.pop_back();
    }
    return text;
}

// Five bytes but three code points, so it weighs differently against the two limits of
// sanitiseFileStem.
const std::string kDash = " \xE2\x80\x94 "; // space, em dash, space

} // namespace

std::string toLowerAscii(std::string text) {
    // A plain range test, not tolower, so neither the locale nor the bytes of a multi-byte
    // character can change the result.
    for (auto& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::vector<std::string> codePoints(const std::string& text) {
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t len = 1;
        if ((lead & 0xE0) == 0xC0)
            len = 2;
        else if ((lead & 0xF0) == 0xE0)
            len = 3;
        else if ((lead & 0xF8) == 0xF0)
            len = 4;
        // A sequence cut off by the end of the text yields its lead byte alone. len is never 0, so
        // the loop always advances.
        if (i + len > text.size()) len = 1;
        out.emplace_back(text, i, len);
        i += len;
    }
    return out;
}

std::string sanitiseFileStem(const std::string& stem, unsigned long maxCodePoints, std::size_t maxBytes) {
    std::string s;
    for (const auto& cp : codePoints(stem)) {
        const std::string piece = cp.size() == 1 && isForbiddenByte(static_cast<unsigned char>(cp[0])) ? "-" : cp;
        if (piece == " " && !s.empty() && s.back() == ' ') continue;
        s += piece;
    }
    // Trimmed before measuring, so characters that would go anyway do not use up the limits.
    trimEnds(s);

    const auto cps = codePoints(s);
    if (cps.size() > maxCodePoints || s.size() > maxBytes) {
        std::string cut;
        for (std::size_t i = 0; i < cps.size() && i < maxCodePoints && cut.size() + cps[i].size() <= maxBytes; ++i)
            cut += cps[i];
        s = std::move(cut);
        // The cut can expose a new trailing space or dot: "ab cd" cut to 3 code points is "ab ",
        // which must become "ab".
        trimEnds(s);
    }
    // "~name" reads as another user's home folder in some path APIs.
    if (!s.empty() && s[0] == '~') s[0] = '-';
    if (s.empty()) s = "Orquilo";
    // Checked last, because trimming and cutting can themselves produce a reserved name: "con. "
    // arrives here as "con" and leaves as "con file".
    if (isReservedDeviceName(s)) s += " file";
    return s;
}

// The fallback is returned unchecked, which lets guessExtension pass "" to ask whether a text is a
// valid extension.
std::string safeExtension(const std::string& ext, const std::string& fallback) {
    const auto lower = toLowerAscii(ext);
    if (lower.empty() || lower.size() > 5) return fallback;
    for (const char c : lower)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return fallback;
    return lower;
}

std::string guessExtension(const std::string& url, const std::string& kind, const std::string& fallback) {
    // The path: after the scheme's "//" and the host, before "?" or "#".
    std::string path = url.substr(0, url.find_first_of("?#"));
    if (const auto scheme = path.find("://"); scheme != std::string::npos) {
        // With no slash after the host the path is empty; otherwise the end of the host name would
        // be taken for an extension.
        const auto slash = path.find('/', scheme + 3);
        path = slash == std::string::npos ? std::string() : path.substr(slash);
    }
    // A last segment without a dot keeps its slash and so yields nothing.
    const auto segment = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/'));
    // "x/loop.WAV?v=2" has lost its query by now, its segment is "/loop.WAV", and the result is
    // "wav".
    if (const auto dot = segment.rfind('.'); dot != std::string::npos) {
        const auto found = safeExtension(segment.substr(dot + 1), "");
        if (!found.empty()) return found;
    }
    if (kind == "midi") return "mid";
    if (kind == "video") return "mp4";
    if (kind == "image") return "png";
    // A fallback of "md" is kept, but "MD" differs from its lower-cased form and gives "txt".
    if (kind == "text")
        return !fallback.empty() && fallback != "text" && safeExtension(fallback, "") == fallback ? fallback : "txt";
    return safeExtension(fallback, "mp3");
}

std::string safeChildName(const std::string& name, const std::string& fallback, std::size_t maxBytes) {
    std::string s;
    for (const char c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f || c == '/' || c == '\\') continue;
        s += c;
    }
    // Runs after the separators are gone, so a "~" that stood behind a leading slash is caught
    // too.
    const auto first = s.find_first_not_of('~');
    s.erase(0, first == std::string::npos ? s.size() : first);
    s = cutToBytes(s, maxBytes);
    // Comes after the cut, which can leave nothing but dots: "..x" cut to 2 bytes is "..". An
    // empty string also ends here.
    if (s.find_first_not_of('.') == std::string::npos) return fallback;
    return s;
}

std::string dragOutFileName(const DragOutNameInput& in) {
    std::string base = in.title.empty() ? std::string("Orquilo") : in.title;
    // A variant replaces tempo and key altogether; a one-shot shows its key but no tempo.
    if (!in.variant.empty()) {
        base += kDash + in.variant;
    } else if (in.oneShot) {
        if (!in.key.empty()) base += kDash + in.key;
    } else {
        if (in.bpm && *in.bpm > 0) base += kDash + tempoText(*in.bpm) + " BPM";
        if (!in.key.empty()) base += kDash + in.key;
    }
    const auto ext = safeExtension(in.ext, "wav");
    const unsigned long n = ext.size() >= 118 ? 1 : 119 - ext.size();
    // For "wav" the stem may have 119 - 3 = 116 code points and 255 - 19 - 1 - 3 = 232 bytes,
    // whichever limit is reached first.
    const std::size_t maxBytes = kMaxNameBytes - kNameSuffixReserve - 1 - ext.size();
    return sanitiseFileStem(base, n, maxBytes) + "." + ext;
}

// The set must hold names already lower-cased by toLowerAscii, or names differing only in case
// would be missed.
std::string uniqueFileName(const std::string& name, const std::set<std::string>& takenLower) {
    if (takenLower.count(toLowerAscii(name)) == 0) return name;
    const auto dot = name.rfind('.');
    const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
    const std::string ext = dot == std::string::npos ? std::string() : name.substr(dot);
    constexpr std::size_t kLimit = kMaxNameBytes - kTempSuffixBytes;
    // Ends because the set is finite and each n gives a different candidate.
    for (unsigned long long n = 2;; ++n) {
        const std::string suffix = " (" + std::to_string(n) + ")";
        // For " (2)" and ".wav" the room is 242 - 4 - 4 = 234 bytes. The comparison keeps the
        // unsigned subtraction from wrapping when the extension is very long.
        const std::size_t room = kLimit > suffix.size() + ext.size() ? kLimit - suffix.size() - ext.size() : 0;
        auto candidate = cutToBytes(stem, room) + suffix + ext;
        if (takenLower.count(toLowerAscii(candidate)) == 0) return candidate;
    }
}

} // namespace oq
