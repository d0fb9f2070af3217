// The one check every file the host window is handed must pass before it is
// read on the message thread: a path from the page, a drop or the chooser.
// A device (/dev/zero), a FIFO with no writer or a huge file would hang or
// swamp the DAW, so only a regular file (links resolved) of at most the
// library's package bound is accepted.
#pragma once

#include <juce_core/juce_core.h>

namespace oqhost {

// "" when `file` may be read, else a sentence for the user.
juce::String checkReadableFile(const juce::File& file);

// checkReadableFile for a path text from a page: a relative or empty text is
// refused before it could be resolved against the DAW's working folder.
juce::String checkReadablePath(const juce::String& path, juce::File& file);

} // namespace oqhost
