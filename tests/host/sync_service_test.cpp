// The sync service: when a run starts, what a run does (the package sync,
// then the audio refresh), how listeners hear of it, and that the last user
// leaving cancels a run wherever it waits and hears nothing from it.
#include "host/library/sync_lock.h"
#include "host/library/sync_service.h"

#include "account_fixture.h"
#include "support/package_fixture.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

using oqhost::SyncReport;
using oqhost::SyncService;
using oqtest::Account;
using oqtest::TempFolder;
using Clock = std::chrono::steady_clock;

// The service holds references into the account, index and message queue, so it is declared after
// them and destroyed before them. Nothing runs in the background for the tests' listeners: reports
// arrive as messages, and the heard list grows while a test pumps the queue.
struct Service : ::testing::Test {
    Account account;
    TempFolder root;
    juce::File plugins = root.dir.getChildFile("Plugins");
    std::unique_ptr<oqhost::AudioIndex> index =
        std::make_unique<oqhost::AudioIndex>(root.dir.getChildFile("library.db"));
    oqtest::ManualMessageThread messages;
    std::unique_ptr<SyncService> service;
    std::vector<SyncReport> heard;

    // Passes the index as a getter, and replaces the pause between download attempts with one that
    // returns at once, so a retry costs no real time. The lock wait keeps a full minute by
    // default; a test that wants the run to give up on a taken lock passes a short one.
    void make(int lockWaitMs = 60000) {
        oqhost::SyncOptions o;
        o.lockWaitMs = lockWaitMs;
        o.download.pause = [](int) {};
        service = std::make_unique<SyncService>(
            *account.auth, plugins, [this] { return index.get(); }, messages.poster(), o);
    }
    int listen() {
        return service->addListener([this](const SyncReport& r) { heard.push_back(r); });
    }
    // Runs messages until the run in progress has ended and been delivered.
    void settle() {
        // An assertion in a helper leaves only the helper: after a timeout the test is marked
        // failed but its body goes on.
        ASSERT_TRUE(messages.runUntil([&] { return !service->isRunning(); }));
        messages.drain();
    }
    // Counts listing requests, not runs: the package sync and the audio refresh each ask this path
    // once, so a complete run over one page adds two.
    size_t runs() const { return account.fake.requestsTo("/api/library").size(); }

    // The same id goes into the zip's manifest and the listing's metadata, and the zip is stored
    // under the blob hash that the listing names, so a sync can follow the item to its package.
    void publishPackage() {
        auto fixture = oqtest::PackageFixture::instrument();
        fixture.set("manifest.json", "/id", "oqp_bass0001");
        const auto zip = fixture.zip();
        account.library().add(
            {{"id", "item-b1"},
             {"createdAt", oqtest::createdAt(5)},
             {"blobHash", "b1"},
             {"tags", {"oq_plugin"}},
             {"metadataJson", {{"oq_plugin", {{"plugin_id", "oqp_bass0001"}, {"version", "1.0"}, {"name", "Bass"}}}}}});
        account.library().setBlob("b1", std::string(zip.begin(), zip.end()));
    }
};

TEST_F(Service, StartRules) {
    make();
    listen();
    service->start(0);
    EXPECT_FALSE(service->isRunning()) << "nobody uses the service";
    EXPECT_EQ(runs(), 0u);

    service->addUser();
    account.library().add(oqtest::audioJson(1, "Night Drive"));
    publishPackage();
    service->start(60000); // no run has finished yet: the interval does not apply
    EXPECT_TRUE(service->isRunning());
    settle();
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].added, 1);
    EXPECT_EQ(heard[0].audioMessage, "");
    EXPECT_EQ(service->lastReport().added, 1);
    EXPECT_EQ(index->search("night", 10).size(), 1u) << "the audio refresh follows the package sync";
    EXPECT_EQ(runs(), 2u) << "one package listing, one audio listing";

    // The argument is the least age in milliseconds that the last delivered run must have. 60000
    // therefore starts nothing here, while 0 always passes the age check.
    service->start(60000);
    EXPECT_FALSE(service->isRunning()) << "a run was delivered less than a minute ago";
    service->start(0);
    EXPECT_TRUE(service->isRunning());
    // A second start while running: the run in progress serves it.
    service->start(0);
    // Three starts were asked for after the first run but only one ran: the listing count goes
    // from 2 to 4. A queued second run would have made it 6 and delivered a third report.
    settle();
    EXPECT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[1].unchanged, 1);
    EXPECT_EQ(runs(), 4u);
    service->removeUser();
}

TEST_F(Service, RefreshAfterABusyLockButNotWhenSignedOut) {
    // With a wait of 200 ms the run reports the busy lock soon, instead of keeping the test for a
    // minute.
    make(200);
    listen();
    service->addUser();
    account.library().add(oqtest::audioJson(1, "Night Drive"));
    plugins.createDirectory();
    {
        // Held until the run has been delivered; the inner scope then lets it go.
        oqhost::SyncLock other(plugins, 0, nullptr);
        service->start(0);
        settle();
    }
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].message, oqhost::kSyncBusy);
    // The package sync failed on the lock, yet the one audio item reached the index: the refresh
    // does not depend on the sync having succeeded.
    EXPECT_EQ(index->count(), 1);

    Account signedOut(false);
    SyncService other(
        *signedOut.auth, plugins, [this] { return index.get(); }, messages.poster());
    SyncReport got;
    other.addListener([&](const SyncReport& r) { got = r; });
    other.addUser();
    other.start(0);
    // Waits on the report itself, because settle() watches the fixture's service and not this
    // second one. Both post to the same queue.
    ASSERT_TRUE(messages.runUntil([&] { return got.signedOut; }));
    // An empty message together with no listing request shows that the refresh was skipped, not
    // tried and failed.
    EXPECT_EQ(got.audioMessage, "");
    EXPECT_EQ(signedOut.listings(), 0u);
    other.removeUser();
    service->removeUser();
}

