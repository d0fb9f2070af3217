// The local full-text index of the user's account audio library: the SQLite
// database "library.db" in the library folder, shared by every Orquilo
// instrument and effect connection (write-ahead log, 5 s busy time-out).
//
// Each "audio_fts" row carries the rowid of its "audio" row, so a refresh
// replaces and prunes full-text rows by key instead of scanning for an id.
// Files written before that rule are re-keyed once when opened (marked with
// PRAGMA user_version).
//
// Every write runs in one BEGIN IMMEDIATE transaction with each statement's
// result checked: a failure rolls back and leaves the index as it was.
//
// Threads: any. One mutex serialises the connection; a query holds it while
// it steps through its rows. `get()` is the process's index, created on first
// use; tests build their own on a file of their choosing.
#pragma once

#include "host/library/audio_item.h"

#include <juce_core/juce_core.h>

#include <mutex>
#include <vector>

struct sqlite3;

namespace oqhost {

class AudioIndex {
  public:
    struct Options {
        int busyTimeoutMs = 5000;
    };

    // The thirteen columns of "audio" in table order, as `query` reads them.
    static constexpr const char* kColumns =
        "a.id, a.title, a.prompt, a.kind, a.source, a.bpm, a.musical_key, a.duration_ms, a.tags, a.blob_hash, "
        "a.mime, a.created, a.local_file";
    // The format of the file this code writes (PRAGMA user_version).
    static constexpr int kSchemaVersion = 1;

    // Opens (creating when missing) the database and its folder. A file that
    // cannot be opened or set up leaves the index without a connection.
    explicit AudioIndex(const juce::File& databaseFile);
    AudioIndex(const juce::File& databaseFile, Options options);
    ~AudioIndex();
    AudioIndex(const AudioIndex&) = delete;
    // The process's index: "library.db" in the library folder, resolved and
    // opened on first use.
    static AudioIndex& get();
    AudioIndex& operator=(const AudioIndex&) = delete;

    bool isOpen() const { return db_ != nullptr; }

    // One SELECT of kColumns whose last placeholder is the row limit; `params`
    // are bound as texts before it. Nothing when closed or the SQL is refused.
    std::vector<AudioItem> query(const juce::String& sql, const juce::StringArray& params, int limit);
    // Ranked full-text search, or the newest items when `text` holds no word.
    std::vector<AudioItem> search(const juce::String& text, int limit);
    // Records where an item's audio was downloaded; false when nothing was written.
    bool setLocal(const juce::String& id, const juce::File& file);
    int count();

    // Writes one refresh in one transaction: every item is inserted or updated
    // (a recorded local file stays). With `seen` (the ids of a complete
    // listing), rows without a local file whose id is not in it are removed
    // too. False, with the index unchanged, when any statement fails.
    bool applyRefresh(const std::vector<AudioItem>& items, const std::vector<juce::String>* seen);

    // The FTS5 expression of a search text: one quoted prefix phrase per word
    // (words keep A-Z, a-z, 0-9, "#", "'" and "-"); empty when none is left.
    static juce::String searchExpression(const juce::String& text);

  private:
    bool open(const juce::File& databaseFile, const Options& options);
    bool rekeyIfOld();
    bool exec(const char* sql);
    bool writeRefresh(const std::vector<AudioItem>& items, const std::vector<juce::String>* seen);

    sqlite3* db_ = nullptr;
    std::mutex mutex_;
};

} // namespace oqhost
