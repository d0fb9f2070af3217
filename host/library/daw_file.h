// The file to hand to the DAW when an audio file of the library is dragged
// out of the plug-in.
//
// WAV, AIFF and MIDI files go as they are. Any other audio file is decoded
// once into a 24-bit WAV file beside it (same name, extension ".wav"), which
// later calls reuse while it holds more than a bare header. The WAV file is
// written under a temporary name and moved into place, so a failed or
// interrupted conversion never leaves a target behind.
#pragma once

#include <juce_core/juce_core.h>

namespace oqhost {

// Never fails: on any problem (no reader takes the file, the folder cannot
// be written, the copy or the final move fails) the answer is `file` itself.
// The message thread or a worker thread; takes no lock. Two conversions of one
// file at once race only on the final move of their own temporary files.
juce::File dawFileFor(const juce::File& file);

} // namespace oqhost
