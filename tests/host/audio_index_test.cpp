// The audio index on its own database file: search expressions and ranking,
// refresh writes (upserts keep downloads, prunes spare them), all-or-nothing
// writes when a statement fails or another connection holds the write lock,
// and the one-time re-key of a file written by an older build.
#include "host/library/audio_index.h"

#include "audio_items.h"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using oqhost::AudioIndex;
using oqhost::AudioItem;
using oqhosttest::audioItem;

// createTempFile only picks an unused name, so the constructor has to make the directory itself.
// Tests declare the Folder before any AudioIndex or Connection: locals are destroyed in reverse
// order, so the database handles close before the directory is deleted.
struct Folder {
    juce::File dir = juce::File::createTempFile("oq-index");
    Folder() { dir.createDirectory(); }
    ~Folder() { dir.deleteRecursively(); }
    juce::File db() const { return dir.getChildFile("library.db"); }
};

// The blob hash is derived from the id, so item("a", ...) carries "blob-a", which the query test
// below looks up. The created dates are plain text and only need to sort in the intended order. No
// local file is set, as for an item that comes fresh from the service.
AudioItem item(const juce::String& id, const juce::String& created, const juce::String& title,
               const juce::String& prompt = {}, const juce::String& tags = {}) {
    return audioItem(id)
        .created(created)
        .title(title)
        .prompt(prompt)
        .tags(tags)
        .kind("Song")
        .blob("blob-" + id)
        .mime("audio/wav");
}

// Keeps the order of the results, so a comparison checks the ranking as well as the matches.
std::vector<juce::String> ids(const std::vector<AudioItem>& items) {
    std::vector<juce::String> out;
    for (auto& a : items) out.push_back(a.id);
    return out;
}

// For checks of which rows exist at all: sorting by id takes the newest-first order out of the
// comparison, and the limit of 1000 is far above what a test here stores.
std::vector<juce::String> allIds(AudioIndex& index) {
    auto out = ids(index.search("", 1000));
    std::sort(out.begin(), out.end());
    return out;
}

