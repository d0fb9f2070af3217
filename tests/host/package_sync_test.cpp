// The package sync against the loopback account service: what it installs,
// updates and removes, the state file it keeps, listings that must change
// nothing, packages it must refuse, names that collide, and the lock.
#include "host/library/package_sync.h"
#include "host/library/sync_lock.h"
#include "host/library/sync_state.h"

#include "account_fixture.h"
#include "support/package_fixture.h"
#include "support/zip_builder.h"

#include "package/sha256.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <map>

namespace {

using oqhost::SyncReport;
using oqtest::Account;
using oqtest::TempFolder;
using Json = oqtest::FakeLibrary::Json;

// Several tests compare an installed file with a second call to this function, so equal arguments
// must give equal bytes. The padding adds one zero-filled entry, which the size cases use to push
// an otherwise valid package over the limit.
std::string packageBytes(const std::string& pluginId, size_t padding = 0) {
    auto fixture = oqtest::PackageFixture::instrument();
    fixture.set("manifest.json", "/id", pluginId);
    if (padding > 0) fixture.setBytes("samples/pad.bin", std::string(padding, '\0'));
    const auto zip = fixture.zip();
    return {zip.begin(), zip.end()};
}

// Gives the bare hex digest, the form the state file keeps under "sha256". The "hash" in a listing
// carries a "sha256:" prefix instead.
std::string sha256Of(const std::string& bytes) {
    return oq::Sha256::hex(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

// The item id is built from the blob name, which is why tests can take a package off the account
// with remove("item-b1"). A higher order means a later creation time and, as the service lists
// newest first, an earlier place in the listing.
Json pluginItem(const std::string& pluginId, const std::string& version, const std::string& name,
                const std::string& blob, int order, bool metadataAsText = false) {
    // The hash here is made from the blob's name and is no digest of the served bytes. Installs
    // still succeed, and the state file is expected to hold the digest of what was really
    // downloaded.
    Json block = {{"plugin_id", pluginId},
                  {"version", version},
                  {"name", name},
                  {"kind", "instrument"},
                  {"hash", "sha256:" + blob}};
    // The metadata reaches the sync in two shapes, as a JSON object or as a string holding JSON
    // text. Both must be understood, so the flag picks the shape.
    Json metadata = {{"oq_plugin", block}};
    return {{"id", "item-" + blob},  {"createdAt", oqtest::createdAt(order)},
            {"blobHash", blob},      {"mimeType", "application/zip"},
            {"tags", {"oq_plugin"}}, {"metadataJson", metadataAsText ? Json(metadata.dump()) : metadata}};
}

// GoogleTest builds a new fixture for each test, so the account, the folder and the order counter
// start afresh and no test sees what another one installed.
struct Sync : ::testing::Test {
    Account account;
    // Must stay declared before the plug-in folder below, whose initialiser reads root.dir.
    // Members are initialised in the order of their declaration.
    TempFolder root;
    // Two levels down, so that "../../x" still lands inside the test's folder.
    juce::File plugins = root.dir.getChildFile("library/Plugins");
    // A short lock wait lets the test with a held lock end after about 300 ms, and the empty pause
    // function makes pauses between download attempts take no time. The listing's own retries are
    // not shortened by this.
    oqhost::SyncOptions options = [] {
        oqhost::SyncOptions o;
        o.lockWaitMs = 300;
        o.download.pause = [](int) {};
        return o;
    }();
    // Starts well above the low numbers that the paging test gives its filler items, so a
    // published package is newer than the first hundred fillers.
    int order = 1000;

    // Runs one whole sync on the fixture's account and folder. The folder need not exist
    // beforehand, as most tests leave it to the sync to create.
    SyncReport run(std::atomic<bool>* cancel = nullptr) {
        return oqhost::syncMyPlugins(*account.auth, plugins, cancel, options);
    }

    // Lists a package on the account, with its blob served.
    void publish(const std::string& pluginId, const std::string& version, const std::string& name,
                 const std::string& blob, bool metadataAsText = false) {
        // The counter goes up before use, so a later call always yields a newer item. Publishing
        // b1 first and b2 second lists b2 ahead of b1.
        account.library().add(pluginItem(pluginId, version, name, blob, ++order, metadataAsText));
        // The bytes depend on the plugin id alone. Blobs b1 and b2 of one package are therefore
        // identical in content, and an update between them shows that the sync compares blob names
        // and not contents.
        account.library().setBlob(blob, packageBytes(pluginId));
    }

    // Every file in "Plugins" but the lock, with its contents.
    std::map<std::string, std::string> files() const {
        // A map keeps the names sorted, which gives names() a fixed order whatever order the file
        // system returns. A folder that does not exist gives an empty map.
        std::map<std::string, std::string> out;
        // The search takes files but no folders, does not descend, and includes names that begin
        // with a dot, so the state file shows up. A test that puts a folder in a file's place has
        // to check that folder separately.
        for (const auto& f : plugins.findChildFiles(juce::File::findFiles, false, "*"))
            if (f.getFileName() != oqhost::kSyncLockName) {
                // The contents are read as raw bytes with an explicit size, since a zip holds zero
                // bytes that would cut short a text comparison.
                juce::MemoryBlock data;
                f.loadFileAsData(data);
                out[f.getFileName().toStdString()] =
                    std::string(static_cast<const char*>(data.getData()), data.getSize());
            }
        return out;
    }
    // The order is by byte value, so expected lists must follow it: "pad-1.0-2.oq" comes before
    // "pad-1.0.oq" because a hyphen sorts before a full stop, and the state file's leading dot
    // puts it ahead of the letters.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (auto& [name, content] : files()) out.push_back(name);
        return out;
    }
    // Parsing runs with exceptions turned off. A missing or malformed file gives a discarded
    // value, which equals no real JSON, so the comparison fails instead of throwing.
    Json state() const {
        return Json::parse(plugins.getChildFile(".orquilo-sync.json").loadFileAsString().toStdString(), nullptr, false);
    }
    // Counts since the last clearLog(). A download begins by asking for a stream address, so zero
    // means that no download was started.
    size_t streamUrlRequests() const { return account.fake.requestsTo("/api/library/stream-url").size(); }
};

// Covers a first install and an idle second run. The title "Deep Bass Mk II" at 1.2.0-beta becomes
// deep-bass-mk-ii-1.2.0.oq: lower case, hyphens for spaces, and the version without its suffix,
// while the state entry keeps the full version.
TEST_F(Sync, InstallsThenFindsNothingToDo) {
    publish("oqp_bass0001", "1.2.0-beta", "Deep Bass Mk II", "b1");
    // The literal is split because a hex escape takes in every hex digit that follows: in one
    // piece, \x9c would swallow the "be" of "ber". The leading non-ASCII letter has no place in
    // the file name, which becomes ber-pad-2.oq. This item also sends its metadata as text.
    publish("oqp_pad00001", "2",
            "\xc3\x9c"
            "ber Pad!",
            "p1", true);
    const auto first = run();
    EXPECT_EQ(first.added, 2);
    EXPECT_EQ(first.summary(), "My plugins: 2 new.");
    EXPECT_EQ(names(), (std::vector<std::string>{".orquilo-sync.json", "ber-pad-2.oq", "deep-bass-mk-ii-1.2.0.oq"}));
    EXPECT_EQ(files()["deep-bass-mk-ii-1.2.0.oq"], packageBytes("oqp_bass0001"));

    // The raw text is needed here, as a JSON parser treats both kinds of line end as white space
    // and would hide a difference.
    const auto text = plugins.getChildFile(".orquilo-sync.json").loadFileAsString();
    EXPECT_TRUE(text.contains("\r\n"));
    // With the CR LF pairs taken out, a line feed that remains must have stood alone.
    EXPECT_FALSE(text.replace("\r\n", "").containsChar('\n')) << "every line ends in CR LF";
    EXPECT_EQ(state(), Json::parse(R"({"oqp_bass0001":{"file":"deep-bass-mk-ii-1.2.0.oq","blob":"b1",
        "version":"1.2.0-beta","name":"Deep Bass Mk II","sha256":")" +
                                   sha256Of(packageBytes("oqp_bass0001")) +
                                   R"("},"oqp_pad00001":{"file":"ber-pad-2.oq","blob":"p1",
        "version":"2","name":"Über Pad!","sha256":")" +
                                   sha256Of(packageBytes("oqp_pad00001")) + R"("}})"));
    const auto written = state();
    EXPECT_EQ(written.begin().key(), "oqp_bass0001") << "entries in plugin id order";

    // The log is emptied so that the counts below belong to the second run alone.
    account.fake.clearLog();
    const auto second = run();
    EXPECT_EQ(second.unchanged, 2);
    EXPECT_EQ(second.added + second.updated + second.removed + second.failed, 0);
    EXPECT_EQ(second.summary(), "Your plugins are up to date.");
    // An unchanged package costs no request of its own: the blob name in the listing, the state
    // entry and the file on disk are enough to decide.
    EXPECT_EQ(streamUrlRequests(), 0u);
    // The first page carries no cursor. With two items the page is far from full, so this listing
    // needs no second one.
    EXPECT_EQ(account.fake.requestsTo("/api/library").at(0).query, "tag=oq_plugin&pageLimit=100");
}

TEST_F(Sync, LockFileIsPrivate) {
    publish("oqp_bass0001", "1.0", "Bass", "b1");
    run();
    struct stat st {};
    // The lock file stays in the folder after the run has let go of it, so its permissions can
    // still be read here.
    ASSERT_EQ(::stat(plugins.getChildFile(oqhost::kSyncLockName).getFullPathName().toRawUTF8(), &st), 0);
    // The mask keeps the nine permission bits and drops the file type. 0600 means that the owner
    // can read and write and nobody else can do either.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// One package for each kind of change, all handled in a single run, so that the counts also show
// that the kinds do not disturb one another.
TEST_F(Sync, ChangesBetweenRuns) {
    publish("oqp_bass0001", "1.0", "Bass", "b1");
    publish("oqp_lead0001", "1.0", "Lead", "l1");
    publish("oqp_keys0001", "1.0", "Keys", "k1");
    publish("oqp_drop0001", "1.0", "Drop", "d1");
    ASSERT_EQ(run().added, 4);
    // This file has no entry in the state, so the sync must treat it as not its own, even though
    // its name looks like an id and a version.
    plugins.getChildFile("oqp_manual01-1.0.0.oq").replaceWithText("a copy the user made");

    account.library().clear();
    publish("oqp_bass0001", "1.1", "Bass", "b2");         // new blob: replaced in place
    publish("oqp_lead0001", "1.0", "Lead Synth", "l2");   // renamed: new file, old one deleted
    publish("oqp_keys0001", "1.0", "Keys Renamed", "k1"); // same blob: left as it is
    // "Drop" left the account.
    const auto report = run();
    EXPECT_EQ(report.updated, 2);
    EXPECT_EQ(report.unchanged, 1);
    EXPECT_EQ(report.removed, 1);
    EXPECT_EQ(report.summary(), "My plugins: 2 updated, 1 removed.");
    // The version is part of the name, so Bass moves from bass-1.0.oq to bass-1.1.oq. Keys keeps
    // the file name made from its old title, because its blob is still k1 and nothing was
    // downloaded.
    EXPECT_EQ(names(), (std::vector<std::string>{".orquilo-sync.json", "bass-1.1.oq", "keys-1.0.oq",
                                                 "lead-synth-1.0.oq", "oqp_manual01-1.0.0.oq"}));
    EXPECT_EQ(state()["oqp_bass0001"]["blob"], "b2");
    std::vector<std::string> ids;
    const auto written = state();
    for (auto it = written.begin(); it != written.end(); ++it) ids.push_back(it.key());
    EXPECT_EQ(ids, (std::vector<std::string>{"oqp_bass0001", "oqp_keys0001", "oqp_lead0001"}))
        << "updated entries keep their place";

    // The state still has an entry for Keys, so the reinstall counts as an update and not as new.
    // It is written under the current title, which is why the file returns as keys-renamed-1.0.oq.
    plugins.getChildFile("keys-1.0.oq").deleteFile();
    const auto again = run();
    EXPECT_EQ(again.updated, 1) << "a file deleted by hand comes back";
    EXPECT_EQ(again.unchanged, 2);
    EXPECT_TRUE(plugins.getChildFile("keys-renamed-1.0.oq").existsAsFile());
}

// An unreadable listing must not be mistaken for an account without packages, because an empty
// account makes the sync remove what it installed. These cases pin down the difference.
TEST_F(Sync, ListingsThatChangeNothing) {
    publish("oqp_bass0001", "1.0", "Bass", "b1");
    ASSERT_EQ(run().added, 1);
    const auto before = files();
    struct Case {
        const char* label;
        int status;
        std::string body;
        std::string summary;
    };
    // Two of the answers have status 200, so success cannot be judged by the status alone: the
    // body must also be JSON that holds the items. The 204 shows that another success status
    // without a body is refused as well.
    const Case cases[] = {
        {"a captive portal's page", 200, "<html>Welcome to the hotel network</html>",
         "Couldn't list your plugins (200)."},
        {"an object without items", 200, "{\"error\":\"maintenance\"}", "Couldn't list your plugins (200)."},
        {"a refused listing", 404, "", "Couldn't list your plugins (404)."},
        {"no content", 204, "", "Couldn't list your plugins (204)."},
    };
    for (const auto& c : cases) {
        // One failing answer is enough for each case, since none of these is retried. The next
        // loop pass scripts its own.
        account.library().failListing(1, c.status, c.body);
        const auto report = run();
        EXPECT_EQ(report.summary().toStdString(), c.summary) << c.label;
        // Even the unchanged count stays at zero, which shows that the run stopped before it
        // compared any package.
        EXPECT_EQ(report.removed + report.added + report.unchanged, 0) << c.label;
        EXPECT_EQ(files(), before) << c.label;
    }

    // The service refuses the token even after a refresh: still signed in here.
    account.fake.script("/api/library", {oqtest::reply(401), oqtest::reply(401)});
    auto report = run();
    EXPECT_EQ(report.summary(), oqhost::kSyncSignedIn);
    EXPECT_FALSE(report.signedOut);

    // A second account that is not signed in, run against the same folder, shows that signing out
    // leaves installed packages in place.
    Account signedOut(false);
    report = oqhost::syncMyPlugins(*signedOut.auth, plugins, nullptr, options);
    EXPECT_TRUE(report.signedOut);
    EXPECT_EQ(report.summary(), "Sign in to get the plugins you build on Orquilo.");
    EXPECT_EQ(files(), before);
}

// Slow: a lost connection and a server error are retried for 7 s first.
TEST_F(Sync, OfflineAndServerError) {
    publish("oqp_bass0001", "1.0", "Bass", "b1");
    ASSERT_EQ(run().added, 1);
    const auto before = files();
    // A separate client that cannot reach the service, used with the same folder, so there is
    // something installed that a wrong reading could remove.
    auto offline = account.offline();
    EXPECT_EQ(oqhost::syncMyPlugins(*offline, plugins, nullptr, options).summary(), oqhost::kSyncOffline);
    EXPECT_EQ(files(), before);

    // Four errors cover the first attempt and its retries. A fifth attempt would meet the normal
    // listing and succeed, so this also limits how often the sync asks.
    account.fake.script("/api/library", std::vector<oqtest::ScriptedReply>(4, oqtest::reply(500)));
    EXPECT_EQ(run().summary(), "Couldn't list your plugins (500).");
    EXPECT_EQ(files(), before);
}

// Removal depends on having seen the whole listing. The three parts cover an empty account, a
// listing that ends exactly on a page boundary, and one cut off by the page limit.
TEST_F(Sync, PagesAndCompleteness) {
    publish("oqp_bass0001", "1.0", "Bass", "b1");
    ASSERT_EQ(run().added, 1);

    // No items at all: every synced package goes, a manual copy stays.
    account.library().clear();
    plugins.getChildFile("oqp_manual01-1.0.0.oq").replaceWithText("copy");
    account.fake.clearLog();
    auto report = run();
    EXPECT_EQ(report.removed, 1);
    EXPECT_EQ(report.summary(), "My plugins: 1 removed.");
    EXPECT_EQ(names(), (std::vector<std::string>{".orquilo-sync.json", "oqp_manual01-1.0.0.oq"}));
    // The state is rewritten as an empty object and not deleted, so the next run finds a valid
    // file.
    EXPECT_EQ(state(), Json::object());
    EXPECT_EQ(account.listings(), 1u);

    // Exactly 100 items: a second page is asked for and comes back empty.
    publish("oqp_bass0001", "1.0", "Bass", "b1");
    // These 99 fillers and the Bass package make 100 items, exactly one full page. Their metadata
    // has no package block, so they take up room in the listing without being installed.
    for (int n = 0; n < 99; ++n)
        account.library().add({{"id", "x" + std::to_string(n)},
                               {"createdAt", oqtest::createdAt(n)},
                               {"tags", {"oq_plugin"}},
                               {"metadataJson", "{}"}});
    account.fake.clearLog();
    ASSERT_EQ(run().added, 1);
    // A full page cannot tell whether more follows, hence the second request. Its cursor is the
    // last item of the first page, the oldest one, x0, with the colons of its creation time
    // percent-encoded.
    const auto pages = account.fake.requestsTo("/api/library");
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[1].query, "tag=oq_plugin&pageLimit=100&afterCreatedAt=" +
                                  std::string("2026-01-01T00%3A00%3A00.000000Z") + "&afterId=x0");

    // Over 2,000 items: 20 pages, what they hold is synced, nothing removed.
    publish("oqp_lead0001", "1.0", "Lead", "l1");
    // The account then holds 2,100 fillers and Lead, 2,101 items once Bass is removed, while 20
    // pages of 100 show 2,000. Lead has order 1003 and 1,096 fillers are newer, so it falls on
    // page 11 and is seen.
    for (int n = 99; n < 2100; ++n)
        account.library().add({{"id", "x" + std::to_string(n)},
                               {"createdAt", oqtest::createdAt(n)},
                               {"tags", {"oq_plugin"}},
                               {"metadataJson", "{}"}});
    account.library().remove("item-b1"); // gone from the account, but the listing is cut
    account.fake.clearLog();
    report = run();
    EXPECT_EQ(account.listings(), 20u);
    EXPECT_EQ(report.added, 1);
    // Bass is missing from what was listed, but a cut listing cannot prove that it left the
    // account, so its file and its entry both stay.
    EXPECT_EQ(report.removed, 0);
    EXPECT_TRUE(plugins.getChildFile("bass-1.0.oq").existsAsFile());
    EXPECT_TRUE(state().contains("oqp_bass0001"));
}

// Covers which item wins when several share a plugin id, and which items are passed over without
// being counted as failures.
TEST_F(Sync, ItemsThatAreSkippedOrChosen) {
    publish("oqp_vers0001", "1.2", "Versions", "v12");
    // The parts of a version compare as numbers, so 1.10 is newer than 1.2, although as text it
    // would sort before it.
    publish("oqp_vers0001", "1.10", "Versions", "v110");
    // 1.10.0-rc and 1.10.0 read alike (and newer than 1.10): the first listed holds.
    publish("oqp_vers0001", "1.10.0-rc", "Versions", "v110rc");
    publish("oqp_vers0001", "1.10.0", "Versions", "v1100");
    publish("oqp_text0001", "1.0", "Text Meta", "t1", true);
    // A bad id: an escape from the folder, and names the pattern refuses.
    for (const auto& bad : {"../../x", "oqp_../../evil", "OQP_UPPER0001", ""})
        account.library().add(pluginItem(bad, "1.0", "Evil", std::string("e-") + bad, ++order));
    // The id is valid but the item has no blob hash, so there is nothing to fetch. It too is
    // passed over and not reported as failed.
    account.library().add({{"id", "noblob"},
                           {"createdAt", "0"},
                           {"tags", {"oq_plugin"}},
                           {"metadataJson", {{"oq_plugin", {{"plugin_id", "oqp_noblob01"}}}}}});
    const auto report = run();
    EXPECT_EQ(report.added, 2);
    EXPECT_EQ(report.failed, 0);
    EXPECT_EQ(names(), (std::vector<std::string>{".orquilo-sync.json", "text-meta-1.0.oq", "versions-1.10.0.oq"}));
    EXPECT_EQ(state()["oqp_vers0001"]["blob"], "v1100") << "listed newest first, so 1.10.0 was met first";
    // One request per installed package: the versions that lost are not downloaded first and
    // discarded afterwards.
    EXPECT_EQ(streamUrlRequests(), 2u);
    // From library/Plugins, one step up leads to library/x and two steps lead to x in the test's
    // root. Both places are checked, as is any name containing "evil" at any depth.
    EXPECT_FALSE(root.dir.getChildFile("library/x").exists());
    EXPECT_FALSE(root.dir.getChildFile("x").exists());
    EXPECT_EQ(root.dir.findChildFiles(juce::File::findFilesAndDirectories, true, "*evil*").size(), 0);
}

TEST_F(Sync, VersionOrderNotListingOrder) {
    // 1.10 listed before 1.2 and after it: 1.10 wins either way.
    publish("oqp_vers0001", "1.10", "V", "a110");
    // Published second, so listed first. A sync that took the first item it met would choose 1.2
    // here.
    publish("oqp_vers0001", "1.2", "V", "a12");
    publish("oqp_vers0002", "1.2", "W", "b12");
    // The reverse case: here 1.10 is the newer item and comes first, so a sync that let the last
    // item win would fail.
    publish("oqp_vers0002", "1.10", "W", "b110");
    run();
    EXPECT_EQ(state()["oqp_vers0001"]["blob"], "a110");
    EXPECT_EQ(state()["oqp_vers0002"]["blob"], "b110");
}

// A failed update must leave the earlier version as it was: the same file, the same bytes and the
// same state entry. Since nothing changes, each case starts from the situation the one before it
// started from.
TEST_F(Sync, DownloadsThatFail) {
    publish("oqp_keep0001", "1.0", "Keep", "old");
    ASSERT_EQ(run().added, 1);
    const auto keptBefore = files()["keep-1.0.oq"];

    // Each case changes just what the service hands out for the blob "new". The listing stays the
    // same throughout.
    struct Case {
        const char* label;
        std::function<void(oqtest::FakeLibrary&)> serve;
    };
    // The size cases pad the package by the full limit, so the manifest and the zip's own
    // structure take it over. With no declared length the excess can be noticed only while
    // receiving, so both ways are tried.
    const Case cases[] = {
        {"another package's manifest id", [](auto& l) { l.setBlob("new", packageBytes("oqp_other001")); }},
        {"not a zip", [](auto& l) { l.setBlob("new", "just text"); }},
        {"a zip without manifest",
         [](auto& l) {
             // This archive is well formed and can be opened, so the refusal must come from the
             // absent manifest and not from a broken zip.
             const auto zip = oqtest::ZipBuilder().add(oqtest::ZipEntry::stored("readme.txt", "hi")).build();
             l.setBlob("new", std::string(zip.begin(), zip.end()));
         }},
        {"over 16 MiB, length declared",
         [](auto& l) { l.setBlob("new", packageBytes("oqp_keep0001", oqhost::kMaxSyncedPackageBytes)); }},
        {"over 16 MiB, length undeclared",
         [](auto& l) { l.setBlob("new", packageBytes("oqp_keep0001", oqhost::kMaxSyncedPackageBytes), false); }},
        {"stream address refused", [](auto&) {}},
        {"stream address empty",
         [](auto& l) {
             // The blob itself is a good package with the right id. The empty address is the one
             // thing wrong, so the failure can come from nothing else.
             l.setBlob("new", packageBytes("oqp_keep0001"));
             l.setStreamUrl("new", "");
         }},
    };
    for (const auto& c : cases) {
        account.library().clear();
        // Version 2.0 and a blob name other than "old" make the sync attempt an update in every
        // pass.
        account.library().add(pluginItem("oqp_keep0001", "2.0", "Keep", "new", ++order));
        account.library().setBlob("new", "");
        oqtest::FakeLibrary fresh; // the case's blob only
        c.serve(account.library());
        // This case has an empty serve function and is set up here, recognised by its label. The
        // two texts must be changed together.
        if (std::string(c.label) == "stream address refused")
            account.library().setStreamUrl("new", "/api/library/blobs/missing");
        const auto report = run();
        EXPECT_EQ(report.failed, 1) << c.label;
        EXPECT_EQ(report.summary(), "My plugins: 1 couldn't download.") << c.label;
        EXPECT_EQ(names(), (std::vector<std::string>{".orquilo-sync.json", "keep-1.0.oq"})) << c.label;
        EXPECT_EQ(files()["keep-1.0.oq"], keptBefore) << c.label;
        EXPECT_EQ(state()["oqp_keep0001"]["blob"], "old") << c.label;
        // Puts the normal address back, so that an override made by one case does not also make
        // the next one fail.
        account.library().setStreamUrl("new", oqtest::FakeLibrary::blobPath("new"));
    }
    // A stream address the service does not know: 404.
    account.library().clear();
    // Here the item is listed but no blob was ever set for it, unlike the cases above, which at
    // least start with an empty one.
    account.library().add(pluginItem("oqp_keep0001", "2.0", "Keep", "unknown-blob", ++order));
    EXPECT_EQ(run().failed, 1);
    EXPECT_EQ(state()["oqp_keep0001"]["blob"], "old");
}

// "Pad" and "Pad!" both reduce to pad-1.0.oq, since punctuation does not survive into a file name.
// The second package gets a number before the extension instead of overwriting the first.
TEST_F(Sync, CollidingNamesGetTheirOwnFiles) {
    publish("oqp_pada0001", "1.0", "Pad", "a1");
    publish("oqp_padb0001", "1.0", "Pad!", "b1");
    EXPECT_EQ(run().added, 2);
    EXPECT_EQ(names(), (std::vector<std::string>{".orquilo-sync.json", "pad-1.0-2.oq", "pad-1.0.oq"}));
    // oqp_pada0001 gets the plain name although oqp_padb0001 was published later and so stands
    // ahead of it in the listing.
    EXPECT_EQ(state()["oqp_pada0001"]["file"], "pad-1.0.oq");
    EXPECT_EQ(state()["oqp_padb0001"]["file"], "pad-1.0-2.oq");
    EXPECT_EQ(files()["pad-1.0-2.oq"], packageBytes("oqp_padb0001"));

    const auto again = run();
    EXPECT_EQ(again.unchanged, 2) << "both files are there";

    // The first leaves the account: only its own file goes.
    account.library().remove("item-a1");
    // The remaining package keeps pad-1.0-2.oq even though the plain name is free again. A file is
    // not renamed as long as its package is unchanged.
    EXPECT_EQ(run().removed, 1);
    EXPECT_EQ(names(), (std::vector<std::string>{".orquilo-sync.json", "pad-1.0-2.oq"}));
}

TEST_F(Sync, SharedFileOfAnOlderStateIsKept) {
    // An older sync left two entries naming one file.
    plugins.createDirectory();
    plugins.getChildFile("pad-1.0.oq").replaceWithText("shared");
    // This file lies one level above "Plugins", exactly where the entry "../outside.oq" in the
    // state below points.
    plugins.getSiblingFile("outside.oq").replaceWithText("not the sync's");
    // Five entries: two that share a file, one that leads out of the folder, one that names the
    // state file itself, and one that is not an object. Only oqp_padb0001 will still be on the
    // account.
    plugins.getChildFile(".orquilo-sync.json")
        .replaceWithText(R"({"oqp_pada0001":{"file":"pad-1.0.oq","blob":"a1","version":"1.0","name":"Pad"},
            "oqp_padb0001":{"file":"pad-1.0.oq","blob":"b1","version":"1.0","name":"Pad"},
            "oqp_slash001":{"file":"../outside.oq","blob":"s"},
            "oqp_dotted01":{"file":".orquilo-sync.json","blob":"d"},
            "oqp_notobj01":"pad-1.0.oq"})");
    publish("oqp_padb0001", "1.0", "Pad", "b1");
    const auto report = run();
    // The count is of entries dropped from the state, not of files deleted. Four entries go, yet
    // all the files they named are still there.
    EXPECT_EQ(report.removed, 4);
    EXPECT_EQ(report.unchanged, 1);
    EXPECT_TRUE(plugins.getChildFile("pad-1.0.oq").existsAsFile()) << "still named by the remaining entry";
    EXPECT_TRUE(plugins.getSiblingFile("outside.oq").existsAsFile());
    EXPECT_TRUE(plugins.getChildFile(".orquilo-sync.json").existsAsFile());
    // The remaining entry matched by its blob and was not downloaded, so it is kept as it was,
    // without a hash.
    EXPECT_EQ(state(),
              Json::parse(R"({"oqp_padb0001":{"file":"pad-1.0.oq","blob":"b1","version":"1.0","name":"Pad"}})"));
}

