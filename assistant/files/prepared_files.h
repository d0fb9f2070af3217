// The prepared-files index ("prepared.json" in the data folder): which
// drag-out file was written from which account asset. Shared by every
// plug-in instance in the process; the drag-out folder's files are the
// assistant's own only when this index records them.
//
// Threads: any. Lookups take the index lock; add() is serialised with the
// other adds (a write lock taken before the snapshot), so the file always
// holds every entry added before the last write finished.
#pragma once

#include <juce_core/juce_core.h>

#include <map>
#include <string>

namespace oq {

class PreparedFiles {
  public:
    // Loads `file` (an empty index when it is missing or not a JSON object;
    // values that are not text are taken as their text).
    explicit PreparedFiles(juce::File file);

    // The process's instance: the data folder's "prepared.json".
    static PreparedFiles& get();

    // The asset id recorded for exactly this full path; "" when none.
    juce::String assetFor(const juce::File& file) const;

    // Records the file (replacing an earlier id for the same path) and
    // rewrites the index with the entries whose files still exist.
    void add(const juce::File& file, const juce::String& assetId);

  private:
    const juce::File file_;
    mutable juce::CriticalSection lock_;          // guards entries_
    juce::CriticalSection writeLock_;             // serialises snapshot and write
    std::map<std::string, juce::String> entries_; // ordered by the paths' UTF-8 bytes
};

} // namespace oq
