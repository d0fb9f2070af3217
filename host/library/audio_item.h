// One audio item of the user's account library as the host lists it, its
// description line, and its conversion from an item of the service's library
// listing (outside input: every value is read as text or number, nothing
// else is trusted).
//
// Plain values; any thread.
#pragma once

#include <juce_core/juce_core.h>

namespace oqhost {

struct AudioItem {
    juce::String id;
    juce::String title;
    juce::String prompt;
    juce::String kind;
    juce::String source;
    juce::String musicalKey;
    juce::String tags;
    juce::String blobHash;
    juce::String mime;
    juce::String created;
    double bpm = 0.0;
    int durationMs = 0;
    juce::File localFile; // empty when there is no local copy

    // "Song · 120 BPM · C minor · 1:35": kind, tempo, key and length, each
    // only when known, joined by a spaced middle dot.
    juce::String detail() const;
};

// Fills `out` from one library item and answers true when the item is audio
// with an id and a blob hash; otherwise answers false and leaves `out` alone.
// "metadataJson" may be an object or a text holding one.
bool audioItemFrom(const juce::var& item, AudioItem& out);

} // namespace oqhost
