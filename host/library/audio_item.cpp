/*
 * Converts a library listing item into an AudioItem and formats the item's description line. The
 * conversion rejects unusable items first, then fills a local item through small helpers that turn
 * loosely typed values into numbers, titles and kinds. Missing values end up as empty text or 0,
 * and the description line leaves those parts out.
 */
#include "host/library/audio_item.h"

#include "host/library/json_text.h"
#include "host/library/library_listing.h"

#include <algorithm>

namespace oqhost {

namespace {

// Text is read by its leading number, so "128 bpm" gives 128. Text without one gives 0, as does a
// value of another type, so 0 also stands for "unknown".
double number(const juce::var& value) {
    if (value.isInt() || value.isInt64() || value.isDouble() || value.isBool()) return static_cast<double>(value);
    if (value.isString()) return value.toString().getDoubleValue();
    return 0.0;
}

juce::String firstOf(std::initializer_list<juce::String> candidates) {
    for (const auto& c : candidates)
        if (c.isNotEmpty()) return c;
    return {};
}

// The file name of a path given by the service, without its extension.
juce::String baseName(const juce::String& path) {
    // Both separators are cut, so "takes\mix.v2.wav" gives "mix.v2". A bare ".wav" gives empty
    // text, which lets the title fall through to "Untitled".
    auto name = path.fromLastOccurrenceOf("/", false, false).fromLastOccurrenceOf("\\", false, false);
    return name.containsChar('.') ? name.upToLastOccurrenceOf(".", false, false) : name;
}

// The order of the tests decides when several match: "music_stem" is a "Stem" because that test
// runs before "music". An unmatched "voice_clone" becomes "Voice clone".
juce::String kindOf(const juce::String& mime, const juce::var& md, const juce::var& item) {
    if (mime.containsIgnoreCase("midi")) return "MIDI";
    auto s = memberText(md, "kind");
    if (s.isEmpty()) s = memberText(item, "operation");
    if (s.containsIgnoreCase("speech")) return "Speech";
    if (s.containsIgnoreCase("stem") || s.containsIgnoreCase("separat")) return "Stem";
    if (s.containsIgnoreCase("sfx") || s.containsIgnoreCase("sound_effect")) return "SFX";
    if (s.containsIgnoreCase("song") || s.containsIgnoreCase("music")) return "Song";
    if (s.containsIgnoreCase("upload")) return "Upload";
    if (s.isEmpty()) return "Audio";
    const auto spaced = s.replaceCharacter('_', ' ');
    return spaced.substring(0, 1).toUpperCase() + spaced.substring(1);
}

} // namespace

juce::String AudioItem::detail() const {
    juce::StringArray parts;
    if (kind.isNotEmpty()) parts.add(kind);
    if (bpm > 0.0) parts.add(juce::String(juce::roundToInt(bpm)) + " BPM");
    if (musicalKey.isNotEmpty()) parts.add(musicalKey);
    // Integer division drops part seconds: 65999 ms gives 1 and 65 % 60 = 5, padded to "1:05".
    if (durationMs > 0)
        parts.add(juce::String(durationMs / 60000) + ":" + juce::String((durationMs / 1000) % 60).paddedLeft('0', 2));
    return parts.joinIntoString(juce::String::fromUTF8(" \xc2\xb7 "));
}

bool audioItemFrom(const juce::var& item, AudioItem& out) {
    const auto mime = memberText(item, "mimeType");
    if (!mime.startsWith("audio/")) return false;
    const auto id = memberText(item, "id");
    const auto blob = memberText(item, "blobHash");
    if (id.isEmpty() || blob.isEmpty()) return false;
    const auto md = itemMetadata(item);

    AudioItem a;
    a.id = id;
    a.blobHash = blob;
    a.mime = mime;
    a.created = memberText(item, "createdAt");
    a.title = firstOf({memberText(item, "displayName"), memberText(md, "song_name"), memberText(md, "title"),
                       baseName(memberText(item, "originalFilename")), "Untitled"});
    a.prompt = firstOf({memberText(md, "prompt").substring(0, 2000), memberText(md, "description").substring(0, 2000),
                        memberText(md, "style").substring(0, 2000), memberText(md, "lyrics").substring(0, 2000)});
    a.kind = kindOf(mime, md, item);
    a.source = (memberText(item, "operation") + " " + memberText(item, "provenanceModel")).trim();
    a.bpm = number(md.getProperty("bpm", {}));
    a.musicalKey = memberText(md, "key");
    // Clamped before the cast, since converting a double outside int's range is undefined:
    // 3000000000 becomes 2147483647, and -5 becomes 0, which detail() omits.
    a.durationMs = static_cast<int>(std::clamp(number(md.getProperty("duration_ms", {})), 0.0, 2147483647.0));

    juce::StringArray tags;
    // The pointer is null when "tags" is absent or not an array, and the loop is then skipped.
    if (const auto* list = item.getProperty("tags", {}).getArray())
        for (const auto& t : *list) tags.add(valueText(t));
    for (const char* name : {"voice", "genre", "mood", "instrument"})
        if (const auto v = memberText(md, name); v.isNotEmpty()) tags.add(v);
    a.tags = tags.joinIntoString(" ");
    // `out` is assigned only here, after every rejection, which keeps it untouched on false.
    out = std::move(a);
    return true;
}

} // namespace oqhost