// Names already taken in "Plugins" by something the sync did not write: the
// package gets the next free name, and neither install nor removal touches
// what was there.
TEST_F(Sync, NamesTakenByTheUserAreNeverReplacedOrDeleted) {
    const auto outside = root.dir.getChildFile("outside.oq");
    struct Case {
        const char* name;
        const char* pluginId;
        const char* title;
        std::vector<std::string> taken; // the user's, in "Plugins"
        const char* kind;               // "file", "folder", "dangling link" or "link"
        const char* installed;
    };
    // The title of the id fallback case has no characters that can go into a file name, so the
    // name is built from the plugin id and version. Numbering starts at 2 and goes up until a name
    // is free, giving -3 when -2 is also taken.
    const std::vector<Case> cases{
        {"the user's file under the synced name",
         "oqp_mypad001",
         "My Pad",
         {"my-pad-1.0.0.oq"},
         "file",
         "my-pad-1.0.0-2.oq"},
        {"a project copy under the id fallback",
         "oqp_symbol01",
         "\xe2\x99\xaa\xe2\x99\xaa",
         {"oqp_symbol01-1.0.0.oq"},
         "file",
         "oqp_symbol01-1.0.0-2.oq"},
        {"the next name taken too",
         "oqp_mypad001",
         "My Pad",
         {"my-pad-1.0.0.oq", "my-pad-1.0.0-2.oq"},
         "file",
         "my-pad-1.0.0-3.oq"},
        {"a folder under the synced name",
         "oqp_mypad001",
         "My Pad",
         {"my-pad-1.0.0.oq"},
         "folder",
         "my-pad-1.0.0-2.oq"},
        {"a dangling link under the synced name",
         "oqp_mypad001",
         "My Pad",
         {"my-pad-1.0.0.oq"},
         "dangling link",
         "my-pad-1.0.0-2.oq"},
        {"a link to a file elsewhere", "oqp_mypad001", "My Pad", {"my-pad-1.0.0.oq"}, "link", "my-pad-1.0.0-2.oq"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the previous case completely, including its state and lock. The file outside is
        // written again as well, so damage done in one case would not carry over to the next.
        plugins.deleteRecursively();
        ASSERT_TRUE(plugins.createDirectory());
        ASSERT_TRUE(outside.replaceWithText("the user's, elsewhere"));
        const std::string kind = c.kind;
        for (const auto& name : c.taken) {
            const auto file = plugins.getChildFile(name);
            // The pointer refers to text held by the file object, so it is valid for as long as
            // that object lives, which covers its use in the symlink calls.
            const auto path = file.getFullPathName().toRawUTF8();
            bool made = false;
            if (kind == "file") made = file.replaceWithText("the user's own " + juce::String(name));
            // Creating the inner file creates its parent folder too, and that folder is what
            // occupies the package's name.
            if (kind == "folder") made = file.getChildFile("inside.txt").create().wasOk();
            // The target does not exist, so an ordinary existence test, which follows the link,
            // would report the name as free. The link itself has to be noticed.
            if (kind == "dangling link") made = ::symlink("nowhere.oq", path) == 0;
            if (kind == "link") made = ::symlink(outside.getFullPathName().toRawUTF8(), path) == 0;
            ASSERT_TRUE(made) << name;
        }
        // In the folder case this snapshot is empty, as files() lists no folders. The separate
        // check of inside.txt further down makes up for that.
        const auto before = files();
        account.library().clear();
        publish(c.pluginId, "1.0.0", c.title, std::string("blob-") + c.pluginId);
        ASSERT_EQ(run().added, 1);
        EXPECT_EQ(state()[c.pluginId]["file"], c.installed);
        EXPECT_EQ(files()[c.installed], packageBytes(c.pluginId));
        for (const auto& [name, content] : before) EXPECT_EQ(files()[name], content) << name;

        // The package leaves the account: only the sync's own file goes.
        account.library().clear();
        EXPECT_EQ(run().removed, 1);
        EXPECT_FALSE(plugins.getChildFile(c.installed).exists());
        auto after = files();
        // The sync leaves an empty state file behind, which was not there when the snapshot was
        // taken.
        after.erase(".orquilo-sync.json");
        EXPECT_EQ(after, before);
        const auto first = plugins.getChildFile(c.taken[0]);
        EXPECT_TRUE(kind != "folder" || first.getChildFile("inside.txt").existsAsFile());
        EXPECT_TRUE(kind != "dangling link" || first.isSymbolicLink());
        // Neither the install nor the removal may reach through the link and change the file it
        // points to.
        EXPECT_EQ(outside.loadFileAsString(), "the user's, elsewhere");
    }
}

// A synced file the user has changed is theirs from then on: an update goes
// beside it and a removal leaves it. A file the state of an older version
// names without a hash cannot be told from the user's and is kept as well.
TEST_F(Sync, FilesChangedSinceTheSyncWroteThemAreKept) {
    publish("oqp_pad00001", "1.0", "Pad", "p1");
    publish("oqp_lead0001", "1.0", "Lead", "l1");
    ASSERT_EQ(run().added, 2);
    // The digest of this text differs from the one in the state entry, and that is how the sync
    // can tell that the file is no longer what it wrote.
    ASSERT_TRUE(plugins.getChildFile("pad-1.0.oq").replaceWithText("edited by the user"));

    account.library().clear();
    publish("oqp_pad00001", "1.0", "Pad", "p2"); // a new blob under the same name
    publish("oqp_lead0001", "1.0", "Lead", "l2");
    EXPECT_EQ(run().updated, 2);
    EXPECT_EQ(files()["pad-1.0.oq"], "edited by the user");
    // The update may not use pad-1.0.oq, so it goes to the next free name and the entry now points
    // there. The edited file no longer belongs to any entry.
    EXPECT_EQ(state()["oqp_pad00001"]["file"], "pad-1.0-2.oq");
    EXPECT_EQ(state()["oqp_lead0001"]["file"], "lead-1.0.oq") << "its own unchanged file is replaced in place";
    EXPECT_EQ(names(), (std::vector<std::string>{".orquilo-sync.json", "lead-1.0.oq", "pad-1.0-2.oq", "pad-1.0.oq"}));

    // An entry as an older version wrote it: no hash.
    auto old = state();
    // Without the digest, there is no way to show that lead-1.0.oq is unchanged, even though in
    // fact it is.
    old["oqp_lead0001"].erase("sha256");
    ASSERT_TRUE(plugins.getChildFile(".orquilo-sync.json").replaceWithText(old.dump()));
    account.library().clear();
    // Both entries go, but one file: pad-1.0-2.oq still matches its digest and is deleted, while
    // lead-1.0.oq has none to match and stays.
    EXPECT_EQ(run().removed, 2);
    EXPECT_EQ(names(), (std::vector<std::string>{".orquilo-sync.json", "lead-1.0.oq", "pad-1.0.oq"}));
    EXPECT_EQ(files()["pad-1.0.oq"], "edited by the user");
}

// Three faults, each set up so that the other two are out of the way. All of them end in the same
// message, but they differ in how far the run gets.
TEST_F(Sync, FolderFaults) {
    publish("oqp_bass0001", "1.0", "Bass", "b1");
    // The state file cannot be replaced (a folder stands in its way).
    plugins.getChildFile(".orquilo-sync.json/keep").createDirectory();
    auto report = run();
    // The package was installed before writing the state failed, so it is still counted, although
    // the summary shows the folder message instead of the count.
    EXPECT_EQ(report.added, 1);
    EXPECT_EQ(report.summary(), oqhost::kSyncFolderUnwritable);
    plugins.getChildFile(".orquilo-sync.json").deleteRecursively();

    // The lock file cannot be opened: nothing changes.
    const auto lock = plugins.getChildFile(oqhost::kSyncLockName);
    lock.deleteFile();
    // A folder under the lock's name cannot be opened as a file. Without the lock, the run must
    // stop before it touches anything.
    lock.createDirectory();
    const auto before = files();
    report = run();
    EXPECT_EQ(report.summary(), oqhost::kSyncFolderUnwritable);
    EXPECT_EQ(report.added, 0);
    EXPECT_EQ(files(), before);
    lock.deleteRecursively();

    // "Plugins" cannot be created.
    const auto blocked = root.dir.getChildFile("blocked");
    blocked.replaceWithText("a file, not a folder");
    EXPECT_EQ(oqhost::syncMyPlugins(*account.auth, blocked.getChildFile("Plugins"), nullptr, options).summary(),
              oqhost::kSyncFolderUnwritable);
}

TEST_F(Sync, AnotherHolderOfTheLock) {
    publish("oqp_bass0001", "1.0", "Bass", "b1");
    plugins.createDirectory();
    // Taken without waiting and held until the test ends. Both holders are in the same process, so
    // the lock must keep them apart there too and not merely between processes.
    oqhost::SyncLock other(plugins, 0, nullptr);
    ASSERT_EQ(other.outcome(), oqhost::SyncLock::Outcome::held);
    const auto report = run();
    EXPECT_EQ(report.summary(), oqhost::kSyncBusy);
    EXPECT_EQ(report.added, 0);
    // A run that did not get the lock leaves no trace, not even a state file.
    EXPECT_EQ(names(), std::vector<std::string>{});
    EXPECT_EQ(streamUrlRequests(), 0u);
}

// A listing at the sync's cap of 2,000 packages, all new: each costs its
// stream address and its download (a probe and the file), nothing more, and
// the listing stops at 20 pages. The whole run once took 11 minutes: every
// exchange waited 100 ms in the HTTP transport and writing the state copied
// the whole text once per line. The time bound is six times the target on
// this machine and far below either fault, so that only a fault trips it.
TEST_F(Sync, TwoThousandPackagesCostTheirRequestsAndNoWaits) {
    constexpr int kPackages = 2000;
    for (int i = 0; i < kPackages; ++i) {
        // The id takes five letters and signs plus seven digits, 12 characters, and a closing
        // zero, so 16 bytes are enough.
        char id[16];
        std::snprintf(id, sizeof id, "oqp_t%07d", i);
        publish(id, "1.0", "Pack " + std::to_string(i), "blob" + std::to_string(i));
    }
    account.fake.clearLog();
    // A steady clock is used because the wall clock can be set while the test runs.
    const auto began = std::chrono::steady_clock::now();
    const auto report = run();
    const auto took = std::chrono::steady_clock::now() - began;
    EXPECT_EQ(report.added, kPackages);
    EXPECT_EQ(report.failed, 0);
    // The 2,000 items fill all 20 pages, and the sync stops there without asking for a 21st, even
    // though the last page was full.
    EXPECT_EQ(account.listings(), 20u);
    EXPECT_EQ(streamUrlRequests(), static_cast<std::size_t>(kPackages));
    std::size_t blobRequests = 0;
    for (const auto& r : account.fake.requests())
        if (r.path.rfind("/api/library/blobs/", 0) == 0) ++blobRequests;
    EXPECT_LE(blobRequests, 2u * kPackages);
    // One file for each package, and the state file.
    EXPECT_EQ(names().size(), static_cast<std::size_t>(kPackages) + 1);
    EXPECT_LT(std::chrono::duration_cast<std::chrono::seconds>(took).count(), 60);
}

// The state of many packages is written in time proportional to its length.
TEST_F(Sync, StateOfManyPackagesIsWrittenInOnePass) {
    ASSERT_TRUE(plugins.createDirectory());
    std::string text = "{";
    for (int i = 0; i < 20000; ++i)
        text += std::string(i > 0 ? "," : "") + "\"oqp_s" + std::to_string(i) + "\":{\"file\":\"f" + std::to_string(i) +
                ".oq\",\"blob\":\"b\",\"version\":\"1\",\"name\":\"n\"}";
    text += "}";
    ASSERT_TRUE(plugins.getChildFile(".orquilo-sync.json").replaceWithText(text));
    auto state = oqhost::SyncState::read(plugins);
    ASSERT_EQ(state.ids().size(), 20000);
    // Copying the text once per line took minutes at this size; one pass
    // takes a fraction of a second. The bound only catches the first.
    const auto began = std::chrono::steady_clock::now();
    ASSERT_TRUE(state.write());
    EXPECT_LT(std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - began).count(), 20);
    const auto written = plugins.getChildFile(".orquilo-sync.json").loadFileAsString().toStdString();
    std::size_t lines = 0;
    // Goes from one line feed to the next and looks at the byte before it. Testing the position
    // first keeps a line feed at the very start from reading before the text.
    for (std::size_t at = written.find('\n'); at != std::string::npos; at = written.find('\n', at + 1), ++lines)
        ASSERT_TRUE(at > 0 && written[at - 1] == '\r') << "line " << lines << " ends in LF alone";
    EXPECT_GT(lines, 20000u);
    // Reading the file back shows that the fast way of writing lost no entry.
    EXPECT_EQ(oqhost::SyncState::read(plugins).ids().size(), 20000);
}