// A second connection to the same file, as another plug-in process has.
class Connection {
  public:
    explicit Connection(const juce::File& file) { sqlite3_open(file.getFullPathName().toRawUTF8(), &db_); }
    ~Connection() { sqlite3_close(db_); }
    bool exec(const char* sql) { return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }
    // Returns the first column of the first row. A statement that can't be prepared or gives no
    // row returns -1, which no COUNT(*) can return, so a failure isn't mistaken for an empty
    // table. sqlite3_finalize accepts the null left by a failed prepare.
    int64_t scalar(const char* sql) {
        sqlite3_stmt* s = nullptr;
        int64_t v = -1;
        if (sqlite3_prepare_v2(db_, sql, -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
            v = sqlite3_column_int64(s, 0);
        sqlite3_finalize(s);
        return v;
    }

  private:
    sqlite3* db_ = nullptr;
};

// Every audio row has exactly one full-text row, on its own rowid.
void expectKeyedRows(const juce::File& file) {
    Connection c(file);
    // Three counts are needed. The join alone would miss stray full-text rows, and the two totals
    // alone would miss rows stored under another item's rowid. As a rowid is unique in each table,
    // equal numbers mean a one-to-one match.
    const auto rows = c.scalar("SELECT COUNT(*) FROM audio");
    EXPECT_EQ(c.scalar("SELECT COUNT(*) FROM audio_fts"), rows);
    EXPECT_EQ(c.scalar("SELECT COUNT(*) FROM audio a JOIN audio_fts f ON f.rowid = a.rowid AND f.id = a.id"), rows);
}

TEST(AudioIndex, SearchExpressions) {
    // Each word becomes a quoted prefix term. Quoting turns OR into an ordinary word instead of an
    // FTS5 operator, and a quote or bracket in the input is dropped, so NEAR(x becomes "NEARx"*.
    // Non-ASCII letters are dropped too: café is searched as "caf"*, and a word with nothing left
    // adds no term.
    const std::pair<const char*, const char*> cases[] = {
        {"lo-fi    #beat", "\"lo-fi\"* \"#beat\"*"},
        {"a\tb", "\"a\"* \"b\"*"},
        {"\xc3\xa9\xc3\xa0 !!! \xc3\xbc", ""},
        {"caf\xc3\xa9", "\"caf\"*"},
        {"say \"hi\" OR NEAR(x", "\"say\"* \"hi\"* \"OR\"* \"NEARx\"*"},
        {"rock'n'roll", "\"rock'n'roll\"*"},
        {"", ""},
    };
    for (auto& [text, expected] : cases)
        EXPECT_EQ(AudioIndex::searchExpression(juce::String::fromUTF8(text)), expected) << text;
}

TEST(AudioIndex, ClosedIndexAnswersNothing) {
    Folder f;
    f.db().createDirectory(); // a folder where the file should be
    // SQLite can't open a directory as a database. The constructor reports this through isOpen()
    // only, and the calls below then answer with empty results, zero or false.
    AudioIndex index(f.db());
    EXPECT_FALSE(index.isOpen());
    EXPECT_TRUE(index.search("", 10).empty());
    EXPECT_EQ(index.count(), 0);
    EXPECT_FALSE(index.setLocal("a", juce::File("/x")));
    EXPECT_FALSE(index.applyRefresh({item("a", "1", "A")}, nullptr));
}

TEST(AudioIndex, SearchRanksAndFallsBackToNewest) {
    Folder f;
    AudioIndex index(f.db());
    ASSERT_TRUE(index.isOpen());
    ASSERT_TRUE(
        index.applyRefresh({item("p", "2026-01-03", "Calm", "ocean waves"), item("t", "2026-01-01", "Ocean Drift"),
                            item("g", "2026-01-02", "Other", "", "ocean"), item("n", "2026-01-04", "Nothing here")},
                           nullptr));
    // The dates run against the ranking: newest first would give p, g, t, while the weights give
    // t, g, p. So this can't pass by falling back to date order. "oce" finds "ocean" because terms
    // match as prefixes.
    EXPECT_EQ(ids(index.search("oce", 300)), (std::vector<juce::String>{"t", "g", "p"}))
        << "title weighs more than tags, tags more than prompt";
    EXPECT_EQ(ids(index.search("ocean drift", 300)), (std::vector<juce::String>{"t"})) << "every word must match";
    // "!!" leaves no term in the expression, so it's treated like an empty search and lists
    // everything.
    EXPECT_EQ(ids(index.search("!!", 300)), (std::vector<juce::String>{"n", "p", "g", "t"})) << "newest first";
    EXPECT_EQ(ids(index.search("", 2)), (std::vector<juce::String>{"n", "p"}));
    // Unlike "!", a hyphen is kept in a term (see "lo-fi" above), so this isn't an empty search:
    // it gives no rows instead of the newest-first list.
    EXPECT_TRUE(index.search("-", 10).empty());
    EXPECT_EQ(index.count(), 4);

    // Equal rank: newest first.
    ASSERT_TRUE(index.applyRefresh({item("x1", "2026-02-01", "Twin"), item("x2", "2026-02-02", "Twin")}, nullptr));
    EXPECT_EQ(ids(index.search("twin", 300)), (std::vector<juce::String>{"x2", "x1"}));
}

TEST(AudioIndex, UpsertsKeepTheDownloadAndReplaceTheText) {
    Folder f;
    AudioIndex index(f.db());
    ASSERT_TRUE(index.applyRefresh({item("a", "1", "Old title"), item("b", "2", "Other")}, nullptr));
    EXPECT_TRUE(index.setLocal("a", juce::File("/music/a.wav")));
    // The result tells whether a row was updated; setLocal doesn't create a row for an id the
    // index has never seen.
    EXPECT_FALSE(index.setLocal("unknown", juce::File("/music/u.wav")));

    // The refreshed item has an empty localFile, as items from the service do. The upsert must
    // leave the stored path alone, or each refresh would forget the user's downloads.
    auto changed = item("a", "1", "New title");
    changed.bpm = 90;
    ASSERT_TRUE(index.applyRefresh({changed}, nullptr));
    const auto found = index.search("new", 10);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].localFile, juce::File("/music/a.wav"));
    EXPECT_DOUBLE_EQ(found[0].bpm, 90.0);
    EXPECT_TRUE(index.search("old", 10).empty()) << "the full-text row was replaced, not added";
    EXPECT_EQ(index.count(), 2);
    expectKeyedRows(f.db());

