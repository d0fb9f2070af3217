// ImportedItem: how the page learns about a local file that entered it (a
// pick, an import, a drop or a MIDI tone render), and the job-side work that
// makes one.
//
// The variants, keys in this order:
//   imported file   id, path, name, fileName, kind, size, mime, modified,
//                   then for text: text (its first kMaxItemTextChars
//                   characters); for audio: duration, sampleRate, channels,
//                   peaks (kItemPeaks), tempo (when the file names one),
//                   unreadable (true, only when it could not be read)
//   known drag-out  existingAssetId, path, name
//   refused file    error, name (with its extension)
//   tone render     id, path, name, fileName, kind, mime, size, duration, peaks
// name, fileName, size, mime and modified describe the file as given; path,
// text and the audio fields the file the page is to use from now on (the
// session copy when one was made).
//
// Threads: importFile and renderTone read, copy and write files, so they run
// on the job pool; everything here may run on any thread.
#pragma once

#include <juce_core/juce_core.h>

namespace oq {

inline constexpr int kItemPeaks = 96;
inline constexpr int kMaxItemTextChars = 20000;
inline constexpr double kToneRate = 48000.0;

inline constexpr const char* kNoSpaceToImport = "Not enough disk space to import this file.";
inline constexpr const char* kNoNotesToPlay = "This MIDI file has no notes to play.";
inline constexpr const char* kNoSpaceToRender = "Not enough disk space to render this MIDI file.";

// "local-" and 12 random lower-case hex digits.
juce::String newLocalId();

// The item for one path of an import; a void var when the path names no
// existing file. A file of a kind the session keeps a copy of is copied into
// `sessionFiles` (created when missing) under its own name or the first free
// "name (n)" variant, unless it already lies in the plug-in's own folders; a
// video is used where it is. Files used in place go on the user-file
// allow-list. A copy that fails leaves nothing behind.
juce::var importFile(const juce::File& file, const juce::File& sessionFiles);

// files_renderMidiTone's answer: `midi` rendered as a plain tone at `bpm`
// into "<stem> (tone).wav" (or its first free "(n)" variant) in
// `sessionFiles`, a mono 16-bit WAV at kToneRate: {ok: true, item} or a
// refusal. A render that could not be written is removed.
juce::var renderTone(const juce::File& midi, double bpm, const juce::File& sessionFiles);

} // namespace oq
