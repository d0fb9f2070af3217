/*
 * Keeps the audio items in an SQLite file, as rows of audio plus a full-text copy in audio_fts
 * under the same rowid. A refresh writes both tables in one transaction and can then prune items
 * that were not seen; setLocal alone fills local_file. Searches turn the typed text into a
 * full-text expression and read through query. One connection serves all callers, so work on it
 * after opening is done under mutex_. If opening fails, db_ is null and the methods answer with
 * false, zero or an empty list.
 */
#include "host/library/audio_index.h"

#include "host/library/library.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>

namespace oqhost {

namespace {

constexpr const char* kSchema =
    "PRAGMA journal_mode=WAL;"
    "CREATE TABLE IF NOT EXISTS audio (id TEXT PRIMARY KEY, title TEXT, prompt TEXT, kind TEXT, source TEXT,"
    " bpm REAL, musical_key TEXT, duration_ms INTEGER, tags TEXT, blob_hash TEXT, mime TEXT, created TEXT,"
    " local_file TEXT);"
    "CREATE INDEX IF NOT EXISTS audio_created ON audio(created);"
    "CREATE INDEX IF NOT EXISTS audio_blob ON audio(blob_hash);"
    "CREATE VIRTUAL TABLE IF NOT EXISTS audio_fts USING fts5(id UNINDEXED, title, prompt, tags, kind, source);";

// Full-text rows take their audio row's rowid. The rebuild is also how an
// older file, whose rows were keyed by SQLite's own counter, is converted.
constexpr const char* kRekey =
    "DROP TABLE IF EXISTS audio_fts;"
    "CREATE VIRTUAL TABLE audio_fts USING fts5(id UNINDEXED, title, prompt, tags, kind, source);"
    "INSERT INTO audio_fts (rowid, id, title, prompt, tags, kind, source)"
    " SELECT rowid, id, title, prompt, tags, kind, source FROM audio;";

// The conflict branch updates in place, so the rowid that the full-text row depends on stays the
// same; a REPLACE would give the item a new one. local_file is left out of both lists, so a
// refresh keeps the path of a file already downloaded.
constexpr const char* kUpsert =
    "INSERT INTO audio (id, title, prompt, kind, source, bpm, musical_key, duration_ms, tags, blob_hash, mime,"
    " created) VALUES (?,?,?,?,?,?,?,?,?,?,?,?) ON CONFLICT(id) DO UPDATE SET title=excluded.title,"
    " prompt=excluded.prompt, kind=excluded.kind, source=excluded.source, bpm=excluded.bpm,"
    " musical_key=excluded.musical_key, duration_ms=excluded.duration_ms, tags=excluded.tags,"
    " blob_hash=excluded.blob_hash, mime=excluded.mime, created=excluded.created RETURNING rowid";

// Replaces the full-text row on the audio row's key (also a row another
// writer may have left on that key).
constexpr const char* kFtsPut =
    "INSERT OR REPLACE INTO audio_fts (rowid, id, title, prompt, tags, kind, source) VALUES (?,?,?,?,?,?,?)";

// Picks the rows a prune may delete; items with a local file are kept even when unseen. The
// brackets are needed, as AND binds tighter than OR.
constexpr const char* kUnseen = "(local_file IS NULL OR local_file = '') AND id NOT IN (SELECT id FROM temp.seen)";

// A prepared statement, finalised on every path.
class Statement {
  public:
    Statement(sqlite3* db, const char* sql) {
        if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) {
            sqlite3_finalize(stmt_);
            stmt_ = nullptr;
        }
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool ok() const { return stmt_ != nullptr; }
    sqlite3_stmt* get() const { return stmt_; }

    bool text(int index, const juce::String& value) {
        const auto* utf8 = value.toRawUTF8();
        return sqlite3_bind_text(stmt_, index, utf8, static_cast<int>(std::strlen(utf8)), SQLITE_TRANSIENT) ==
               SQLITE_OK;
    }
    bool real(int index, double value) { return sqlite3_bind_double(stmt_, index, value) == SQLITE_OK; }
    bool integer(int index, int64_t value) { return sqlite3_bind_int64(stmt_, index, value) == SQLITE_OK; }

    // Runs a statement that returns no rows; resets it for the next use.
    bool run() {
        const bool done = sqlite3_step(stmt_) == SQLITE_DONE;
        return sqlite3_reset(stmt_) == SQLITE_OK && done;
    }

