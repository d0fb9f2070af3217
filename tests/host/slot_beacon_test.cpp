// The slot beacon on its own: the file it writes and when, track names and
// colours, how it takes load requests (busy, replaced, arriving while one is
// being taken), what it refuses to read, and the checks of its folder. The
// timer's ticks are called by the test on JUCE's message thread (this one),
// with a clock the test moves.
#include "host/core/slot_beacon.h"
#include "host/plugin/fx_processor.h"
#include "host/plugin/instrument_processor.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>

#include "slot_files.h"

namespace {

using oq::slots::Beacon;
using oqhosttest::SlotsScope;

int modeOf(const juce::File& f) {
    struct stat st {};
    return ::stat(f.getFullPathName().toRawUTF8(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

struct BeaconTest : ::testing::Test {
    SlotsScope slots;
    juce::int64 now = 1'700'000'000'000;
    juce::var status = juce::JSON::parse(R"({"pluginId": "", "pluginName": "", "version": ""})");
    std::vector<juce::var> requests;
    std::vector<Beacon::Reply> replies;
    std::unique_ptr<Beacon> beacon;

    void make(const char* kind = "instrument") {
        beacon = std::make_unique<Beacon>(
            kind, [this] { return status; },
            [this](const juce::var& request, Beacon::Reply reply) {
                requests.push_back(request);
                replies.push_back(std::move(reply));
            },
            [this] { return now; });
    }
    juce::var file() const { return slots.beacon(beacon->id()); }
    void tick() {
        now += 250;
        beacon->timerCallback();
    }
};

TEST_F(BeaconTest, WrittenBeforeTheConstructorReturns) {
    make("fx");
    const juce::var b = file();
    ASSERT_TRUE(b.isObject());
    EXPECT_TRUE(std::regex_match(beacon->id().toStdString(),
                                 std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
        << beacon->id();
    auto* object = b.getDynamicObject();
    juce::StringArray keys;
    for (const auto& p : object->getProperties()) keys.add(p.name.toString());
    EXPECT_EQ(keys.joinIntoString(","), "id,kind,track,colour,pluginId,pluginName,version,seen,since,req,result");
    EXPECT_EQ(b["id"].toString(), beacon->id());
    EXPECT_EQ(b["kind"].toString(), "fx");
    for (const char* key : {"track", "colour", "pluginId", "pluginName", "version", "req", "result"})
        EXPECT_EQ(b[key].toString(), "") << key;
    EXPECT_EQ(static_cast<juce::int64>(b["seen"]), now);
    EXPECT_EQ(static_cast<juce::int64>(b["since"]), now);
    EXPECT_EQ(slots.beaconFile(beacon->id()).loadFileAsString().indexOfChar('\n'), -1) << "one line";

    const juce::String id = beacon->id();
    beacon.reset();
    EXPECT_TRUE(slots.names().isEmpty()) << slots.names().joinIntoString(" ");
    EXPECT_NE(Beacon("fx", {}, {}).id(), id) << "every instance draws its own id";
}

TEST_F(BeaconTest, RewrittenOnEverySixthTickAndAtTheNextTickAfterAChange) {
    make();
    const juce::int64 since = now;
    for (int round = 1; round <= 2; ++round) {
        for (int t = 1; t <= 5; ++t) {
            tick();
            EXPECT_EQ(static_cast<juce::int64>(file()["seen"]), since + (round - 1) * 1500) << round << " " << t;
        }
        tick();
        EXPECT_EQ(static_cast<juce::int64>(file()["seen"]), since + round * 1500) << round;
    }

    status = juce::JSON::parse(R"({"pluginId": "oqp_x", "pluginName": "X", "version": "2.0.0"})");
    beacon->setTrack(juce::String("  Lead Synth \n"), juce::Colour(0xff3a7bd5));
    tick();
    juce::var b = file();
    EXPECT_EQ(static_cast<juce::int64>(b["seen"]), now);
    EXPECT_EQ(b["track"].toString(), "Lead Synth");
    EXPECT_EQ(b["colour"].toString(), "#3a7bd5");
    EXPECT_EQ(b["pluginId"].toString(), "oqp_x");
    EXPECT_EQ(b["pluginName"].toString(), "X");
    EXPECT_EQ(b["version"].toString(), "2.0.0");
    EXPECT_EQ(static_cast<juce::int64>(b["since"]), since);

    beacon->setTrack(std::nullopt, std::nullopt);
    tick();
    b = file();
    EXPECT_EQ(b["track"].toString(), "");
    EXPECT_EQ(b["colour"].toString(), "");

    beacon->markDirty();
    tick();
    EXPECT_EQ(static_cast<juce::int64>(file()["seen"]), now);
}

TEST(BeaconColour, SixLowerCaseDigitsAlphaDropped) {
    const struct {
        juce::uint32 argb;
        const char* text;
    } cases[] = {
        {0xff3a7bd5, "#3a7bd5"}, {0x80ABCDEF, "#abcdef"}, {0xff000000, "#000000"},
        {0x01000001, "#000001"}, {0xff00ff00, "#00ff00"}, {0xffffffff, "#ffffff"},
    };
    for (const auto& c : cases) EXPECT_EQ(oq::slots::colourText(juce::Colour(c.argb)), c.text) << c.text;
}

// The processor hands the DAW's track properties to the beacon: an empty name
// and a fully transparent colour (whatever its other bytes) mean none.
TEST_F(BeaconTest, ProcessorTrackProperties) {
    const struct {
        const char* name;
        juce::uint32 argb;
        const char* track;
        const char* colour;
    } cases[] = {
        {" Keys ", 0xff102030, "Keys", "#102030"},
        {"", 0x00000000, "", ""},
        {"Pad", 0x00ff8040, "Pad", ""},
        {"", 0x7f000000, "", "#000000"},
    };
    // Both processors hand the DAW's properties on by the same rule.
    const auto check = [&](juce::AudioProcessor& processor, oqhost::Host& host, const char* kind) {
        ASSERT_NE(host.beacon, nullptr);
        for (const auto& c : cases) {
            juce::AudioProcessor::TrackProperties t;
            t.name = c.name;
            t.colour = juce::Colour(c.argb);
            processor.updateTrackProperties(t);
            host.beacon->timerCallback();
            const juce::var b = slots.beacon(host.beacon->id());
            EXPECT_EQ(b["track"].toString(), c.track) << kind << " " << c.name;
            EXPECT_EQ(b["colour"].toString(), c.colour) << kind << " " << c.name;
            EXPECT_EQ(b["kind"].toString(), kind);
        }
    };
    {
        oqhost::FxProcessor effect;
        check(effect, effect.host(), "fx");
    }
    oqhost::InstrumentProcessor processor;
    auto& host = processor.host();
    check(processor, host, "instrument");
    const juce::File file = slots.beaconFile(host.beacon->id());
    // Destroyed off the message thread's hands: both files go with it.
    slots.request(host.beacon->id(), juce::String("r"), juce::String("x"));
    const juce::File request = slots.requestFile(host.beacon->id());
    ASSERT_TRUE(request.existsAsFile());
    processor.host().beacon.reset();
    EXPECT_FALSE(file.exists());
    EXPECT_FALSE(request.exists());
}

TEST_F(BeaconTest, RequestsAreTakenOneAtATime) {
    make();
    const juce::String id = beacon->id();

    // Taken at the next tick: deleted, "loading" written at once.
    slots.request(id, juce::String("req-1"), juce::String("oqp_a"));
    tick();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["pluginId"].toString(), "oqp_a");
    EXPECT_FALSE(slots.requestFile(id).exists());
    EXPECT_EQ(file()["req"].toString(), "req-1");
    EXPECT_EQ(file()["result"].toString(), "loading");
    EXPECT_EQ(static_cast<juce::int64>(file()["seen"]), now);

    // While busy a request waits; a newer one written over it replaces it.
    slots.request(id, juce::String("req-2"), juce::String("oqp_b"));
    tick();
    slots.request(id, juce::String("req-3"), juce::String("oqp_c"));
    tick();
    EXPECT_EQ(requests.size(), 1u);
    ASSERT_TRUE(slots.requestFile(id).existsAsFile());

    replies[0]("Something went wrong");
    EXPECT_EQ(file()["req"].toString(), "req-1");
    EXPECT_EQ(file()["result"].toString(), "Something went wrong");
    tick();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1]["req"].toString(), "req-3");
    EXPECT_EQ(file()["result"].toString(), "loading");

    // A late second reply for the first request, and a reply for another
    // req, change nothing.
    replies[0]("");
    EXPECT_EQ(file()["req"].toString(), "req-3");
    EXPECT_EQ(file()["result"].toString(), "loading");
    replies[1]("");
    EXPECT_EQ(file()["result"].toString(), "ok");

    // Members missing or null read as empty text.
    slots.request(id, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    tick();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[2]["pluginId"].toString(), "");
    EXPECT_EQ(file()["req"].toString(), "");
    EXPECT_EQ(file()["result"].toString(), "loading");
    replies[2]("No plugin named");
    EXPECT_EQ(file()["result"].toString(), "No plugin named");

    // Destroyed while handling: the reply arriving afterwards is ignored.
    slots.request(id, juce::String("req-4"), juce::String("oqp_d"));
    tick();
    ASSERT_EQ(replies.size(), 4u);
    beacon.reset();
    replies[3]("");
    EXPECT_TRUE(slots.names().isEmpty()) << slots.names().joinIntoString(" ");
}

// The assistant replaces a request the moment after the beacon took the
// previous one: the new one is neither read nor deleted with the old one.
TEST_F(BeaconTest, ARequestArrivingWhileOneIsTakenSurvives) {
    make();
    const juce::String id = beacon->id();
    slots.request(id, juce::String("first"), juce::String("oqp_a"));
    beacon->afterTake = [&] { slots.request(id, juce::String("second"), juce::String("oqp_b")); };
    tick();
    beacon->afterTake = nullptr;
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["req"].toString(), "first");
    ASSERT_TRUE(slots.requestFile(id).existsAsFile());
    replies[0]("");
    tick();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1]["req"].toString(), "second");
    EXPECT_EQ(file()["req"].toString(), "second");
}

