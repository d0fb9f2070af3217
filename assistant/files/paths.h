// The assistant's per-user folders and the rule that decides which files a
// page may name. Linux locations: data in $XDG_DATA_HOME/Orquilo (default
// ~/.local/share/Orquilo), cache in $XDG_CACHE_HOME/Orquilo (default
// ~/.cache/Orquilo), drag-out files by default in "Orquilo" in the user's
// Music folder. Every getter creates its folder when it is missing (a
// folder that cannot be created is still returned; its users report their
// own failures).
//
// Threads: any. The drag-out override and the user-file allow-list are
// process-wide, guarded by one lock held only for in-memory work (and for
// creating the override's folder).
#pragma once

#include <juce_core/juce_core.h>

namespace oq {
class PreparedFiles;
}

namespace oq::paths {

juce::File appData();
juce::File cache();
juce::File logs();
// appData() + "sessions" (not created here).
juce::File sessions();
// The folder of one session: sessions() + the id made a safe, legal name
// ("unsaved" when the id is empty or leaves nothing usable).
juce::File session(const juce::String& id);

// The override, else the setting "dragOutFolder" when it is absolute ("/..."
// or "~/...") and safe, else the Music folder + "Orquilo".
juce::File dragOut();
// The same with the setting's value given.
juce::File dragOutFor(const juce::String& setting);

// False for "/", the home folder, a file-system root, and a folder that is
// (or holds) the data or cache folder; links are resolved first.
bool isSafeDragOutFolder(const juce::File& folder);
void setDragOutOverride(const juce::File& folder);

// With every link resolved (at most 8 hops per link, else refused): the
// file lies strictly below the sessions or the cache folder, or strictly
// below the drag-out folder and the prepared-files index records it. The
// drag-out folder is the user's choice (by default the package library's
// folder), so only the files the assistant wrote there are its own.
bool isOwned(const juce::File& file);
bool isOwned(const juce::File& file, const PreparedFiles& prepared);

// The user-file allow-list: the files the user picked, dropped or imported,
// each kept as its full path with every link resolved (a path whose links
// cannot be resolved is not added). isUserFile resolves the path it is given
// the same way and looks for that: any path that leads to an allowed file
// now is accepted, and a link that has since been pointed elsewhere is not.
void allowUserFile(const juce::File& file);
bool isUserFile(const juce::File& file);

} // namespace oq::paths
