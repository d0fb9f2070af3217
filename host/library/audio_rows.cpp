/*
 * Derives what a list row shows from an item, the playing path and the id being downloaded.
 * Nothing is cached: file checks run on each call, so a row reflects the disk at that moment and
 * must be rebuilt after a download or conversion.
 */
#include "host/library/audio_rows.h"

namespace oqhost {
namespace {

// A WAV file of this size or less holds no audio: a conversion that failed
// or has not finished writing.
constexpr juce::int64 kBareWavHeaderBytes = 44;

} // namespace

bool isLocal(const AudioItem& item) {
    return item.localFile != juce::File() && item.localFile.existsAsFile();
}

bool isPlayingItem(const AudioItem& item, const juce::String& playingFile) {
    return playingFile.isNotEmpty() && isLocal(item) && item.localFile.getFullPathName().equalsIgnoreCase(playingFile);
}

juce::File readyDawFile(const juce::File& localFile) {
    if (localFile == juce::File() || !localFile.existsAsFile()) return {};
    // These formats return before the size check below, which covers only the converted copy:
    // "take.mp3" looks for "take.wav" in the same folder.
    if (localFile.hasFileExtension("wav;aif;aiff;mid;midi")) return localFile;
    const auto wav = localFile.withFileExtension(".wav");
    return wav.existsAsFile() && wav.getSize() > kBareWavHeaderBytes ? wav : juce::File();
}

juce::String promptOnOneLine(const juce::String& prompt) {
    // Characters are replaced one for one, so a CR LF pair leaves two spaces and the length stays
    // the same.
    return prompt.replaceCharacters("\r\n", "  ");
}

AudioRowState audioRowState(const AudioItem& item, const juce::String& downloadingId) {
    const bool local = isLocal(item);
    // The empty check keeps an item without an id from matching when nothing is downloading.
    if (downloadingId.isNotEmpty() && item.id == downloadingId) return {"Downloading...", local};
    return {local ? "Saved" : "Online", local};
}

juce::String audioDetailLine(const AudioItem& item) {
    auto line = item.detail();
    if (item.prompt.isNotEmpty()) line << "   " << promptOnOneLine(item.prompt);
    return line;
}

juce::var audioRowVar(const AudioItem& item, const juce::String& playingFile, const juce::String& downloadingId) {
    auto* row = new juce::DynamicObject();
    // `out` holds a reference to the new object from here on and frees it if nobody else keeps
    // one.
    juce::var out(row);
    const bool local = isLocal(item);
    row->setProperty("id", item.id);
    row->setProperty("title", item.title);
    row->setProperty("detail", item.detail());
    row->setProperty("prompt", promptOnOneLine(item.prompt).substring(0, kAudioRowPromptCharacters));
    row->setProperty("local", local);
    row->setProperty("playing", isPlayingItem(item, playingFile));
    row->setProperty("downloading", downloadingId.isNotEmpty() && item.id == downloadingId);
    // A local file still awaiting its WAV copy gives "local" true with an empty "dawFile".
    const auto daw = local ? readyDawFile(item.localFile) : juce::File();
    row->setProperty("dawFile", daw == juce::File() ? juce::String() : daw.getFullPathName());
    return out;
}

} // namespace oqhost
