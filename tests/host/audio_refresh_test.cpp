// The audio library refresh against the loopback account service: paging,
// what a complete listing prunes, and listings that must leave the index as
// it was (failed pages, refused answers, a 2xx that is not a listing, a
// write that another connection blocks).
#include "host/library/audio_refresh.h"

#include "account_fixture.h"
#include "audio_items.h"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using oqhost::AudioIndex;
using oqhost::refreshAudioLibrary;
using oqtest::Account;
using oqtest::audioJson;
using oqtest::TempFolder;

// Sorted, because the tests compare it with literal lists and run binary_search on it, whatever
// order search returns.
std::vector<juce::String> allIds(AudioIndex& index) {
    std::vector<juce::String> out;
    for (auto& a : index.search("", 100000)) out.push_back(a.id);
    std::sort(out.begin(), out.end());
    return out;
}

// The index sits behind a pointer so that a test can close it and open another. It is declared
// after the folder and so destroyed first: the database closes before its folder goes.
struct Refresh : ::testing::Test {
    Account account;
    TempFolder folder;
    std::unique_ptr<AudioIndex> index = std::make_unique<AudioIndex>(folder.dir.getChildFile("library.db"));

    juce::String run() { return refreshAudioLibrary(*account.auth, *index, nullptr); }

    // The index holds "old" (never downloaded) and "kept" (downloaded).
    void seedIndex() {
        // An ASSERT in here returns from seedIndex only; the calling test still goes on after a
        // failed seed.
        const oqhost::AudioItem a = oqhosttest::audioItem("old").blob("h").mime("audio/wav");
        const oqhost::AudioItem b = oqhosttest::audioItem("kept", a);
        ASSERT_TRUE(index->applyRefresh({a, b}, nullptr));
        ASSERT_TRUE(index->setLocal("kept", juce::File("/music/kept.wav")));
    }
};

TEST_F(Refresh, ExactlyOneFullPageIsCompleteAndPrunes) {
    seedIndex();
    // 99 audio items and the image make 100, exactly one page. A full page can't show that the
    // listing has ended, so a second, empty one must be asked for.
    for (int n = 0; n < 99; ++n) account.library().add(audioJson(n));
    // Items the index refuses still move the cursor and count for the page.
    account.library().add({{"id", "img"}, {"createdAt", "0"}, {"blobHash", "x"}, {"mimeType", "image/png"}});
    EXPECT_EQ(run(), "");
    const auto asked = account.fake.requestsTo("/api/library");
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0].query, "pageLimit=100");
    // The cursor names the image, the last item listed, although the index refuses it. A cursor
    // taken from the last stored item would name an audio item here.
    EXPECT_EQ(asked[1].query, "pageLimit=100&afterCreatedAt=0&afterId=img");
    EXPECT_EQ(index->count(), 100) << "99 listed audio items and the downloaded one; the other old row is pruned";
    const auto ids = allIds(*index);
    EXPECT_TRUE(std::binary_search(ids.begin(), ids.end(), juce::String("kept")));
    EXPECT_FALSE(std::binary_search(ids.begin(), ids.end(), juce::String("old")));
    EXPECT_EQ(index->search("track 42", 10).at(0).id, "aud-42");
}

// 5050 items need 51 pages, but the refresh stops after 50. It stores 50 * 100 = 5000 items beside
// the two seeded rows, hence 5002. The unread rest could still hold "old", so its absence proves
// nothing.
TEST_F(Refresh, MoreThanFiftyPagesWritesButNeverPrunes) {
    seedIndex();
    for (int n = 0; n < 5050; ++n) account.library().add(audioJson(n));
    EXPECT_EQ(run(), "");
    EXPECT_EQ(account.listings(), 50u);
    EXPECT_EQ(index->count(), 5002);
}