  private:
    sqlite3_stmt* stmt_ = nullptr;
};

juce::String columnText(sqlite3_stmt* stmt, int column) {
    // The text is fetched before its length, so that the byte count belongs to the UTF-8 form.
    // NULL reads as an empty string.
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
    return p == nullptr ? juce::String() : juce::String::fromUTF8(p, sqlite3_column_bytes(stmt, column));
}

// Reads by position, so each SELECT given to query must list its columns in this order, from id at
// 0 to local_file at 12.
AudioItem itemFromRow(sqlite3_stmt* stmt) {
    AudioItem a;
    a.id = columnText(stmt, 0);
    a.title = columnText(stmt, 1);
    a.prompt = columnText(stmt, 2);
    a.kind = columnText(stmt, 3);
    a.source = columnText(stmt, 4);
    a.bpm = sqlite3_column_double(stmt, 5);
    a.musicalKey = columnText(stmt, 6);
    a.durationMs = sqlite3_column_int(stmt, 7);
    a.tags = columnText(stmt, 8);
    a.blobHash = columnText(stmt, 9);
    a.mime = columnText(stmt, 10);
    a.created = columnText(stmt, 11);
    const auto local = columnText(stmt, 12);
    if (local.startsWith("/") || local.startsWith("~")) a.localFile = juce::File(local);
    return a;
}

// The double quote is left out, so a typed one cannot close the phrase that searchExpression
// builds around the word.
bool wordCharacter(juce::juce_wchar c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '#' || c == '\'' ||
           c == '-';
}

} // namespace

AudioIndex::AudioIndex(const juce::File& databaseFile) : AudioIndex(databaseFile, Options{}) {}

AudioIndex::AudioIndex(const juce::File& databaseFile, Options options) {
    if (!open(databaseFile, options)) {
        sqlite3_close(db_);
        db_ = nullptr;
    }
}

AudioIndex::~AudioIndex() {
    sqlite3_close(db_);
}

AudioIndex& AudioIndex::get() {
    static AudioIndex index(libraryRoot().getChildFile("library.db"));
    return index;
}

bool AudioIndex::open(const juce::File& databaseFile, const Options& options) {
    databaseFile.getParentDirectory().createDirectory();
    if (sqlite3_open_v2(databaseFile.getFullPathName().toRawUTF8(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                        nullptr) != SQLITE_OK)
        return false;
    // Set before the schema runs, so that this and the conversion wait for another connection's
    // lock instead of failing at once.
    sqlite3_busy_timeout(db_, options.busyTimeoutMs);
    return exec(kSchema) && rekeyIfOld();
}

bool AudioIndex::exec(const char* sql) {
    return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// The version is first read outside the transaction, so a current file needs no write lock.
// Rebuild and new version are committed together, so a failure leaves the old version in place. A
// version that cannot be read counts as -1 and ends in failure.
bool AudioIndex::rekeyIfOld() {
    auto version = [this] {
        Statement s(db_, "PRAGMA user_version");
        return s.ok() && sqlite3_step(s.get()) == SQLITE_ROW ? sqlite3_column_int(s.get(), 0) : -1;
    };
    if (version() >= kSchemaVersion) return true;
    if (!exec("BEGIN IMMEDIATE")) return false;
    // Another connection may have converted the file while this one waited.
    const int now = version();
    const bool ok = now >= 0 &&
                    (now >= kSchemaVersion ||
                     (exec(kRekey) && exec(("PRAGMA user_version=" + juce::String(kSchemaVersion)).toRawUTF8()))) &&
                    exec("COMMIT");
    if (!ok && sqlite3_get_autocommit(db_) == 0) exec("ROLLBACK");
    return ok;
}

// The strings in params fill the first placeholders and limit the next, so the SQL must have its
// limit last: with one search expression, that is 1 and limit is 2. The statement is made after
// the lock and so is finalised before the lock is released.
std::vector<AudioItem> AudioIndex::query(const juce::String& sql, const juce::StringArray& params, int limit) {
    std::vector<AudioItem> out;
    if (db_ == nullptr) return out;
    std::lock_guard<std::mutex> lock(mutex_);
    Statement s(db_, sql.toRawUTF8());
    if (!s.ok()) return out;
    int index = 1;
    for (const auto& p : params) s.text(index++, p);
    s.integer(index, limit);
    while (sqlite3_step(s.get()) == SQLITE_ROW) out.push_back(itemFromRow(s.get()));
    return out;
}

// Each word becomes a quoted prefix, and a blank between phrases means that all must match: C#
// min& gives "C#"* "min"*. Words with no usable character drop out, and text without one gives an
// empty expression.
juce::String AudioIndex::searchExpression(const juce::String& text) {
    juce::StringArray phrases;
    juce::StringArray words;
    words.addTokens(text, " \t", "");
    for (const auto& word : words) {
        juce::String kept;
        for (auto p = word.getCharPointer(); !p.isEmpty(); ++p)
            if (wordCharacter(*p)) kept << juce::String::charToString(*p);
        if (kept.isNotEmpty()) phrases.add("\"" + kept + "\"*");
    }
    return phrases.joinIntoString(" ");
}

std::vector<AudioItem> AudioIndex::search(const juce::String& text, int limit) {
    const auto match = searchExpression(text);
    if (match.isEmpty())
        return query(juce::String("SELECT ") + kColumns + " FROM audio a ORDER BY a.created DESC LIMIT ?", {}, limit);
    // The weights follow the columns of audio_fts: id 0, title 10, prompt 2, tags 4, kind 3,
    // source 1. bm25 gives smaller values to better matches, so ascending order puts the best
    // first. The id in the join drops a full-text row whose rowid belongs to another item.
    return query(juce::String("SELECT ") + kColumns +
                     " FROM audio_fts f JOIN audio a ON a.rowid = f.rowid AND a.id = f.id WHERE audio_fts MATCH ?"
                     " ORDER BY bm25(audio_fts, 0.0, 10.0, 2.0, 4.0, 3.0, 1.0), a.created DESC LIMIT ?",
                 juce::StringArray(match), limit);
}

bool AudioIndex::setLocal(const juce::String& id, const juce::File& file) {
    if (db_ == nullptr) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    Statement s(db_, "UPDATE audio SET local_file = ? WHERE id = ?");
    // No changed row means an unknown id, which is false too. An empty File stores an empty path,
    // which kUnseen treats as no local file.
    return s.ok() && s.text(1, file.getFullPathName()) && s.text(2, id) && s.run() && sqlite3_changes(db_) > 0;
}

int AudioIndex::count() {
    if (db_ == nullptr) return 0;
    std::lock_guard<std::mutex> lock(mutex_);
    Statement s(db_, "SELECT COUNT(*) FROM audio");
    return s.ok() && sqlite3_step(s.get()) == SQLITE_ROW ? sqlite3_column_int(s.get(), 0) : 0;
}

// All or nothing. A null seen only adds and updates; an empty one prunes each item without a local
// file. With seen {A, B}, a row C without a file goes and a row D with one stays.
bool AudioIndex::applyRefresh(const std::vector<AudioItem>& items, const std::vector<juce::String>* seen) {
    if (db_ == nullptr) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    // IMMEDIATE takes the write lock now (waiting up to the busy time-out),
    // so no statement half-way through can meet a lock it cannot wait for.
    if (!exec("BEGIN IMMEDIATE")) return false;
    const bool ok = writeRefresh(items, seen) && exec("COMMIT");
    if (!ok && sqlite3_get_autocommit(db_) == 0) exec("ROLLBACK");
    return ok;
}

bool AudioIndex::writeRefresh(const std::vector<AudioItem>& items, const std::vector<juce::String>* seen) {
    if (!items.empty()) {
        Statement upsert(db_, kUpsert);
        Statement fts(db_, kFtsPut);
        if (!upsert.ok() || !fts.ok()) return false;
        for (const auto& a : items) {
            const bool bound = upsert.text(1, a.id) && upsert.text(2, a.title) && upsert.text(3, a.prompt) &&
                               upsert.text(4, a.kind) && upsert.text(5, a.source) && upsert.real(6, a.bpm) &&
                               upsert.text(7, a.musicalKey) && upsert.integer(8, a.durationMs) &&
                               upsert.text(9, a.tags) && upsert.text(10, a.blobHash) && upsert.text(11, a.mime) &&
                               upsert.text(12, a.created);
            if (!bound || sqlite3_step(upsert.get()) != SQLITE_ROW) return false;
            const auto rowid = sqlite3_column_int64(upsert.get(), 0);
            // RETURNING hands its rows out before the change is complete:
            // the statement must run to its end.
            if (sqlite3_step(upsert.get()) != SQLITE_DONE || sqlite3_reset(upsert.get()) != SQLITE_OK) return false;
            if (!(fts.integer(1, rowid) && fts.text(2, a.id) && fts.text(3, a.title) && fts.text(4, a.prompt) &&
                  fts.text(5, a.tags) && fts.text(6, a.kind) && fts.text(7, a.source) && fts.run()))
                return false;
        }
    }
    if (seen == nullptr) return true;

    // A temporary table takes a long list of ids, where the placeholders of one statement are
    // limited. It belongs to this connection and is emptied before and after use.
    if (!exec("CREATE TEMP TABLE IF NOT EXISTS seen (id TEXT PRIMARY KEY); DELETE FROM temp.seen;")) return false;
    {
        Statement add(db_, "INSERT OR IGNORE INTO temp.seen (id) VALUES (?)");
        if (!add.ok()) return false;
        for (const auto& id : *seen)
            if (!add.text(1, id) || !add.run()) return false;
    }
    // Full-text rows go first, because their rowids are looked up in audio; once those rows are
    // deleted, nothing would tell which to remove.
    const auto prune = juce::String("DELETE FROM audio_fts WHERE rowid IN (SELECT rowid FROM audio WHERE ") + kUnseen +
                       "); DELETE FROM audio WHERE " + kUnseen + "; DELETE FROM temp.seen;";
    return exec(prune.toRawUTF8());
}

} // namespace oqhost