    // Only absolute paths count as a local copy.
    {
        // Writes the column directly, past setLocal, to plant a value that the index has to reject
        // when it reads the row.
        Connection c(f.db());
        ASSERT_TRUE(c.exec("UPDATE audio SET local_file = 'relative/b.wav' WHERE id = 'b'"));
    }
    EXPECT_EQ(index.search("other", 10).at(0).localFile, juce::File());
    // query() expects the columns of kColumns in their order, from a table with the alias a. The
    // texts fill the leading placeholders and the limit takes the last one: here "blob-a" goes to
    // blob_hash and 5 to LIMIT.
    EXPECT_EQ(index
                  .query(juce::String("SELECT ") + AudioIndex::kColumns +
                             " FROM audio a WHERE a.blob_hash = ? AND a.local_file <> '' LIMIT ?",
                         {"blob-a"}, 5)
                  .size(),
              1u);
    // A statement that doesn't compile gives an empty result, so callers can't tell it from a
    // query without matches.
    EXPECT_TRUE(index.query("SELECT nonsense", {}, 5).empty());
}

TEST(AudioIndex, PruneOnlyWithACompleteListingAndNeverADownload) {
    Folder f;
    AudioIndex index(f.db());
    ASSERT_TRUE(index.applyRefresh({item("keep", "1", "K"), item("gone", "2", "G"), item("local", "3", "L")}, nullptr));
    ASSERT_TRUE(index.setLocal("local", juce::File("/music/l.wav")));

    // A null list of seen ids means the listing wasn't complete, so nothing may be pruned,
    // although three stored rows are missing from this refresh.
    ASSERT_TRUE(index.applyRefresh({item("new", "4", "N")}, nullptr)) << "an incomplete listing";
    EXPECT_EQ(allIds(index), (std::vector<juce::String>{"gone", "keep", "local", "new"}));

    // With a list of seen ids, a row is deleted when its id isn't in the list and it has no local
    // file. "gone" meets both conditions; "local" is just as absent but has a download, so it
    // stays.
    const std::vector<juce::String> seen{"keep", "new"};
    ASSERT_TRUE(index.applyRefresh({item("keep", "1", "K"), item("new", "4", "N")}, &seen));
    EXPECT_EQ(allIds(index), (std::vector<juce::String>{"keep", "local", "new"}));
    EXPECT_TRUE(index.search("g", 10).empty());
    expectKeyedRows(f.db());

    // A pointer to an empty list isn't the same as a null pointer: it stands for a complete
    // listing without items, so every row without a download goes.
    const std::vector<juce::String> none;
    ASSERT_TRUE(index.applyRefresh({}, &none)) << "an empty account";
    EXPECT_EQ(allIds(index), (std::vector<juce::String>{"local"}));
    expectKeyedRows(f.db());
}

TEST(AudioIndex, FailedStatementRollsEverythingBack) {
    Folder f;
    AudioIndex index(f.db());
    ASSERT_TRUE(index.applyRefresh({item("a", "1", "Alpha"), item("b", "2", "Beta")}, nullptr));
    {
        Connection c(f.db());
        // Triggers are stored in the database file, so the index's own connection runs them too.
        // The first makes the write of "bad" fail, the second the deletion of "b".
        ASSERT_TRUE(c.exec("CREATE TRIGGER planted BEFORE INSERT ON audio WHEN NEW.id = 'bad'"
                           " BEGIN SELECT RAISE(ABORT, 'planted'); END;"
                           "CREATE TRIGGER keep_b BEFORE DELETE ON audio WHEN OLD.id = 'b'"
                           " BEGIN SELECT RAISE(ABORT, 'planted'); END;"));
    }
    // "bad" comes last in the list, after a change to "a" and a new row "c". Neither of those may
    // survive its failure.
    EXPECT_FALSE(
        index.applyRefresh({item("a", "1", "Changed"), item("c", "3", "Gamma"), item("bad", "4", "Bad")}, nullptr));
    // Here both upserts are accepted and the failure comes from the prune: "b" isn't in the list
    // and has no download, so its deletion is tried and hits the trigger. The upserts and the
    // prune must therefore share one transaction.
    const std::vector<juce::String> seen{"a"};
    EXPECT_FALSE(index.applyRefresh({item("a", "1", "Changed"), item("c", "3", "Gamma")}, &seen))
        << "the prune fails on b";
    EXPECT_EQ(allIds(index), (std::vector<juce::String>{"a", "b"}));
    EXPECT_EQ(ids(index.search("alpha", 10)), (std::vector<juce::String>{"a"}));
    EXPECT_TRUE(index.search("changed", 10).empty());
    EXPECT_TRUE(index.search("gamma", 10).empty());
    expectKeyedRows(f.db());
    // The connection is usable afterwards (no transaction left open).
    EXPECT_TRUE(index.applyRefresh({item("c", "3", "Gamma")}, nullptr));
    EXPECT_EQ(index.count(), 3);
}

