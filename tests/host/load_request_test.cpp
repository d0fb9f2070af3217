// Load requests answered by the host: packages found in the library, the
// refusals, the sign-in check, and the sync from the account (the loopback
// fake) for a package that is missing. The beacon's ticks are called by the
// test on JUCE's message thread (this one); the sign-in manager and the sync
// service are the test's own, their messages queued and run by the test.
#include "host/library/sync_service.h"
#include "host/plugin/instrument_processor.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "account_fixture.h"
#include "host_fixture.h"
#include "slot_files.h"

namespace {

using oqhosttest::PackageFixture;
using oqhosttest::writeFile;
using oqhosttest::zipOf;

juce::String utf8(const char* text) {
    return juce::String(juce::CharPointer_UTF8(text));
}

struct LoadRequests : ::testing::Test {
    oqhosttest::LibraryScope library;
    oqhosttest::SlotsScope slots;
    std::unique_ptr<oqtest::Account> account;
    oqtest::ManualMessageThread messages;
    std::unique_ptr<oqhost::SyncService> sync;
    std::unique_ptr<oqhost::InstrumentProcessor> processor;

    void make(bool signedIn) {
        account = std::make_unique<oqtest::Account>(signedIn);
        oqhost::SyncOptions options;
        options.download.pause = [](int) {};
        sync = std::make_unique<oqhost::SyncService>(
            *account->auth, library.plugins(), [] { return nullptr; }, messages.poster(), options);
        processor = std::make_unique<oqhost::InstrumentProcessor>();
        ASSERT_NE(host().beacon, nullptr);
        host().account = {[this]() -> oq::net::AuthManager& { return *account->auth; },
                          [this]() -> oqhost::SyncService& { return *sync; }, messages.poster()};
    }
    oqhost::Host& host() { return processor->host(); }
    juce::String id() { return host().beacon->id(); }
    juce::var beacon() { return slots.beacon(id()); }
    juce::String result() { return beacon()["result"].toString(); }
    void tick() { host().beacon->timerCallback(); }
    // Runs queued messages until the sync has ended and its report was heard.
    void settle() {
        ASSERT_TRUE(messages.runUntil([&] { return !sync->isRunning(); }));
        messages.drain();
        account->fx.messages.drain();
    }
    void request(std::optional<juce::String> req, std::optional<juce::String> pluginId,
                 std::optional<juce::String> version = juce::String("1.0.0"),
                 std::optional<juce::String> name = juce::String("Init Saw")) {
        slots.request(id(), std::move(req), std::move(pluginId), std::move(version), std::move(name));
    }
    // The account library's item for the instrument fixture.
    static oqtest::FakeLibrary::Json instrumentItem() {
        return {{"id", "item-1"},
                {"createdAt", oqtest::createdAt(1)},
                {"blobHash", "b1"},
                {"tags", {"oq_plugin"}},
                {"metadataJson",
                 {{"oq_plugin", {{"plugin_id", "oqp_initsaw01"}, {"version", "1.0.0"}, {"name", "Init Saw"}}}}}};
    }
    // The instrument fixture in the user's account library (not on disk).
    void publishInstrument() {
        const auto zip = PackageFixture::instrument().zip();
        account->library().add(instrumentItem());
        account->library().setBlob("b1", std::string(zip.begin(), zip.end()));
    }
};

// A package in the library: "loading" is on disk while it loads, then "ok"
// with the package's members; no sign-in is consulted.
TEST_F(LoadRequests, LibraryPackageLoads) {
    make(true);
    writeFile(library.plugins().getChildFile("oqp_initsaw01-1.0.0.oq"), zipOf(PackageFixture::instrument()));
    juce::var duringLoad;
    host().onPluginChanged = [&] { duringLoad = beacon(); };
    request(juce::String("r-1"), juce::String("oqp_initsaw01"));
    tick();
    EXPECT_EQ(duringLoad["req"].toString(), "r-1");
    EXPECT_EQ(duringLoad["result"].toString(), "loading");
    EXPECT_EQ(duringLoad["pluginId"].toString(), "");
    const juce::var b = beacon();
    EXPECT_EQ(b["req"].toString(), "r-1");
    EXPECT_EQ(b["result"].toString(), "ok");
    EXPECT_EQ(b["pluginId"].toString(), "oqp_initsaw01");
    EXPECT_EQ(b["pluginName"].toString(), "Init Saw");
    EXPECT_EQ(b["version"].toString(), "1.0.0");
    EXPECT_EQ(host().view().id, "oqp_initsaw01");
    EXPECT_TRUE(account->fake.requests().empty());
    EXPECT_EQ(library.plugins().findChildFiles(juce::File::findFiles, false, "*").size(), 1) << "not copied again";
}

// Answers that need no sync (the user is signed out throughout).
TEST_F(LoadRequests, AnswersWithoutASync) {
    make(false);
    const juce::File plugins = library.plugins();
    const auto effect = zipOf(PackageFixture::effect());
    const struct {
        const char* label;
        std::function<void()> arrange;
        std::optional<juce::String> req, pluginId, version, name;
        juce::String result;
        const char* loaded; // the view's id afterwards
    } cases[] = {
        {"empty id", [] {}, juce::String("a"), juce::String(""), juce::String("1.0.0"), juce::String("X"),
         "No plugin named", ""},
        {"no id", [] {}, juce::String("b"), std::nullopt, std::nullopt, std::nullopt, "No plugin named", ""},
        {"an effect found by its id", [&] { writeFile(plugins.getChildFile("gain.oq"), effect); }, juce::String("c"),
         juce::String("oqp_gainfx01"), juce::String("2.0.0"), juce::String("Gain FX"),
         utf8("That\xe2\x80\x99s an effect: send it to a Orquilo FX"), ""},
        {"an effect under its exact file name",
         [&] { writeFile(plugins.getChildFile("oqp_gainfx01-9.0.0.oq"), effect); }, juce::String("d"),
         juce::String("oqp_gainfx01"), juce::String("9.0.0"), juce::String("Gain FX"),
         "This is an effect. Load it in Orquilo FX.", ""},
        {"missing, signed out", [] {}, juce::String("e"), juce::String("oqp_lost0001"), juce::String("1.0.0"),
         juce::String("Lost Pad"),
         utf8("\xe2\x80\x9cLost Pad\xe2\x80\x9d isn\xe2\x80\x99t in this computer\xe2\x80\x99s Library yet. Sign in "
              "to Orquilo to sync it."),
         ""},
        {"missing, signed out, no name", [] {}, juce::String("f"), juce::String("oqp_lost0001"), std::nullopt,
         std::nullopt,
         utf8("\xe2\x80\x9coqp_lost0001\xe2\x80\x9d isn\xe2\x80\x99t in this computer\xe2\x80\x99s Library yet. Sign "
              "in to Orquilo to sync it."),
         ""},
        {"no req, found",
         [&] { writeFile(plugins.getChildFile("oqp_initsaw01-1.0.0.oq"), zipOf(PackageFixture::instrument())); },
         std::nullopt, juce::String("oqp_initsaw01"), juce::String("1.0.0"), juce::String("Init Saw"), "ok",
         "oqp_initsaw01"},
    };
    for (const auto& c : cases) {
        c.arrange();
        request(c.req, c.pluginId, c.version, c.name);
        tick();
        const juce::var b = beacon();
        EXPECT_EQ(b["req"].toString(), c.req.value_or("")) << c.label;
        EXPECT_EQ(b["result"].toString(), c.result) << c.label;
        EXPECT_EQ(host().view().id, c.loaded) << c.label;
        EXPECT_FALSE(slots.requestFile(id()).exists()) << c.label;
    }
    EXPECT_TRUE(account->fake.requestsTo("/api/library").empty()) << "no sync while signed out";
}

// Signed in and missing: the library is synced from the account, then the
// package loads. A package the account lacks too is reported missing without
// the sign-in hint. The registrations are given back afterwards.
TEST_F(LoadRequests, MissingPackageIsSyncedFromTheAccount) {
    make(true);
    publishInstrument();
    request(juce::String("r-1"), juce::String("oqp_initsaw01"));
    tick();
    EXPECT_EQ(result(), "loading");
    EXPECT_TRUE(sync->isRunning());
    settle();
    const juce::var b = beacon();
    EXPECT_EQ(b["result"].toString(), "ok");
    EXPECT_EQ(b["pluginId"].toString(), "oqp_initsaw01");
    EXPECT_EQ(host().view().id, "oqp_initsaw01");
    EXPECT_TRUE(account->auth->isClosing()) << "the sign-in manager's last client left";
    sync->start(0);
    EXPECT_FALSE(sync->isRunning()) << "the sync service's last user left";

    request(juce::String("r-2"), juce::String("oqp_nothere01"), juce::String("1.0.0"), juce::String("Ghost"));
    tick();
    settle();
    EXPECT_EQ(result(),
              utf8("\xe2\x80\x9cGhost\xe2\x80\x9d isn\xe2\x80\x99t in this computer\xe2\x80\x99s Library yet"));
    EXPECT_EQ(account->listings(), 2u) << "one package listing per sync";
}

// The sync finds the sign-in gone (the provider refuses the refresh).
TEST_F(LoadRequests, SyncFindsTheUserSignedOut) {
    make(true);
    account->fake.script("/api/library", {oqtest::reply(401), oqtest::reply(401), oqtest::reply(401)});
    account->fake.script("/oidc/token", {oqtest::reply(400, R"({"error":"invalid_grant"})")});
    request(juce::String("r-1"), juce::String("oqp_initsaw01"));
    tick();
    settle();
    ASSERT_TRUE(messages.runUntil([&] { return result() != "loading"; }));
    EXPECT_EQ(result(), "Sign in to Orquilo in this plugin to sync it");
}

// A request arriving while a run is going waits for that run's report.
TEST_F(LoadRequests, ARunInProgressServes) {
    make(true);
    publishInstrument();
    account->fake.script("/api/library", {oqtest::delayed(oqtest::reply(200, R"({"items":[]})"), 300)});
    sync->addUser();
    sync->start(0);
    request(juce::String("r-1"), juce::String("oqp_initsaw01"));
    tick();
    EXPECT_EQ(result(), "loading");
    settle();
    // That run listed nothing; the package is still missing after it.
    EXPECT_EQ(result(),
              utf8("\xe2\x80\x9cInit Saw\xe2\x80\x9d isn\xe2\x80\x99t in this computer\xe2\x80\x99s Library yet"));
    EXPECT_EQ(account->listings(), 1u) << "no second run was started";
    sync->removeUser();
}

// The instance goes while its request's sync runs (which then brings the
// package): no reply is recorded and nothing is loaded, both files are gone,
// and the registrations are still given back.
TEST_F(LoadRequests, DestroyedDuringTheSync) {
    make(true);
    publishInstrument();
    const oqtest::FakeLibrary::Json listing = {{"items", {instrumentItem()}}};
    account->fake.script("/api/library", {oqtest::delayed(oqtest::reply(200, listing.dump()), 300)});
    request(juce::String("r-1"), juce::String("oqp_initsaw01"));
    tick();
    const juce::String gone = id();
    request(juce::String("r-2"), juce::String("oqp_initsaw01"));
    processor.reset();
    EXPECT_TRUE(slots.names().isEmpty()) << slots.names().joinIntoString(" ");
    settle();
    EXPECT_EQ(library.plugins().findChildFiles(juce::File::findFiles, false, "*.oq").size(), 1)
        << "the run went on and brought the package";
    EXPECT_TRUE(slots.names().isEmpty()) << slots.names().joinIntoString(" ");
    EXPECT_TRUE(account->auth->isClosing());
    EXPECT_FALSE(slots.beaconFile(gone).exists());
}

// A library entry that is a FIFO with no writer is refused at once: opened
// to be read, it would hold the message thread until a writer came.
TEST_F(LoadRequests, AFifoInTheLibraryIsRefused) {
    make(false);
    const juce::File fifo = library.plugins().getChildFile("oqp_initsaw01-1.0.0.oq");
    ASSERT_TRUE(fifo.getParentDirectory().createDirectory());
    ASSERT_EQ(::mkfifo(fifo.getFullPathName().toRawUTF8(), 0600), 0);
    // Should the read wait for a writer, one comes after 10 s, so that the
    // test fails instead of hanging.
    std::mutex mutex;
    std::condition_variable wake;
    bool finished = false, wrote = false;
    std::thread writer([&] {
        std::unique_lock<std::mutex> lock(mutex);
        if (wake.wait_for(lock, std::chrono::seconds(10), [&] { return finished; })) return;
        wrote = true;
        const int fd = ::open(fifo.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
    });
    request(juce::String("r-fifo"), juce::String("oqp_initsaw01"));
    tick();
    {
        std::lock_guard<std::mutex> lock(mutex);
        finished = true;
    }
    wake.notify_all();
    writer.join();
    EXPECT_FALSE(wrote) << "the request waited for a writer";
    EXPECT_EQ(result(), "Could not read " + fifo.getFullPathName());
    EXPECT_EQ(host().view().id, "");
}

} // namespace
