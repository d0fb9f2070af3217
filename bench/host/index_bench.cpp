// Refresh and search times of the audio index for 5,000 items from a fixed
// seed: the refresh into an empty index and again into the full one, then
// 200 two-word searches (limit 300), through oqhost::AudioIndex. In the same
// run the same statements go through the sqlite3 shell from a generated
// script on a copy of the data, and the full-index refresh also runs with the
// full-text delete by id (a scan of the whole table per item) as baseline.
//
// Targets: refresh at most 1.25x the shell, search at most 1.5x, the
// full-index refresh at least 20x faster than the baseline.
//
//   oq_index_bench [items]   (default 5000)
#include "host/library/audio_index.h"

#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <random>
#include <string>
#include <vector>

namespace {

using oqhost::AudioIndex;
using oqhost::AudioItem;
using Clock = std::chrono::steady_clock;

// Fractional milliseconds since start. The steady clock never steps backwards, so a change of the
// system time during a run can't distort or negate a figure.
double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Made-up words from syllables: a vocabulary with shared prefixes, as song
// titles and prompts have.
std::vector<std::string> vocabulary(std::mt19937& rng, int size) {
    static const char* syllables[] = {"ka", "lo", "mi",  "ra",  "ve",  "to",  "su",  "ne",  "di",  "pa",  "ro",
                                      "li", "ba", "for", "tan", "gel", "mar", "sin", "dub", "wav", "bel", "cor"};
    // Both distribution bounds are inclusive, hence the - 1: an index equal to the array's size
    // would read past its end.
    std::uniform_int_distribution<int> pick(0, static_cast<int>(std::size(syllables)) - 1);
    std::uniform_int_distribution<int> length(2, 4);
    std::vector<std::string> words;
    // Repeated words are kept, so the result has exactly size entries but perhaps fewer distinct
    // words. A word holds two to four syllables of two or three letters, so it is 4 to 12 letters
    // long; makeData relies on the lower bound when it cuts search words to four letters.
    while (static_cast<int>(words.size()) < size) {
        std::string w;
        // The length is drawn once, in the loop's initialiser, and then counted down.
        for (int i = length(rng); i > 0; --i) w += syllables[pick(rng)];
        words.push_back(w);
    }
    return words;
}

// The input shared by every contender. seen lists the id of each item, in the same order, so the
// prune step runs in full but finds no row to delete, and the row count after a refresh must equal
// the item count.
struct Data {
    std::vector<AudioItem> items;
    std::vector<juce::String> seen;
    std::vector<juce::String> searches;
};

// All draws come from one generator in a fixed order, so adding, removing or moving a draw changes
// everything generated after it, searches included. The standard leaves the distributions'
// algorithms open, so figures from different standard libraries may rest on different data.
Data makeData(int count) {
    std::mt19937 rng(20261216);
    const auto words = vocabulary(rng, 600);
    // Common words come up far more often than rare ones.
    std::vector<double> weights;
    // Weight 1/(i+1): the first word is drawn twice as often as the second and 600 times as often
    // as the last. Titles, prompts, tags and searches share these weights, so searches tend to hit
    // words that many rows contain.
    for (size_t i = 0; i < words.size(); ++i) weights.push_back(1.0 / static_cast<double>(i + 1));
    std::discrete_distribution<int> word(weights.begin(), weights.end());
    const auto phrase = [&](int n) {
        juce::String s;
        for (int i = 0; i < n; ++i) s << (i ? " " : "") << juce::String(words[static_cast<size_t>(word(rng))]);
        return s;
    };
    static const char* kinds[] = {"Song", "Stem", "Speech", "SFX", "Upload", "MIDI"};
    std::uniform_int_distribution<int> small(0, 5);
    Data d;
    for (int n = 0; n < count; ++n) {
        AudioItem a;
        a.id = "aud-" + juce::String(n).paddedLeft('0', 6);
        // small gives 0 to 5, so % 3 gives 0 to 2 evenly and a title has 2 to 4 words. The prompt
        // below has 12 to 32 words in steps of four.
        a.title = phrase(2 + small(rng) % 3);
        a.prompt = phrase(12 + small(rng) * 4);
        a.kind = kinds[small(rng)];
        a.source = "generate model-" + juce::String(small(rng));
        a.tags = phrase(3);
        a.bpm = 80 + small(rng) * 10;
        a.musicalKey = "C minor";
        a.durationMs = 30000 + small(rng) * 10000;
        // The id at the end keeps the hashes distinct even when two 32-bit draws are equal.
        a.blobHash = "sha256:" + juce::String::toHexString(static_cast<int>(rng())) + a.id;
        a.mime = "audio/mpeg";
        // The item number becomes the fraction of the second: item 42 gets .000042Z. Zero padding
        // makes text order equal item order up to 999,999, so sorting on created is well defined
        // when two search results rank the same.
        a.created = "2026-01-01T00:00:00." + juce::String(n).paddedLeft('0', 6) + "Z";
        d.seen.push_back(a.id);
        d.items.push_back(a);
    }
    for (int i = 0; i < 200; ++i) {
        // Only the first word is cut, for instance kalomi to kalo, so a search pairs the start of
        // a word with a whole one. Both may come from the same word.
        const auto& w1 = words[static_cast<size_t>(word(rng))];
        const auto& w2 = words[static_cast<size_t>(word(rng))];
        d.searches.push_back(juce::String(w1.substr(0, 4)) + " " + juce::String(w2));
    }
    return d;
}

// Makes an SQL string literal. Doubling each single quote keeps it inside the literal: it's
// becomes 'it''s'.
std::string quoted(const juce::String& text) {
    return "'" + text.replace("'", "''").toStdString() + "'";
}

// The statements of one refresh as the shell runs them: each item's upsert
// and full-text row on the audio row's key, then the prune.
std::string refreshScript(const Data& d) {
    // .bail on makes the shell stop at the first error with a non-zero exit code, which runShell
    // turns into -1. The single transaction means one commit for the whole refresh, not one per
    // statement.
    std::string s = ".bail on\n.output /dev/null\nPRAGMA busy_timeout=5000;\nBEGIN IMMEDIATE;\n";
    for (const auto& a : d.items) {
        s += "INSERT INTO audio (id, title, prompt, kind, source, bpm, musical_key, duration_ms, tags, blob_hash, mime,"
             " created) VALUES (" +
             quoted(a.id) + "," + quoted(a.title) + "," + quoted(a.prompt) + "," + quoted(a.kind) + "," +
             quoted(a.source) + "," + std::to_string(a.bpm) + "," + quoted(a.musicalKey) + "," +
             std::to_string(a.durationMs) + "," + quoted(a.tags) + "," + quoted(a.blobHash) + "," + quoted(a.mime) +
             "," + quoted(a.created) +
             ") ON CONFLICT(id) DO UPDATE SET title=excluded.title, prompt=excluded.prompt, kind=excluded.kind,"
             " source=excluded.source, bpm=excluded.bpm, musical_key=excluded.musical_key,"
             " duration_ms=excluded.duration_ms, tags=excluded.tags, blob_hash=excluded.blob_hash,"
             " mime=excluded.mime, created=excluded.created;\n";
        // The upsert has to come first, because the subquery reads the key of the row it wrote. An
        // update keeps that rowid, so a second run replaces the item's full-text row where a plain
        // insert with a new key would add a duplicate.
        s += "INSERT OR REPLACE INTO audio_fts (rowid, id, title, prompt, tags, kind, source) VALUES ((SELECT rowid"
             " FROM audio WHERE id = " +
             quoted(a.id) + ")," + quoted(a.id) + "," + quoted(a.title) + "," + quoted(a.prompt) + "," +
             quoted(a.tags) + "," + quoted(a.kind) + "," + quoted(a.source) + ");\n";
    }
    s += "CREATE TEMP TABLE IF NOT EXISTS seen (id TEXT PRIMARY KEY); DELETE FROM temp.seen;\n";
    for (const auto& id : d.seen) s += "INSERT OR IGNORE INTO temp.seen (id) VALUES (" + quoted(id) + ");\n";
    // Rows with a local_file survive the prune even when their id wasn't seen. Both deletes share
    // this condition, and the full-text one must run first: it finds its rowids through audio rows
    // that the second delete removes.
    const std::string unseen = "(local_file IS NULL OR local_file = '') AND id NOT IN (SELECT id FROM temp.seen)";
    s += "DELETE FROM audio_fts WHERE rowid IN (SELECT rowid FROM audio WHERE " + unseen + ");\n";
    s += "DELETE FROM audio WHERE " + unseen + ";\nDELETE FROM temp.seen;\nCOMMIT;\n";
    return s;
}

std::string searchScript(const Data& d) {
    std::string s = ".output /dev/null\n";
    // The column list and match expression come from AudioIndex itself, which keeps the shell's
    // query in step with it. bm25 takes one weight per full-text column and returns smaller values
    // for better matches, so ascending order puts the best first; equal ranks go newest first.
    for (const auto& text : d.searches)
        s += "SELECT " + std::string(AudioIndex::kColumns) +
             " FROM audio_fts f JOIN audio a ON a.rowid = f.rowid AND a.id = f.id WHERE audio_fts MATCH " +
             quoted(AudioIndex::searchExpression(text)) +
             " ORDER BY bm25(audio_fts, 0.0, 10.0, 2.0, 4.0, 3.0, 1.0), a.created DESC LIMIT 300;\n";
    return s;
}

// Runs `sqlite3 database < script`; milliseconds, or -1 when it failed.
double runShell(const juce::File& database, const juce::File& script) {
    // The clock starts before the fork, so the shell's figure includes starting the process,
    // opening the database, parsing the script and exiting.
    const auto start = Clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The script becomes standard input, which survives the exec. The child leaves through
        // _exit, so it neither flushes stdio buffers copied from the parent nor runs its exit
        // handlers. 127 means sqlite3 could not be started, for example because it isn't on the
        // PATH.
        const int in = ::open(script.getFullPathName().toRawUTF8(), O_RDONLY);
        if (in < 0 || ::dup2(in, 0) < 0) ::_exit(126);
        ::execlp("sqlite3", "sqlite3", database.getFullPathName().toRawUTF8(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    // A child killed by a signal has no exit code, so WIFEXITED is tested before WEXITSTATUS is
    // read.
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return msSince(start);
}

// First column of the first row, or -1 on any failure. The caller compares it with a count of at
// least 1, so a failed read shows up as a mismatch.
int64_t scalar(const juce::File& database, const char* sql) {
    sqlite3* db = nullptr;
    sqlite3_stmt* s = nullptr;
    int64_t v = -1;
    if (sqlite3_open(database.getFullPathName().toRawUTF8(), &db) == SQLITE_OK &&
        sqlite3_prepare_v2(db, sql, -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
        v = sqlite3_column_int64(s, 0);
    // The statement goes first, since sqlite3_close refuses a connection with open statements.
    // Both calls accept null, which covers a failed open or prepare.
    sqlite3_finalize(s);
    sqlite3_close(db);
    return v;
}

// The refresh as it was: full-text rows found by their id column, which the
// table does not index, so each delete reads every row.
double baselineRefresh(const juce::File& database, const Data& d) {
    sqlite3* db = nullptr;
    if (sqlite3_open(database.getFullPathName().toRawUTF8(), &db) != SQLITE_OK) return -1;
    sqlite3_busy_timeout(db, 5000);
    // Opening the database is left out of the time; preparing the statements and committing are
    // included.
    const auto start = Clock::now();
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* upsert = nullptr;
    sqlite3_stmt* del = nullptr;
    sqlite3_stmt* ins = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO audio (id, title, prompt, kind, source, bpm, musical_key, duration_ms, tags,"
                       " blob_hash, mime, created) VALUES (?,?,?,?,?,?,?,?,?,?,?,?) ON CONFLICT(id) DO UPDATE SET"
                       " title=excluded.title, prompt=excluded.prompt, kind=excluded.kind, source=excluded.source,"
                       " bpm=excluded.bpm, musical_key=excluded.musical_key, duration_ms=excluded.duration_ms,"
                       " tags=excluded.tags, blob_hash=excluded.blob_hash, mime=excluded.mime,"
                       " created=excluded.created",
                       -1, &upsert, nullptr);
    // Each delete scans the whole table. With 5000 items a refresh of the full table visits about
    // 25 million rows, and the first fill about half that, as the table grows from nothing.
    sqlite3_prepare_v2(db, "DELETE FROM audio_fts WHERE id = ?", -1, &del, nullptr);
    sqlite3_prepare_v2(db, "INSERT INTO audio_fts (id, title, prompt, tags, kind, source) VALUES (?,?,?,?,?,?)", -1,
                       &ins, nullptr);
    const auto text = [](sqlite3_stmt* s, int i, const juce::String& v) {
        // SQLITE_TRANSIENT makes SQLite copy the text during the call, so the string's buffer need
        // not outlive it.
        sqlite3_bind_text(s, i, v.toRawUTF8(), -1, SQLITE_TRANSIENT);
    };
    for (const auto& a : d.items) {
        text(upsert, 1, a.id);
        text(upsert, 2, a.title);
        text(upsert, 3, a.prompt);
        text(upsert, 4, a.kind);
        text(upsert, 5, a.source);
        sqlite3_bind_double(upsert, 6, a.bpm);
        text(upsert, 7, a.musicalKey);
        sqlite3_bind_int(upsert, 8, a.durationMs);
        text(upsert, 9, a.tags);
        text(upsert, 10, a.blobHash);
        text(upsert, 11, a.mime);
        text(upsert, 12, a.created);
        sqlite3_step(upsert);
        // A stepped statement must be reset before it can be bound again. Reset keeps the old
        // bindings, but every parameter is bound anew for each item.
        sqlite3_reset(upsert);
        // Delete before insert: the other way round, the delete would also remove the row just
        // added, as both carry the same id.
        text(del, 1, a.id);
        sqlite3_step(del);
        sqlite3_reset(del);
        text(ins, 1, a.id);
        text(ins, 2, a.title);
        text(ins, 3, a.prompt);
        text(ins, 4, a.tags);
        text(ins, 5, a.kind);
        text(ins, 6, a.source);
        sqlite3_step(ins);
        sqlite3_reset(ins);
    }
    sqlite3_finalize(upsert);
    sqlite3_finalize(del);
    sqlite3_finalize(ins);
    const bool ok = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    const double ms = msSince(start);
    sqlite3_close(db);
    return ok ? ms : -1;
}

// Takes a copy, so the caller's order is kept. The list must not be empty. With three rounds it
// picks index 1: 12, 10, 30 gives 12, so one slow round doesn't move the result.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct Times {
    double empty = 0;
    double full = 0;
    double search = 0;
};

} // namespace

int main(int argc, char** argv) {
    // atoi returns 0 for text that isn't a number, which the lower bound turns into one item.
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5000;
    const auto data = makeData(count);
    juce::TemporaryFile folderName;
    const auto folder = folderName.getFile();
    folder.createDirectory();
    const auto refreshSql = folder.getChildFile("refresh.sql");
    const auto searchSql = folder.getChildFile("search.sql");
    refreshSql.replaceWithText(refreshScript(data));
    searchSql.replaceWithText(searchScript(data));

    constexpr int kRounds = 3;
    std::vector<double> oursEmpty, oursFull, oursSearch, shellEmpty, shellFull, shellSearch;
    size_t rowsFound = 0;
    bool failed = false;
    for (int round = 0; round < kRounds && !failed; ++round) {
        // New files each round, so the first refresh always meets an empty index. The script
        // creates only its temporary table, so the shell's copy needs the schema that AudioIndex
        // has already written.
        const auto ours = folder.getChildFile("ours-" + juce::String(round) + ".db");
        const auto shell = folder.getChildFile("shell-" + juce::String(round) + ".db");
        { AudioIndex schemaOnly(ours); }
        ours.copyFileTo(shell); // the same empty file for both
        {
            AudioIndex index(ours);
            auto t = Clock::now();
            failed |= !index.applyRefresh(data.items, &data.seen);
            oursEmpty.push_back(msSince(t));
            t = Clock::now();
            failed |= !index.applyRefresh(data.items, &data.seen);
            oursFull.push_back(msSince(t));
            t = Clock::now();
            rowsFound = 0;
            // Reset each round, so the printed total is that of the last round, at most 300 rows
            // for each of the 200 searches.
            for (const auto& text : data.searches) rowsFound += index.search(text, 300).size();
            oursSearch.push_back(msSince(t));
        }
        // Order matters: the same script inserts on its first run and updates on its second, and
        // the searches need the filled tables.
        shellEmpty.push_back(runShell(shell, refreshSql));
        shellFull.push_back(runShell(shell, refreshSql));
        shellSearch.push_back(runShell(shell, searchSql));
        failed |= shellEmpty.back() < 0 || shellFull.back() < 0 || shellSearch.back() < 0;
        // After two refreshes there must still be one full-text row per item; lost or duplicated
        // rows fail the run, so its times are never reported.
        failed |= scalar(shell, "SELECT COUNT(*) FROM audio_fts") != count ||
                  scalar(ours, "SELECT COUNT(*) FROM audio_fts") != count;
    }
    if (failed) {
        std::fprintf(stderr, "a run failed (is the sqlite3 shell installed?)\n");
        folder.deleteRecursively();
        return 1;
    }

    // Baseline: the id-keyed full-text table, filled once, then refreshed again.
    const auto old = folder.getChildFile("baseline.db");
    {
        sqlite3* db = nullptr;
        sqlite3_open(old.getFullPathName().toRawUTF8(), &db);
        // WAL mode is stored in the database file, so the connections baselineRefresh opens later
        // use it too. id is UNINDEXED here, which is what forces the scan on each delete.
        sqlite3_exec(db,
                     "PRAGMA journal_mode=WAL;"
                     "CREATE TABLE audio (id TEXT PRIMARY KEY, title TEXT, prompt TEXT, kind TEXT, source TEXT,"
                     " bpm REAL, musical_key TEXT, duration_ms INTEGER, tags TEXT, blob_hash TEXT, mime TEXT,"
                     " created TEXT, local_file TEXT);"
                     "CREATE INDEX audio_created ON audio(created); CREATE INDEX audio_blob ON audio(blob_hash);"
                     "CREATE VIRTUAL TABLE audio_fts USING fts5(id UNINDEXED, title, prompt, tags, kind, source);",
                     nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
    // The first call fills the tables and the second meets them full; only the second is compared
    // with AudioIndex.
    const double baseEmpty = baselineRefresh(old, data);
    const double baseFull = baselineRefresh(old, data);
    // Deleted before the check, so the folder goes whether or not the baseline succeeded.
    folder.deleteRecursively();
    if (baseEmpty < 0 || baseFull < 0) {
        std::fprintf(stderr, "the baseline refresh failed\n");
        return 1;
    }

    // A ratio below 1 means AudioIndex was faster than the shell.
    const Times ours{median(oursEmpty), median(oursFull), median(oursSearch)};
    const Times shell{median(shellEmpty), median(shellFull), median(shellSearch)};
    std::printf("audio index, %d items, median of %d rounds (sqlite3 shell: same statements, same data)\n", count,
                kRounds);
    std::printf("  refresh into an empty index  %8.1f ms   shell %8.1f ms   ratio %.2f  (target <= 1.25)\n", ours.empty,
                shell.empty, ours.empty / shell.empty);
    std::printf("  refresh into the full index  %8.1f ms   shell %8.1f ms   ratio %.2f  (target <= 1.25)\n", ours.full,
                shell.full, ours.full / shell.full);
    std::printf("  200 searches, limit 300      %8.1f ms   shell %8.1f ms   ratio %.2f  (target <= 1.5; %zu rows)\n",
                ours.search, shell.search, ours.search / shell.search, rowsFound);
    // One baseline run is divided by the median of the full-index refreshes: 4000 ms against 100
    // ms would print 40x.
    std::printf("  per-id full-text delete      %8.1f ms empty, %8.1f ms full: full-index refresh %.0fx faster"
                "  (target >= 20)\n",
                baseEmpty, baseFull, baseFull / ours.full);
    return 0;
}
