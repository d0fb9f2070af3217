// How one audio item of the account library is shown: whether it is on this
// computer, whether the audition plays it, its state and detail texts in the
// native list, the file the DAW gets when it is dragged out, and the row the
// host page receives from `oqAudioSearch`.
//
// Pure functions over an item and the state around it (the file the audition
// plays, the id being downloaded); the file system is only asked whether
// files exist and how large they are. Any thread.
#pragma once

#include "host/library/audio_item.h"

#include <juce_core/juce_core.h>

namespace oqhost {

// Prompts longer than this are cut in the page's rows.
inline constexpr int kAudioRowPromptCharacters = 160;

// The item has a local path that names an existing file (not a folder).
bool isLocal(const AudioItem& item);

// The item is local and `playingFile` (the audition's current file, empty
// when nothing plays) is its file, letter case ignored.
bool isPlayingItem(const AudioItem& item, const juce::String& playingFile);

// The file to hand the DAW for a local file, once it is ready: WAV, AIFF and
// MIDI files as they are; any other file when the WAV copy beside it exists
// with more than a bare header (45 bytes or more). An empty File otherwise.
juce::File readyDawFile(const juce::File& localFile);

// The prompt on one line: every CR and LF becomes a space.
juce::String promptOnOneLine(const juce::String& prompt);

// The state text of a native list row and whether it is drawn in the accent
// colour: "Downloading..." while the item's id is `downloadingId`, else
// "Saved" when local, else "Online"; the accent whenever the item is local.
struct AudioRowState {
    juce::String text;
    bool accent = false;
};
AudioRowState audioRowState(const AudioItem& item, const juce::String& downloadingId);

// The native row's detail line: the item's detail, then, when there is a
// prompt, three spaces and the prompt on one line.
juce::String audioDetailLine(const AudioItem& item);

// The page's row, keys in this order: id, title, detail, prompt (on one
// line, cut to 160 characters), local, playing, downloading, dawFile (the
// full path of readyDawFile for a local item, else "").
juce::var audioRowVar(const AudioItem& item, const juce::String& playingFile, const juce::String& downloadingId);

} // namespace oqhost
