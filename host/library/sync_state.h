// The sync state file ".orquilo-sync.json" in "Plugins": which file holds
// which synced package. One JSON object; each member is a plugin id whose
// value is {"file", "blob", "version", "name", "sha256"}, "sha256" being the
// content hash of the file as the sync wrote it (entries of older versions
// have none). Members keep their order across rewrites (an update stays in
// place, a new entry goes last).
//
// The file is the sync's own, but it lives in a folder the user can edit: an
// entry's file name is used only when it is a plain name inside "Plugins".
//
// Threads: the sync thread, under the sync lock.
#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace oqhost {

inline constexpr const char* kSyncStateName = ".orquilo-sync.json";

class SyncState {
  public:
    // Reads the folder's state file; a missing or unreadable file, or one
    // that is not a JSON object, reads as no entries.
    static SyncState read(const juce::File& pluginsFolder);

    juce::StringArray ids() const;
    // The entry of `pluginId`: an object, or any other value the file held; void when none.
    juce::var entry(const juce::String& pluginId) const;
    // The file the entry names: its "file" when that is a plain file name
    // (not empty, no "/", "\" or ":", not beginning with ".", at most 255 bytes).
    std::optional<juce::File> fileFor(const juce::String& pluginId) const;
    // True when an entry other than `except`'s names the file `name`.
    bool namedByOther(const juce::String& name, const juce::String& except) const;

    // The content hash the entry of `pluginId` records; empty when none.
    juce::String writtenHash(const juce::String& pluginId) const;

    void set(const juce::String& pluginId, const juce::String& file, const juce::String& blob,
             const juce::String& version, const juce::String& name, const juce::String& sha256);
    void remove(const juce::String& pluginId);

    // Replaces the file whole (multi-line JSON, CR LF line ends) through a
    // temporary file; false when it could not be written.
    bool write() const;

  private:
    explicit SyncState(const juce::File& pluginsFolder);

    juce::File folder_;
    juce::DynamicObject::Ptr entries_;
};

} // namespace oqhost
