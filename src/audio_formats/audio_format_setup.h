// The audio formats every Orquilo plug-in reads: JUCE's basic formats (WAV,
// AIFF, FLAC, Ogg Vorbis, MP3), then FFmpeg's for M4A, AAC and Opus. The
// order matters: JUCE's manager tries the formats that claim a file's
// extension in turn, so Ogg Vorbis is tried before Opus in Ogg.
#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

namespace oq {

// Registers them on `manager` (which should hold none yet). Any thread that
// owns the manager.
void registerAudioFormats(juce::AudioFormatManager& manager);

} // namespace oq
