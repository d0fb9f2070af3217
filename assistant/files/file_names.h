// Names of files the assistant writes for the user: a drag-out file's name
// from an asset's title, stem, tempo and key, a safe stem, a safe extension,
// a safe single folder name, and a free numbered variant of a name.
//
// Pure functions on UTF-8 byte strings; none of them touches the disk. Every
// name they build is one path component (no separator, NUL, "." or "..", no
// leading "~") that stays within Linux's 255-byte limit also after a
// " (n)" suffix and juce::TemporaryFile's "_temp" and hex suffix are added.
// Any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace oq {

// Linux's limit for one file name, in bytes.
inline constexpr std::size_t kMaxNameBytes = 255;
// What juce::TemporaryFile adds to a name: "_temp" and up to 8 hex digits.
inline constexpr std::size_t kTempSuffixBytes = 13;
// What may still be added to a built name: the temporary file's suffix and
// uniqueFileName's " (n)" up to n = 999 (past that, uniqueFileName cuts the
// stem itself).
inline constexpr std::size_t kNameSuffixReserve = kTempSuffixBytes + 6;
// Longest stem sanitiseFileStem keeps by default, so that stem, dot, an
// extension of up to 5 bytes and the reserve fit in kMaxNameBytes.
inline constexpr std::size_t kMaxStemBytes = kMaxNameBytes - kNameSuffixReserve - 6;

struct DragOutNameInput {
    std::string title;         // the asset's display name (may be empty)
    std::string ext;           // wanted extension without dot (may be empty or unsafe)
    std::optional<double> bpm; // tempo to show
    std::string key;           // key text to show, as the page sends it
    bool oneShot = false;
    std::string variant; // stem or part name
};

// ASCII capitals to lower case; every other byte unchanged.
std::string toLowerAscii(std::string text);

// `text` split into UTF-8 code points, each kept as its bytes. A lead byte
// takes as many bytes as it announces when that many remain, else itself
// alone; continuation bytes are not checked.
std::vector<std::string> codePoints(const std::string& text);

// A stem safe for a file name: control characters, '"' and < > : / \ | ? *
// become "-", as does a leading "~"; runs of spaces become one; trailing
// dots and spaces and leading spaces go; at most `maxCodePoints` code points
// and `maxBytes` bytes (cut on a code-point boundary); empty gives
// "Orquilo"; reserved device names get " file" appended.
std::string sanitiseFileStem(const std::string& stem, unsigned long maxCodePoints,
                             std::size_t maxBytes = kMaxStemBytes);

// `ext` lower-cased when it is 1 to 5 of a-z and 0-9, else `fallback`.
std::string safeExtension(const std::string& ext, const std::string& fallback);

// The extension of a file to be downloaded from `url`: the text after the
// last dot of the address's last path segment (query and fragment left out)
// when that is 1 to 5 of a-z and 0-9 in any case; else by `kind`: "midi"
// "mid", "video" "mp4", "image" "png", "text" `fallback` when it is already
// such an extension in lower case and not "text", else "txt"; any other kind
// safeExtension(fallback, "mp3"). Kinds compare case-sensitively. Whatever
// it returns is a safe extension.
std::string guessExtension(const std::string& url, const std::string& kind, const std::string& fallback);

// One legal folder or file name made from outside text: separators, NUL and
// other control characters removed, leading "~" removed, at most `maxBytes`
// bytes (cut on a code-point boundary); `fallback` when nothing but dots (or
// nothing) is left.
std::string safeChildName(const std::string& name, const std::string& fallback = "unsaved",
                          std::size_t maxBytes = kMaxNameBytes);

// "Title — 92 BPM — F min.wav" and its variants; the extension is
// safeExtension(ext, "wav"); the stem keeps at most 119 − (extension bytes)
// code points and as many bytes as the extension and kNameSuffixReserve
// leave of kMaxNameBytes.
std::string dragOutFileName(const DragOutNameInput& in);

// `name`, or "stem (n).ext" for the first n from 2 whose lower-cased form is
// not in `takenLower`. The stem is cut (on a code-point boundary) where the
// suffix would take the name past kMaxNameBytes less kTempSuffixBytes.
std::string uniqueFileName(const std::string& name, const std::set<std::string>& takenLower);

} // namespace oq