// Builds one report up step by step, so each check also shows which field takes precedence over
// those set earlier.
TEST(SyncReport, Summary) {
    SyncReport r;
    EXPECT_EQ(r.summary(), "Your plugins are up to date.");
    r.unchanged = 5;
    // Neither the unchanged count nor the audio message is part of this summary, so the text stays
    // as it was.
    r.audioMessage = "Offline: showing the audio already on this computer.";
    EXPECT_EQ(r.summary(), "Your plugins are up to date.");
    r.added = 2;
    r.removed = 1;
    r.failed = 1;
    // Counts that are zero are left out, and the rest appear in a fixed order: new, updated,
    // removed, failed. It does not matter in which order the fields were set.
    EXPECT_EQ(r.summary(), "My plugins: 2 new, 1 removed, 1 couldn't download.");
    r.updated = 3;
    EXPECT_EQ(r.summary(), "My plugins: 2 new, 3 updated, 1 removed, 1 couldn't download.");
    // A message replaces the counts altogether, and being signed out, set next, replaces even the
    // message.
    r.message = "Another Orquilo plugin is syncing your plugins.";
    EXPECT_EQ(r.summary(), r.message);
    r.signedOut = true;
    EXPECT_EQ(r.summary(), "Sign in to get the plugins you build on Orquilo.");
}

} // namespace
