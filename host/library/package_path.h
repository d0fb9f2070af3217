// The one check every package file passes before it is read on the message
// thread or the sync thread: a path from the page, a drop, the chooser, a
// load request or the library. A device (/dev/zero), a FIFO with no writer
// or a huge file would hang or swamp the DAW, so only a regular file of at
// most a given size is read, and the file judged is the file read: links in
// the path are resolved first, then the file itself is opened without
// following a link and without blocking, checked through that descriptor
// and read from it.
#pragma once

#include <juce_core/juce_core.h>

namespace oqhost {

enum class FileCheck { ok, unreadable, notRegular, tooLarge };

// Checks `file` and, when `bytes` is given, reads all of it into `bytes`
// (never more than `maxBytes`, whatever the file grows to meanwhile).
// `bytes` is left empty unless the answer is ok.
FileCheck readCheckedFile(const juce::File& file, juce::int64 maxBytes, juce::MemoryBlock* bytes);

// "" when `file` may be read as a package, else a sentence for the user.
juce::String checkReadableFile(const juce::File& file);

// checkReadableFile for a path text from a page: a relative or empty text is
// refused before it could be resolved against the DAW's working folder.
juce::String checkReadablePath(const juce::String& path, juce::File& file);

} // namespace oqhost
