// The name and place of a downloaded audio file of the account library.
//
// The name is built from the service's title and blob hash, both outside
// input, so the result is always one file-name component: no separator, no
// NUL or control character, never "." or "..", no leading "~" (a path of its
// own to JUCE's File::getChildFile), at most 255 bytes of UTF-8. Pure
// functions; any thread.
#pragma once

#include <juce_core/juce_core.h>

namespace oqhost {

// The extension for a MIME type, without the dot: the subtype (after the
// first "/"), lower-cased, is searched for "midi" (mid), "mpeg" or "mp3"
// (mp3), "wav", "flac", "ogg", "aiff", "mp4", "m4a" or "aac" (m4a), in that
// order; anything else gives "audio".
juce::String audioExtensionForMime(const juce::String& mime);

// The stem of a downloaded file: the title with the characters file names
// may not hold removed, cut to 80 characters, trimmed, without leading "~";
// "audio" when nothing is left.
juce::String audioFileStem(const juce::String& title);

// stem + " - " + the first 8 letters and digits of the hash + "." + the
// extension of the MIME type, with the stem shortened (whole characters)
// until the name fits in 255 bytes of UTF-8.
juce::String downloadedAudioName(const juce::String& title, const juce::String& blobHash, const juce::String& mime);

// `name` inside `folder`, or an empty File when `name` is not a single safe
// component or the resolved path does not lie directly inside `folder`.
juce::File audioFileInside(const juce::File& folder, const juce::String& name);

} // namespace oqhost
