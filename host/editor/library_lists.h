// The rules of the library panel's list in its two modes: which installed
// packages match the search, what an empty list says, how many rows the list
// has, which row Return acts on, and the drag of a saved audio row out to the
// DAW (its description, and the file that description hands over).
//
// Pure functions over the panel's rows; the file system is only asked
// whether a row's file exists, and the drag's file may be converted once
// (dawFileFor). Message thread in the editor; any thread in tests.
#pragma once

#include "host/library/audio_item.h"
#include "host/library/library.h"

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

namespace oqhost {

inline constexpr const char* kAudioDragPrefix = "oq-audio:";

// The packages whose name, category and description (joined by spaces) hold
// the search text, trimmed and letter case ignored; every package when the
// trimmed text is empty. The order is kept.
std::vector<LibraryItem> filterPackages(const std::vector<LibraryItem>& items, const juce::String& searchText);

// An empty list shows one message row.
int listRowCount(size_t entries);

// The message row of an empty package list: by whether any package is
// installed at all.
juce::String emptyPackageListText(bool libraryEmpty);
// The message row of an empty audio list: by whether the search field holds
// any text as typed (even only spaces), then by the sign-in.
juce::String emptyAudioListText(const juce::String& searchText, bool signedIn);

// The row Return in the search field acts on: the first audio row in audio
// mode, the first matching package in package mode; nothing when that list
// is empty.
std::optional<int> searchReturnRow(bool audioMode, size_t audioRows, size_t shownPackages);

// The package file a click or Return on `row` loads in package mode; an
// empty File for a row outside `shown` (such as the message row of an empty
// list), which does nothing.
juce::File packageRowFile(int row, const std::vector<LibraryItem>& shown);

// "oq-audio:" + row when the row is inside `items` and its file is local;
// otherwise "" (the list starts no drag).
juce::String audioDragDescription(int row, const std::vector<AudioItem>& items);

// The row a drag description names: the leading digits after the first ":"
// of a description beginning with "oq-audio:" (0 when there are none);
// nothing for any other description.
std::optional<int> audioDragRow(const juce::String& description);

// The file the DAW receives for a drag description: the DAW file
// (dawFileFor) of the named row when that row is still inside `items` and
// local; an empty File when nothing is to be dropped.
juce::File audioDragFile(const juce::String& description, const std::vector<AudioItem>& items);

} // namespace oqhost