// What is not a request object is removed and ignored: nothing is written,
// the handler is not called.
TEST_F(BeaconTest, WhatIsNotARequestIsRemovedUnread) {
    make();
    const juce::String id = beacon->id();
    const juce::File target = slots.temp() / "elsewhere.json";
    target.replaceWithText(R"({"req": "via-link", "pluginId": "oqp_a"})");
    const auto big = [] {
        juce::String padding = juce::String::repeatedString("x", static_cast<int>(oq::slots::kMaxRequestBytes));
        return R"({"req": "big", "pluginId": "oqp_a", "pad": ")" + padding + "\"}";
    };
    const struct {
        const char* label;
        std::function<void()> plant;
    } cases[] = {
        {"not JSON", [&] { slots.rawRequest(id, "{\"req\": \"x\", "); }},
        {"an array", [&] { slots.rawRequest(id, R"([{"req": "x", "pluginId": "oqp_a"}])"); }},
        {"a number", [&] { slots.rawRequest(id, "42"); }},
        {"over 64 KiB", [&] { slots.rawRequest(id, big()); }},
        {"a symbolic link", [&] { ASSERT_TRUE(target.createSymbolicLink(slots.requestFile(id), true)); }},
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(slots.requestFile(id).getFullPathName().toRawUTF8(), 0600), 0); }},
    };
    juce::String before = slots.beaconFile(id).loadFileAsString();
    for (const auto& c : cases) {
        c.plant();
        // One tick, so the sixth-tick write cannot hide a write.
        now += 250;
        beacon->timerCallback();
        EXPECT_FALSE(slots.requestFile(id).exists() || slots.requestFile(id).isSymbolicLink()) << c.label;
        EXPECT_EQ(slots.names().joinIntoString(" "), id + ".json") << c.label;
        EXPECT_TRUE(requests.empty()) << c.label;
        EXPECT_EQ(slots.beaconFile(id).loadFileAsString(), before) << c.label;
        beacon->markDirty();
        beacon->timerCallback(); // a write resets the tick count for the next case
        before = slots.beaconFile(id).loadFileAsString();
    }
    EXPECT_TRUE(target.existsAsFile()) << "the link's target is left alone";

    // A request of exactly 64 KiB is still read.
    juce::String exact = R"({"req": "edge", "pluginId": "oqp_a", "pad": ")";
    exact +=
        juce::String::repeatedString("x", static_cast<int>(oq::slots::kMaxRequestBytes) - exact.length() - 2) + "\"}";
    ASSERT_EQ(exact.getNumBytesAsUTF8(), static_cast<size_t>(oq::slots::kMaxRequestBytes));
    slots.rawRequest(id, exact);
    tick();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["req"].toString(), "edge");
}

