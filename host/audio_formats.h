// The audio files the host can read. The audition and the files prepared for
// the DAW both take their readers from a manager set up here, so that a new
// reader is registered in one place for both.
//
// Registered: the framework's basic formats (WAV, AIFF, FLAC, Ogg Vorbis and
// MP3). M4A, AAC and Opus have no reader on Linux yet; such files fail to
// open, and their callers take their failure paths.
#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

namespace oqhost {

// Registers every reader the host uses with `manager`. Any thread; the
// manager is then used by one thread at a time.
void registerAudioFormats(juce::AudioFormatManager& manager);

} // namespace oqhost