TEST_F(Refresh, FailingListingsLeaveTheIndexAsItWas) {
    struct Case {
        int page;
        int status;
        std::string body;
        juce::String message;
    };
    const Case cases[] = {
        {3, 404, "{}", "Couldn't list your audio (404)."},
        {1, 200, "<html><body>Sign in to the hotel network</body></html>", "Couldn't list your audio (200)."},
        {2, 204, "", "Couldn't list your audio (204)."},
        {1, 200, "{\"items\":{}}", "Couldn't list your audio (200)."},
        {1, 200, "[]", "Couldn't list your audio (200)."},
        {1, 403, "", "Couldn't list your audio (403)."},
    };
    // Three pages: 100, 100 and 50 items. In the case that fails on page 3, two good pages have
    // already arrived, and none of their items may reach the index.
    for (int n = 0; n < 250; ++n) account.library().add(audioJson(n));
    for (const auto& c : cases) {
        index = std::make_unique<AudioIndex>(folder.dir.getChildFile("case.db"));
        seedIndex();
        account.library().failListing(c.page, c.status, c.body);
        EXPECT_EQ(run(), c.message) << c.body;
        EXPECT_EQ(allIds(*index), (std::vector<juce::String>{"kept", "old"})) << c.body;
        // Close the database before deleting its file, so that the next case starts from a new
        // one.
        index.reset();
        folder.dir.getChildFile("case.db").deleteFile();
    }
}

TEST_F(Refresh, SignedOut) {
    seedIndex();
    Account signedOut(false);
    // The 401 is made on this side, since no listing reaches the service.
    EXPECT_EQ(refreshAudioLibrary(*signedOut.auth, *index, nullptr), "Couldn't list your audio (401).");
    EXPECT_EQ(signedOut.listings(), 0u) << "no token, nothing sent";
    EXPECT_EQ(allIds(*index), (std::vector<juce::String>{"kept", "old"}));
}

// Slow: the lost connection is retried for 7 s first.
TEST_F(Refresh, Offline) {
    seedIndex();
    auto offline = account.offline();
    EXPECT_EQ(refreshAudioLibrary(*offline, *index, nullptr), oqhost::kAudioOffline);
    EXPECT_EQ(allIds(*index), (std::vector<juce::String>{"kept", "old"}));
}

// An empty first page is a complete listing, not a failure, so "old" goes. "kept" stays because it
// has a local file set.
TEST_F(Refresh, EmptyAccountPrunesEverythingNotDownloaded) {
    seedIndex();
    EXPECT_EQ(run(), "");
    EXPECT_EQ(allIds(*index), (std::vector<juce::String>{"kept"}));
}

TEST_F(Refresh, ClosedIndexAndBlockedWriteAreReported) {
    account.library().add(audioJson(1));
    TempFolder other;
    // A folder in the database's place keeps SQLite from opening it.
    other.dir.getChildFile("library.db").createDirectory();
    AudioIndex closed(other.dir.getChildFile("library.db"));
    EXPECT_EQ(refreshAudioLibrary(*account.auth, closed, nullptr), oqhost::kAudioIndexClosed);
    // The closed index is noticed before any request, although the account has an item to list.
    EXPECT_EQ(account.listings(), 0u);

    index = std::make_unique<AudioIndex>(folder.dir.getChildFile("library.db"), AudioIndex::Options{50});
    seedIndex();
    sqlite3* writer = nullptr;
    ASSERT_EQ(sqlite3_open(folder.dir.getChildFile("library.db").getFullPathName().toRawUTF8(), &writer), SQLITE_OK);
    // BEGIN IMMEDIATE takes SQLite's write lock at once, without changing anything, so the listing
    // succeeds and only the index's write fails.
    ASSERT_EQ(sqlite3_exec(writer, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    EXPECT_EQ(run(), oqhost::kAudioIndexWriteFailed);
    sqlite3_exec(writer, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(writer);
    EXPECT_EQ(allIds(*index), (std::vector<juce::String>{"kept", "old"}));
    // With the lock released, the same index object works again: "aud-1" comes in and "old" is
    // pruned.
    EXPECT_EQ(run(), "");
    EXPECT_EQ(allIds(*index), (std::vector<juce::String>{"aud-1", "kept"}));
}

TEST_F(Refresh, CancelledBeforeAPageTouchesNothing) {
    seedIndex();
    account.library().add(audioJson(1));
    std::atomic<bool> cancel{true};
    // A cancelled refresh returns the same empty string as a successful one; a caller can tell
    // them apart only by its own flag.
    EXPECT_EQ(refreshAudioLibrary(*account.auth, *index, &cancel), "");
    EXPECT_EQ(account.listings(), 0u);
    EXPECT_EQ(allIds(*index), (std::vector<juce::String>{"kept", "old"}));
}

} // namespace