TEST_F(BeaconTest, AFolderOfTheUserIsMadePrivate) {
    ASSERT_EQ(::chmod(slots.dir().getFullPathName().toRawUTF8(), 0777), 0);
    make();
    EXPECT_EQ(modeOf(slots.dir()), 0700);
    EXPECT_TRUE(slots.beaconFile(beacon->id()).existsAsFile());
    EXPECT_EQ(modeOf(slots.beaconFile(beacon->id())), 0600);

    // Opened up again while running: the next tick closes it before taking.
    ASSERT_EQ(::chmod(slots.dir().getFullPathName().toRawUTF8(), 0755), 0);
    slots.request(beacon->id(), juce::String("r"), juce::String("oqp_a"));
    tick();
    EXPECT_EQ(modeOf(slots.dir()), 0700);
    EXPECT_EQ(requests.size(), 1u);
}

// Another user's folder could be read and written by that user: no beacon
// is written there and no request taken from it.
TEST_F(BeaconTest, AFolderOfAnotherUserIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving a folder to another user needs root";
    const char* dir = slots.dir().getFullPathName().toRawUTF8();
    ASSERT_EQ(::chown(dir, 65534, 65534), 0);
    make();
    const juce::String id = beacon->id();
    EXPECT_FALSE(slots.beaconFile(id).exists());
    slots.request(id, juce::String("planted"), juce::String("oqp_a"));
    for (int t = 0; t < 6; ++t) tick();
    EXPECT_TRUE(requests.empty());
    EXPECT_TRUE(slots.requestFile(id).existsAsFile()) << "left where it was planted";
    EXPECT_FALSE(slots.beaconFile(id).exists());
    EXPECT_EQ(modeOf(slots.dir()), 0700) << "the other user's folder is not changed";

    // Given back, the beacon appears at its next write.
    ASSERT_EQ(::chown(dir, ::geteuid(), ::getegid()), 0);
    tick();
    EXPECT_EQ(requests.size(), 1u);
    EXPECT_TRUE(slots.beaconFile(id).existsAsFile());
}

// A link planted in place of the slots folder (a shared OQ_SLOTS_DIR) and
// pointing at another folder of the user: that folder is neither made
// private nor written into, and no request is taken from it.
TEST_F(BeaconTest, ALinkInPlaceOfTheFolderIsRefused) {
    const juce::File elsewhere = slots.dir().getSiblingFile("documents");
    ASSERT_TRUE(elsewhere.createDirectory());
    ASSERT_EQ(::chmod(elsewhere.getFullPathName().toRawUTF8(), 0755), 0);
    ASSERT_TRUE(slots.dir().deleteRecursively());
    ASSERT_EQ(::symlink(elsewhere.getFullPathName().toRawUTF8(), slots.dir().getFullPathName().toRawUTF8()), 0);
    make();
    const juce::String id = beacon->id();
    slots.request(id, juce::String("planted"), juce::String("oqp_a"));
    for (int t = 0; t < 6; ++t) tick();
    EXPECT_TRUE(requests.empty());
    EXPECT_EQ(modeOf(elsewhere), 0755);
    EXPECT_FALSE(elsewhere.getChildFile(id + ".json").exists());
    EXPECT_TRUE(elsewhere.getChildFile(id + ".load.json").existsAsFile()) << "left where it was planted";
}

} // namespace
