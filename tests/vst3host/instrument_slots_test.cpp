// The instrument's slot beacon and load requests end to end, inside the
// headless VST3 host: the bundle's own message thread drives the beacon with
// no editor open, track properties travel through the VST3 channel context,
// and requests load packages from the library or from the user's account
// (the loopback fake), the sign-in coming from a real Secret Service (the
// test runs under scripts/with-keyring.sh) holding a refresh token the fake
// issued. Two modules in one process (the bundle and a copy of it under
// another path, each with its own singletons) sync the same package at once.
#include "bundle_fixture.h"
#include "vst3_host.h"

#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <sqlite3.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <map>
#include <set>
#include <stdexcept>
#include <thread>

#include "fakes/fake_service.h"
#include "fakes/library_fake.h"
#include "support/package_fixture.h"

namespace {

using Json = oqtest::FakeLibrary::Json;

juce::File bundle() {
    return oqtest::vst3::bundleAt(OQ_VST3_BUNDLE);
}

// Waits for `condition` with the plug-in's threads running; false after 30 s
// (a hang guard, not a timing check).
template <typename F> bool waitFor(F condition) {
    for (int i = 0; i < 3000; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

// Stores the refresh token where the plug-ins look for it: the item of the
// Secret Service with service "com.orquilo.plugin" and account "refresh_token".
bool storeRefreshToken(const std::string& token) {
    static const SecretSchema schema = {
        "com.orquilo.plugin.RefreshToken",
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
         {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
         {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
    };
    GError* error = nullptr;
    const gboolean ok =
        secret_password_store_sync(&schema, SECRET_COLLECTION_DEFAULT, "Orquilo test", token.c_str(), nullptr, &error,
                                   "service", "com.orquilo.plugin", "account", "refresh_token", nullptr);
    if (error != nullptr) g_error_free(error);
    return ok != 0;
}

// The instrument fixture under another id, as a zip archive.
std::vector<std::uint8_t> instrumentPackage(const std::string& id) {
    auto fixture = oqtest::PackageFixture::instrument();
    fixture.set("manifest.json", "/id", id);
    fixture.set("manifest.json", "/name", "Pad " + id);
    return fixture.zip();
}

juce::AudioProcessor::BusesLayout stereoOut() {
    return oqtest::vst3::outputOnly(juce::AudioChannelSet::stereo());
}

class InstrumentSlots : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(library.createDirectory());
        ::setenv("ORQUILO_API_BASE", fake.baseUrl().c_str(), 1);
        ::setenv("ORQUILO_LOGTO_ISSUER", fake.issuer().c_str(), 1);
        ::setenv("ORQUILO_LOGTO_CLIENT_ID", "k7tmwz2rdh5nacf3xlu9j", 1);
    }
    void TearDown() override {
        instances.clear();
        for (const char* name : {"ORQUILO_API_BASE", "ORQUILO_LOGTO_ISSUER", "ORQUILO_LOGTO_CLIENT_ID"})
            ::unsetenv(name);
    }

    // The bundle copied under another path: the host loads it as a module of
    // its own, with singletons of its own (the sign-in manager, the sync
    // service and the audio index, each bound to this test's fake and
    // folders when first used).
    juce::File bundleCopy(const juce::String& folder) const {
        const juce::File copy = root.getChildFile(folder).getChildFile(bundle().getFileName());
        EXPECT_TRUE(copy.getParentDirectory().createDirectory());
        EXPECT_TRUE(bundle().copyDirectoryTo(copy));
        return copy;
    }

    juce::AudioPluginInstance& open(const juce::File& from) {
        auto loaded = oqtest::vst3::load(from);
        EXPECT_NE(loaded.instance, nullptr) << loaded.error;
        if (loaded.instance == nullptr) throw std::runtime_error("no instance");
        instances.push_back(std::move(loaded.instance));
        return *instances.back();
    }

    // The beacon files in the slots folder, by instance id.
    std::map<juce::String, juce::var> beacons() const {
        std::map<juce::String, juce::var> out;
        for (const auto& f : slots.findChildFiles(juce::File::findFiles, false, "*.json")) {
            if (f.getFileName().endsWith(".load.json")) continue;
            const juce::var v = juce::JSON::parse(f.loadFileAsString());
            if (v.isObject()) out[v["id"].toString()] = v;
        }
        return out;
    }
    juce::var beacon(const juce::String& id) const {
        const auto all = beacons();
        const auto it = all.find(id);
        return it == all.end() ? juce::var() : it->second;
    }
    // The id of the one beacon not in `known`.
    juce::String newBeacon(const std::set<juce::String>& known = {}) const {
        juce::String id;
        waitFor([&] {
            for (const auto& [each, value] : beacons())
                if (known.count(each) == 0) id = each;
            return id.isNotEmpty();
        });
        return id;
    }
    // A load request as the assistant writes it: a temporary file renamed into place.
    void request(const juce::String& id, const juce::String& req, const juce::String& pluginId) const {
        const juce::String text =
            "{\"req\": \"" + req + "\", \"pluginId\": \"" + pluginId + "\", \"version\": \"1.0.0\", \"name\": null}";
        const juce::File temp = slots.getChildFile(id + ".load.json." + req + ".tmp");
        ASSERT_TRUE(temp.replaceWithText(text));
        ASSERT_TRUE(temp.moveFileTo(slots.getChildFile(id + ".load.json")));
    }
    // Waits until the beacon of `id` answered `req`; its result.
    juce::String answer(const juce::String& id, const juce::String& req) const {
        juce::String result;
        waitFor([&] {
            const juce::var b = beacon(id);
            result = b["result"].toString();
            return b["req"].toString() == req && result != "loading";
        });
        return result;
    }

    void signIn() {
        ASSERT_TRUE(storeRefreshToken(fake.issueTokens().second)) << "no Secret Service: run under with-keyring.sh";
    }
    void publish(const std::string& id, const std::string& item, int order) {
        const auto zip = instrumentPackage(id);
        fake.library().add(
            {{"id", item},
             {"createdAt", "2026-01-01T00:00:0" + std::to_string(order) + ".000000Z"},
             {"blobHash", "blob-" + item},
             {"tags", {"oq_plugin"}},
             {"metadataJson", {{"oq_plugin", {{"plugin_id", id}, {"version", "1.0.0"}, {"name", id}}}}}});
        fake.library().setBlob("blob-" + item, std::string(zip.begin(), zip.end()));
    }

    oqtest::FakeService fake;
    // The library, the slot files and the bundle copies of this test.
    oqtest::vst3::BundleFolders folders{"oq-instrument-slots"};
    const juce::File &root = folders.root, &slots = folders.slots, &library = folders.library;
    std::vector<std::unique_ptr<juce::AudioPluginInstance>> instances;
};

// With no editor open, the bundle's own message thread keeps the beacon
// fresh; the DAW's track name and colour reach it; it goes with the instance.
TEST_F(InstrumentSlots, BeaconLivesWithTheInstance) {
    auto& p = open(bundle());
    const juce::String id = newBeacon();
    ASSERT_TRUE(id.isNotEmpty());
    const juce::var first = beacon(id);
    EXPECT_EQ(first["kind"].toString(), "instrument");
    EXPECT_EQ(first["result"].toString(), "");
    const auto since = static_cast<juce::int64>(first["seen"]);
    EXPECT_TRUE(waitFor([&] { return static_cast<juce::int64>(beacon(id)["seen"]) > since; }));

    juce::AudioProcessor::TrackProperties track;
    track.name = "  Strings ";
    track.colour = juce::Colour(0xffc04a1e);
    p.updateTrackProperties(track);
    EXPECT_TRUE(waitFor([&] {
        const juce::var b = beacon(id);
        return b["track"].toString() == "Strings" && b["colour"].toString() == "#c04a1e";
    })) << juce::JSON::toString(beacon(id), true);

    instances.clear();
    EXPECT_FALSE(slots.getChildFile(id + ".json").exists());
    EXPECT_FALSE(slots.getChildFile(id + ".load.json").exists());
}

// A package from the library answers "ok" and then plays; one that only the
// account holds is downloaded first, and the saved state names it.
TEST_F(InstrumentSlots, RequestsLoadFromTheLibraryAndTheAccount) {
    signIn();
    const auto local = instrumentPackage("oqp_local001");
    const juce::File localFile = library.getChildFile("Plugins/oqp_local001-1.0.0.oq");
    ASSERT_TRUE(localFile.getParentDirectory().createDirectory());
    ASSERT_TRUE(localFile.replaceWithData(local.data(), local.size()));
    publish("oqp_remote01", "item-remote", 1);

    // A module of its own: the bundle's module may already hold singletons
    // bound to another test's fake when the tests share one process.
    auto& p = open(bundleCopy("requests"));
    ASSERT_TRUE(oqtest::vst3::prepare(p, stereoOut(), 48000, 512));
    const juce::String id = newBeacon();
    ASSERT_TRUE(id.isNotEmpty());

    request(id, "req-local", "oqp_local001");
    EXPECT_EQ(answer(id, "req-local"), "ok");
    EXPECT_EQ(beacon(id)["pluginId"].toString(), "oqp_local001");
    EXPECT_EQ(p.getParameters().getUnchecked(0)->getName(100), "Cutoff");
    float peak = 0.0f;
    for (int b = 0; b < 16; ++b) {
        juce::AudioBuffer<float> buffer(2, 512);
        buffer.clear();
        juce::MidiBuffer midi;
        if (b == 0) midi.addEvent(juce::MidiMessage::noteOn(1, 60, 0.9f), 0);
        p.processBlock(buffer, midi);
        peak = std::max(peak, buffer.getMagnitude(0, 0, 512));
    }
    EXPECT_GT(peak, 0.01f) << "the requested package plays";
    EXPECT_TRUE(fake.requestsTo("/api/library").empty()) << "a library package needs no sync";

    request(id, "req-remote", "oqp_remote01");
    EXPECT_EQ(answer(id, "req-remote"), "ok");
    EXPECT_EQ(beacon(id)["pluginId"].toString(), "oqp_remote01");
    const auto chunk = oqtest::vst3::chunkOf(p);
    ASSERT_NE(chunk, nullptr);
    EXPECT_EQ(chunk->getStringAttribute("plugin"), "oqp_remote01");
    EXPECT_FALSE(fake.requestsTo("/api/library").empty());

    instances.clear();
    EXPECT_TRUE(slots.findChildFiles(juce::File::findFiles, false, "*").isEmpty());
}

// The effect bundle will be a second module in the DAW's process with its own
// sign-in manager and sync service. Until it exists, a copy of the instrument
// under another path stands in: both get a request for the same missing
// package at once; the library lock serialises their syncs.
TEST_F(InstrumentSlots, TwoModulesSyncOnePackage) {
    signIn();
    publish("oqp_shared01", "item-shared", 1);
    for (int n = 1; n <= 3; ++n)
        fake.library().add({{"id", "aud-" + std::to_string(n)},
                            {"createdAt", "2026-01-01T00:00:0" + std::to_string(n + 1) + ".000000Z"},
                            {"blobHash", "ab-" + std::to_string(n)},
                            {"mimeType", "audio/wav"},
                            {"displayName", "Take " + std::to_string(n)},
                            {"tags", Json::array()}});

    // The package arrives slowly, so the first module's sync still holds the
    // library lock when the second module's request comes (beacons poll
    // every 250 ms): the second sync waits for the lock, then finds the
    // package in place.
    const auto zip = instrumentPackage("oqp_shared01");
    auto slow = oqtest::reply(200, std::string(zip.begin(), zip.end()));
    slow.delayMs = 800;
    fake.script(oqtest::FakeLibrary::blobPath("blob-item-shared"), {slow});

    open(bundle());
    const juce::String first = newBeacon();
    open(bundleCopy("copy"));
    const juce::String second = newBeacon({first});
    ASSERT_TRUE(first.isNotEmpty());
    ASSERT_TRUE(second.isNotEmpty());

    request(first, "req-a", "oqp_shared01");
    request(second, "req-b", "oqp_shared01");
    EXPECT_EQ(answer(first, "req-a"), "ok");
    EXPECT_EQ(answer(second, "req-b"), "ok");
    EXPECT_EQ(beacon(first)["pluginId"].toString(), "oqp_shared01");
    EXPECT_EQ(beacon(second)["pluginId"].toString(), "oqp_shared01");

    const juce::File plugins = library.getChildFile("Plugins");
    const auto packages = plugins.findChildFiles(juce::File::findFiles, false, "*.oq");
    ASSERT_EQ(packages.size(), 1);
    EXPECT_EQ(packages[0].getSize(), static_cast<juce::int64>(instrumentPackage("oqp_shared01").size()));
    const juce::var state = juce::JSON::parse(plugins.getChildFile(".orquilo-sync.json").loadFileAsString());
    EXPECT_TRUE(state.isObject()) << plugins.getChildFile(".orquilo-sync.json").loadFileAsString();

    // Both runs refreshed the audio index; each item is in it once.
    instances.clear(); // the modules stay loaded, their index connections open: read only
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(library.getChildFile("library.db").getFullPathName().toRawUTF8(), &db,
                              SQLITE_OPEN_READONLY, nullptr),
              SQLITE_OK);
    sqlite3_stmt* statement = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT COUNT(*), COUNT(DISTINCT id) FROM audio", -1, &statement, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(statement, 0), 3);
    EXPECT_EQ(sqlite3_column_int(statement, 1), 3);
    sqlite3_finalize(statement);
    sqlite3_close(db);
    EXPECT_GE(fake.requestsTo("/api/library").size(), 4u) << "two package and two audio listings";
}

} // namespace