TEST(AudioIndex, AnotherConnectionsWriteLockFailsTheWriteCleanly) {
    Folder f;
    AudioIndex index(f.db(), AudioIndex::Options{50});
    ASSERT_TRUE(index.applyRefresh({item("a", "1", "Alpha")}, nullptr));
    Connection other(f.db());
    // BEGIN IMMEDIATE takes the write lock at once, without waiting for a first write, so the
    // refresh below finds the database locked.
    ASSERT_TRUE(other.exec("BEGIN IMMEDIATE"));
    // An empty list would prune "a" if the refresh went through. Finding just "a" afterwards shows
    // that neither the insert of "b" nor the prune was kept.
    const std::vector<juce::String> seen{};
    EXPECT_FALSE(index.applyRefresh({item("b", "2", "Beta")}, &seen));
    EXPECT_EQ(index.search("", 10).size(), 1u) << "readers go on while another connection writes";
    ASSERT_TRUE(other.exec("ROLLBACK"));
    EXPECT_EQ(allIds(index), (std::vector<juce::String>{"a"}));
    EXPECT_TRUE(index.applyRefresh({item("b", "2", "Beta")}, nullptr));
    EXPECT_EQ(index.count(), 2);
}

TEST(AudioIndex, OlderFileIsRekeyedOnce) {
    Folder f;
    {
        // The older layout: full-text rows numbered by SQLite's own counter,
        // here in another order than the audio rows, plus a stray row.
        Connection c(f.db());
        // The audio rows get rowids a=1, b=2, c=3, but the full-text rows get stray=1, c=2, b=3,
        // a=4, so no pair agrees. The local_file column holds a path, NULL and an empty text in
        // turn.
        ASSERT_TRUE(c.exec(
            "PRAGMA journal_mode=WAL;"
            "CREATE TABLE audio (id TEXT PRIMARY KEY, title TEXT, prompt TEXT, kind TEXT, source TEXT, bpm REAL,"
            " musical_key TEXT, duration_ms INTEGER, tags TEXT, blob_hash TEXT, mime TEXT, created TEXT,"
            " local_file TEXT);"
            "CREATE VIRTUAL TABLE audio_fts USING fts5(id UNINDEXED, title, prompt, tags, kind, source);"
            "INSERT INTO audio (id, title, created, blob_hash, local_file) VALUES"
            " ('a', 'Alpha', '1', 'ha', '/music/a.wav'), ('b', 'Beta', '2', 'hb', NULL), ('c', 'Gamma', '3', 'hc', '');"
            "INSERT INTO audio_fts (id, title) VALUES ('stray', 'Stray'), ('c', 'Gamma'), ('b', 'Beta'),"
            " ('a', 'Alpha');"));
        // Zero is SQLite's default for user_version; the older layout never set it.
        EXPECT_EQ(c.scalar("PRAGMA user_version"), 0);
    }
    {
        // Opening is enough to convert the file; no refresh is needed before the searches below
        // work.
        AudioIndex index(f.db());
        ASSERT_TRUE(index.isOpen());
        expectKeyedRows(f.db());
        EXPECT_EQ(ids(index.search("alpha", 10)), (std::vector<juce::String>{"a"}));
        EXPECT_TRUE(index.search("stray", 10).empty());
        EXPECT_EQ(index.search("alpha", 10).at(0).localFile, juce::File("/music/a.wav"));
        // Keyed writes now find their rows.
        ASSERT_TRUE(index.applyRefresh({item("b", "2", "Delta")}, nullptr));
        // The refresh replaces the text on b's own rowid. Under the old numbering b's text was on
        // rowid 3 and would still be found.
        EXPECT_TRUE(index.search("beta", 10).empty());
        EXPECT_EQ(ids(index.search("delta", 10)), (std::vector<juce::String>{"b"}));
    }
    Connection c(f.db());
    EXPECT_EQ(c.scalar("PRAGMA user_version"), AudioIndex::kSchemaVersion);
    // A second open leaves a converted file alone.
    ASSERT_TRUE(c.exec("INSERT INTO audio_fts (rowid, id, title) VALUES (999, 'marker', 'Marker')"));
    // The marker has no audio row, just like the stray row that the first conversion removed. If
    // opening converted the file again, the marker would disappear too.
    AudioIndex again(f.db());
    EXPECT_EQ(c.scalar("SELECT COUNT(*) FROM audio_fts WHERE rowid = 999"), 1);
}

} // namespace