TEST_F(Service, ListenersRemovedDuringADispatch) {
    make();
    service->addUser();
    std::vector<std::string> calls;
    // The ids are declared before the listeners because the lambdas capture them by reference and
    // read them during the dispatch, when they have been assigned.
    int first = 0, second = 0, third = 0;
    first = service->addListener([&](const SyncReport&) {
        calls.push_back("first");
        service->removeListener(first);
    });
    second = service->addListener([&](const SyncReport&) {
        calls.push_back("second");
        service->removeListener(third);
        service->addListener([&](const SyncReport&) { calls.push_back("added"); });
    });
    third = service->addListener([&](const SyncReport&) { calls.push_back("third"); });
    service->start(0);
    settle();
    // The first listener removes itself without making the second be skipped. The third is removed
    // before its turn and stays silent, and the one added during the dispatch waits for the next
    // report.
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "second"}));
    // Left in place, this listener would register another "added" on the second run.
    service->removeListener(second);
    service->removeListener(12345); // not registered: ignored
    service->start(0);
    settle();
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "second", "added"}));
    service->removeUser();
}

TEST_F(Service, AnotherUserKeepsTheRunGoing) {
    make();
    listen();
    service->addUser();
    service->addUser();
    // The 300 ms delay keeps the run in progress while one of its two users leaves.
    account.fake.script("/api/library", {oqtest::delayed(oqtest::reply(200, "{\"items\":[]}"), 300)});
    service->start(0);
    service->removeUser();
    settle();
    EXPECT_EQ(heard.size(), 1u);
    service->removeUser();
}

// The last user leaves while the run waits somewhere for up to a minute: the
// run stops at once, stores its report and calls nobody.
TEST_F(Service, LastUserLeavingCancelsEveryWait) {
    // One place where a run can wait: the first function sets up the obstacle before the start,
    // the second tells when the run has got there.
    struct Stage {
        const char* label;
        std::function<void(Service&)> arrange;
        std::function<bool(Service&)> reached;
    };
    auto requested = [](const std::string& path) {
        return [path](Service& s) { return !s.account.fake.requestsTo(path).empty(); };
    };
    // Outlives the loop's single stages because the lock stage captures it by reference; each
    // round releases it after its checks.
    std::unique_ptr<oqhost::SyncLock> held;
    const Stage stages[] = {
        {"a listing page",
         [](Service& s) { s.account.fake.script("/api/library", {oqtest::delayed(oqtest::reply(200, "{}"), 60000)}); },
         requested("/api/library")},
        {"the back-off before a retry",
         [](Service& s) {
             s.account.fake.script("/api/library", {oqtest::reply(429, "", {{"Retry-After", "60"}})});
         },
         requested("/api/library")},
        {"the lock",
         [&held](Service& s) {
             s.plugins.createDirectory();
             held = std::make_unique<oqhost::SyncLock>(s.plugins, 0, nullptr);
         },
         [](Service& s) {
             // The listing is done; give the run a moment to reach the lock.
             if (s.account.fake.requestsTo("/api/library").empty()) return false;
             std::this_thread::sleep_for(std::chrono::milliseconds(300));
             return true;
         }},
        {"a download's probe",
         [](Service& s) {
             // Without a listed package there would be nothing to download, and the run would
             // never ask for the blob.
             s.publishPackage();
             s.account.fake.script(oqtest::FakeLibrary::blobPath("b1"),
                                   {oqtest::delayed(oqtest::reply(206, "x"), 60000)});
         },
         requested(oqtest::FakeLibrary::blobPath("b1"))},
    };
    for (const auto& stage : stages) {
        // The log has to be emptied for each stage: a listing request left from the stage before
        // would make the next one count as reached before its run got anywhere.
        account.fake.clearLog();
        account.library().clear();
        heard.clear();
        make();
        listen();
        service->addUser();
        stage.arrange(*this);
        service->start(0);
        ASSERT_TRUE(messages.runUntil([&] { return stage.reached(*this); })) << stage.label;
        const auto before = Clock::now();
        // Returns only when the run has ended: the service is idle right after it, with no message
        // pumped in between. Ten seconds is a generous bound against waits of sixty.
        service->removeUser();
        EXPECT_LT(Clock::now() - before, std::chrono::seconds(10)) << stage.label << ": a minute's wait was cut short";
        EXPECT_FALSE(service->isRunning()) << stage.label;
        // Delivers whatever the cancelled run may have posted, so an empty list means that nothing
        // was sent, not that it was still queued.
        messages.drain();
        EXPECT_TRUE(heard.empty()) << stage.label;
        held.reset();
        account.fake.releaseStalls();
        service.reset();
    }
}

} // namespace
