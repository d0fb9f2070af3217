/*
 * Decides what the library list shows and what its rows stand for, in functions that keep no state
 * and work on the vectors passed in. A drag carries only text: audioDragDescription writes the row
 * number into it, and audioDragFile reads it back through audioDragRow, then checks it against the
 * items it is given. A row without an entry yields an empty file or description.
 */
#include "host/editor/library_lists.h"

#include "host/library/audio_rows.h"
#include "host/library/daw_file.h"

#include <limits>

namespace oqhost {

std::vector<LibraryItem> filterPackages(const std::vector<LibraryItem>& items, const juce::String& searchText) {
    const auto query = searchText.trim().toLowerCase();
    if (query.isEmpty()) return items;
    std::vector<LibraryItem> out;
    for (const auto& item : items) {
        // The query is matched as one phrase, so "bass synth" does not find "Synth Bass"; the
        // joined fields let it run from a name into its category.
        const auto text = (item.name + " " + item.category + " " + item.description).toLowerCase();
        if (text.contains(query)) out.push_back(item);
    }
    return out;
}

int listRowCount(size_t entries) {
    // An empty list still counts one row, so row 0 can have no entry behind it.
    if (entries == 0) return 1;
    return entries > static_cast<size_t>(std::numeric_limits<int>::max()) ? std::numeric_limits<int>::max()
                                                                          : static_cast<int>(entries);
}

juce::String emptyPackageListText(bool libraryEmpty) {
    return libraryEmpty ? "Your Library is empty. Sign in to get the plugins you build on Orquilo, or drop a .oq here."
                        : "Nothing in your Library matches that.";
}

juce::String emptyAudioListText(const juce::String& searchText, bool signedIn) {
    if (searchText.isNotEmpty()) return "No audio matches that.";
    return signedIn ? "No audio yet. Songs, stems and sounds you make on Orquilo show up here."
                    : "Sign in to see the audio you've made on Orquilo.";
}

std::optional<int> searchReturnRow(bool audioMode, size_t audioRows, size_t shownPackages) {
    // That single row of an empty list is no entry, so it is not returned.
    if ((audioMode ? audioRows : shownPackages) == 0) return std::nullopt;
    return 0;
}

juce::File packageRowFile(int row, const std::vector<LibraryItem>& shown) {
    if (row < 0 || static_cast<size_t>(row) >= shown.size()) return {};
    return shown[static_cast<size_t>(row)].file;
}

juce::String audioDragDescription(int row, const std::vector<AudioItem>& items) {
    if (row < 0 || static_cast<size_t>(row) >= items.size() || !isLocal(items[static_cast<size_t>(row)])) return {};
    return kAudioDragPrefix + juce::String(row);
}

std::optional<int> audioDragRow(const juce::String& description) {
    if (!description.startsWith(kAudioDragPrefix)) return std::nullopt;
    const auto digits = description.fromFirstOccurrenceOf(":", false, false).initialSectionContainingOnly("0123456789");
    // More digits than any list has rows: a row past the end.
    if (digits.length() > 9) return std::numeric_limits<int>::max();
    // At most nine digits get here, and 999999999 fits an int.
    return digits.getIntValue();
}

juce::File audioDragFile(const juce::String& description, const std::vector<AudioItem>& items) {
    const auto row = audioDragRow(description);
    if (!row || *row < 0 || static_cast<size_t>(*row) >= items.size()) return {};
    const auto& item = items[static_cast<size_t>(*row)];
    // Asked again, since these items need not be the ones the description was made from.
    return isLocal(item) ? dawFileFor(item.localFile) : juce::File();
}

} // namespace oqhost
