/*
 * Turns a title, hash and MIME type into one file name and places it inside a folder. The title is
 * cleaned first, then shortened against the bytes that the hash and extension take.
 * audioFileInside does not rely on that: it checks whatever name it gets, and returns an empty
 * File if a check fails.
 */
#include "host/library/audio_file_name.h"

namespace oqhost {
namespace {

constexpr int kStemCharacters = 80;
constexpr int kHashCharacters = 8;
constexpr size_t kMaxNameBytes = 255;

bool isControl(juce::juce_wchar c) {
    return c < 0x20 || c == 0x7f;
}

juce::String withoutControls(const juce::String& text) {
    juce::String out;
    out.preallocateBytes(text.getNumBytesAsUTF8());
    for (auto p = text.getCharPointer(); !p.isEmpty(); ++p)
        if (!isControl(*p)) out << juce::String::charToString(*p);
    return out;
}

// Trims again after each "~", since a blank may hide the next one: "~ ~mix" becomes "~mix", then
// "mix".
juce::String tidyStem(juce::String stem) {
    stem = stem.trim();
    // A leading "~" makes JUCE read the name as a path from the home folder.
    while (stem.startsWithChar('~')) stem = stem.substring(1).trimStart();
    return stem;
}

} // namespace

// A type without a slash has an empty subtype and ends as "audio", even "wav"; "audio/x-wav" gives
// "wav" because the needle may stand anywhere in the subtype.
juce::String audioExtensionForMime(const juce::String& mime) {
    const auto slash = mime.indexOfChar('/');
    const auto subtype = (slash < 0 ? juce::String() : mime.substring(slash + 1)).toLowerCase();
    struct Rule {
        const char* needle;
        const char* extension;
    };
    static constexpr Rule kRules[] = {{"midi", "mid"},  {"mpeg", "mp3"}, {"mp3", "mp3"},   {"wav", "wav"},
                                      {"flac", "flac"}, {"ogg", "ogg"},  {"aiff", "aiff"}, {"mp4", "m4a"},
                                      {"m4a", "m4a"},   {"aac", "m4a"}};
    for (const auto& rule : kRules)
        if (subtype.contains(rule.needle)) return rule.extension;
    return "audio";
}

juce::String audioFileStem(const juce::String& title) {
    auto stem = tidyStem(withoutControls(juce::File::createLegalFileName(title)).substring(0, kStemCharacters));
    return stem.isEmpty() ? juce::String("audio") : stem;
}

juce::String downloadedAudioName(const juce::String& title, const juce::String& blobHash, const juce::String& mime) {
    const auto hash = blobHash.retainCharacters("0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ")
                          .substring(0, kHashCharacters);
    // With FLAC and a full hash the tail takes 3 + 8 + 1 + 4 = 16 bytes and leaves 239 for the
    // stem, so 59 characters of four bytes fit.
    const auto tail = " - " + hash + "." + audioExtensionForMime(mime);
    auto stem = audioFileStem(title);
    // Eighty characters of four-byte UTF-8 pass many file systems' limit.
    while (stem.getNumBytesAsUTF8() + tail.getNumBytesAsUTF8() > kMaxNameBytes && stem.isNotEmpty())
        stem = tidyStem(stem.dropLastCharacters(1));
    if (stem.isEmpty()) stem = "audio";
    return stem + tail;
}

juce::File audioFileInside(const juce::File& folder, const juce::String& name) {
    if (name.isEmpty() || name == "." || name == ".." || name.startsWithChar('~') || name.containsAnyOf("/\\") ||
        name.getNumBytesAsUTF8() > kMaxNameBytes)
        return {};
    for (auto p = name.getCharPointer(); !p.isEmpty(); ++p)
        if (isControl(*p)) return {};
    const auto file = folder.getChildFile(name);
    if (file.getParentDirectory() != folder || file.getFileName() != name) return {};
    return file;
}

} // namespace oqhost
