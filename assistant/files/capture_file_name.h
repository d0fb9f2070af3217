// Where a new capture is written: "<name> <YYYYMMDD-HHMMSS>.wav" in the
// session's captures folder. The name comes from the page, so it is reduced
// to one path component first (JUCE's legal-name rule, then ours: no
// separators, control characters or leading "~", and short enough that the
// whole name, a " (n)" and the trimming sibling's ".trim" still fit Linux's
// 255 bytes). A name of nothing but dots, or none, gives "capture".
//
// The capture writer replaces an existing file of the name it is given, and
// every earlier capture's file belongs to the page: a name already taken in
// the folder (two captures started within one second) gets " (2)", " (3)"...
//
// Any thread; reads the folder's listing.
#pragma once

#include "file_names.h"

#include <juce_core/juce_core.h>

#include <cstddef>

namespace oq {

// The longest stem kept of a capture's name: room is left for the stamp
// " 20240501-093000" (16 bytes), ".wav" and what file_names.h reserves.
inline constexpr std::size_t kCaptureStemBytes = 216;

// The file for a capture named `name` (as the page gave it; may be empty)
// started at `when` (local time), in `folder`, not yet taken.
juce::File captureFile(const juce::File& folder, const juce::String& name, juce::Time when);

} // namespace oq
