// The Base64 decoder for the texts of the plug-in state ("OQ" and "SAMPLE"),
// which come from a DAW project and so may be damaged: blanks and line breaks
// are skipped, and the first character outside the standard alphabet (or a
// group cut short) ends the decoding, keeping the groups already complete.
// Pure; any thread but the audio thread.
#pragma once

#include <juce_core/juce_core.h>

namespace oqhost {

// Replaces the content of `out` with the bytes `text` decodes to.
void fromBase64(const juce::String& text, juce::MemoryBlock& out);

} // namespace oqhost
