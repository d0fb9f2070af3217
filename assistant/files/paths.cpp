/*
 * Locates the per-user folders and decides which files belong to the assistant or were chosen by
 * the user. Comparisons run on paths with their links resolved, and a path that cannot be resolved
 * gets the answer no. The override and the allow-list live in function-local statics, which
 * callers touch only while holding lock(); resolving reads the disk and is done before the lock is
 * taken.
 */
#include "paths.h"

#include "file_names.h"
#include "link_resolution.h"
#include "prepared_files.h"
#include "settings.h"

#include <cstdlib>

namespace oq::paths {

namespace {

juce::CriticalSection& lock() {
    static juce::CriticalSection instance;
    return instance;
}

juce::File& dragOutOverride() {
    static juce::File instance;
    return instance;
}

juce::StringArray& userFiles() {
    static juce::StringArray instance;
    return instance;
}

juce::File home() {
    return juce::File::getSpecialLocation(juce::File::userHomeDirectory);
}

// An XDG base folder: the variable when it holds an absolute path (the rules
// ignore a relative one), else the home folder's default.
juce::File xdgFolder(const char* variable, const char* homeDefault) {
    const char* value = std::getenv(variable);
    if (value != nullptr && value[0] == '/') return juce::File(juce::String::fromUTF8(value));
    return home().getChildFile(homeDefault);
}

juce::File created(const juce::File& folder) {
    if (!folder.isDirectory()) folder.createDirectory();
    return folder;
}

std::optional<std::string> resolved(const juce::File& f) {
    return resolveLinks(f.getFullPathName().toStdString());
}

bool sameOrBelow(const std::string& path, const std::string& folder) {
    return path == folder || isStrictlyBelow(path, folder);
}

} // namespace

juce::File appData() {
    return created(xdgFolder("XDG_DATA_HOME", ".local/share").getChildFile("Orquilo"));
}

juce::File cache() {
    return created(xdgFolder("XDG_CACHE_HOME", ".cache").getChildFile("Orquilo"));
}

juce::File logs() {
    return created(appData().getChildFile("logs"));
}

juce::File sessions() {
    return appData().getChildFile("sessions");
}

juce::File session(const juce::String& id) {
    // JUCE's legal-name rule keeps ".", ".." and a leading "~" (which
    // getChildFile takes as a home folder): the safe-name rule comes after it.
    const auto legal = juce::File::createLegalFileName(id.isEmpty() ? juce::String("unsaved") : id);
    // The id ends up as one child name, so a session's folder stays directly below sessions().
    const auto name = safeChildName(legal.toStdString(), "unsaved");
    return created(sessions().getChildFile(juce::String::fromUTF8(name.c_str())));
}

juce::File dragOutFor(const juce::String& setting) {
    {
        // The block ends the hold before the setting is examined, as the safety test below
        // resolves several paths on disk.
        const juce::ScopedLock hold(lock());
        if (dragOutOverride().getFullPathName().isNotEmpty()) return created(dragOutOverride());
    }
    juce::File chosen;
    // Other forms, such as "Loops" or "~name/Loops", leave `chosen` empty and lead to the Music
    // folder.
    if (setting.startsWithChar('/'))
        chosen = juce::File(setting);
    else if (setting == "~" || setting.startsWith("~/"))
        chosen = juce::File(home().getFullPathName() + setting.substring(1));
    // For "~/Loops" substring(1) keeps the slash, giving the home path plus "/Loops". A folder
    // that fails the test is passed over silently in favour of the default.
    if (chosen.getFullPathName().isNotEmpty() && isSafeDragOutFolder(chosen)) return created(chosen);
    return created(juce::File::getSpecialLocation(juce::File::userMusicDirectory).getChildFile("Orquilo"));
}

juce::File dragOut() {
    return dragOutFor(Settings::get().getString("dragOutFolder", {}));
}

bool isSafeDragOutFolder(const juce::File& folder) {
    const auto target = resolved(folder);
    const auto homeFolder = resolved(home());
    const auto data = resolved(appData());
    const auto cached = resolved(cache());
    if (!target || !homeFolder || !data || !cached) return false;
    if (*target == "/" || *target == *homeFolder) return false;
    const juce::File resolvedFolder(juce::String::fromUTF8(target->c_str()));
    // JUCE answers a root folder as its own parent.
    if (resolvedFolder.getParentDirectory() == resolvedFolder) return false;
    // The direction matters: the data folder must not be, or lie in, the chosen one. With data in
    // "/home/u/.local/share/Orquilo", choosing "/home/u/.local" is refused.
    return !sameOrBelow(*data, *target) && !sameOrBelow(*cached, *target);
}

void setDragOutOverride(const juce::File& folder) {
    const juce::ScopedLock hold(lock());
    dragOutOverride() = folder;
}

bool isOwned(const juce::File& file) {
    return isOwned(file, PreparedFiles::get());
}

// Two rules in turn: location alone is enough below the sessions and cache folders, while below
// the drag-out folder the index must also know the file. The drag-out folder is looked up anew on
// each call, so a changed setting takes effect at once.
bool isOwned(const juce::File& file, const PreparedFiles& prepared) {
    const auto target = resolved(file);
    if (!target) return false;
    for (const auto& root : {sessions(), cache()})
        if (const auto r = resolved(root); r && isStrictlyBelow(*target, *r)) return true;
    const auto drag = resolved(dragOut());
    if (!drag || !isStrictlyBelow(*target, *drag)) return false;
    // assetFor compares the path's text exactly, so both spellings are tried: the path as given
    // and the one with its links resolved. An entry recorded through a linked folder's name is
    // found only by the first.
    return prepared.assetFor(file).isNotEmpty() ||
           prepared.assetFor(juce::File(juce::String::fromUTF8(target->c_str()))).isNotEmpty();
}

void allowUserFile(const juce::File& file) {
    // The list holds the file the user chose, not the way it was named: a
    // link picked today and pointed elsewhere tomorrow gives no access to its
    // new target.
    const auto target = resolved(file);
    if (!target) return;
    const juce::ScopedLock hold(lock());
    // Compared with case, as is the lookup in isUserFile; choosing the same file again adds
    // nothing.
    userFiles().addIfNotAlreadyThere(juce::String::fromUTF8(target->c_str()));
}

bool isUserFile(const juce::File& file) {
    const auto target = resolved(file);
    if (!target) return false;
    // Taken only after resolving, so a slow disk does not hold up other threads that need the
    // list.
    const juce::ScopedLock hold(lock());
    return userFiles().contains(juce::String::fromUTF8(target->c_str()));
}

} // namespace oq::paths
