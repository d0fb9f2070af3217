// The slot natives: which beacons the listing shows and which files it
// deletes (ages set through "seen" and the files' modification times, with a
// clock of the test's own), its order, the load requests slots_load writes,
// and the checks of the slots folder. Beacons and requests are files the
// test writes and reads as the instances do.
#include "bridge_rig.h"
#include "natives/slot_requests.h"

#include "net/slot_files.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <regex>

namespace {

using oqtest::BridgeRig;
using oqtest::jsonOf;

int modeOf(const juce::File& f) {
    struct stat st {};
    return ::stat(f.getFullPathName().toRawUTF8(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

// A private slots folder of the test's own, named by OQ_SLOTS_DIR.
class SlotsFolder {
  public:
    explicit SlotsFolder(oqtest::TempHome& home) : dir(home.root().getChildFile("slots")) {
        home.setEnv("OQ_SLOTS_DIR", dir.getFullPathName().toStdString());
        ::mkdir(dir.getFullPathName().toRawUTF8(), 0700);
    }

    // A file of `text` last modified at `modifiedMs`.
    juce::File put(const juce::String& name, const juce::String& text, juce::int64 modifiedMs) const {
        const juce::File f = dir.getChildFile(name);
        EXPECT_TRUE(f.replaceWithText(text, false, false, nullptr));
        EXPECT_TRUE(f.setLastModificationTime(juce::Time(modifiedMs)));
        return f;
    }
    // A beacon as an instance writes it, seen at `seenMs`.
    juce::File beacon(const juce::String& id, juce::int64 seenMs, juce::int64 sinceMs, juce::int64 modifiedMs) const {
        return put(id + ".json",
                   R"({"id": ")" + id +
                       R"(", "kind": "instrument", "track": "", "colour": "", "pluginId": "", )"
                       R"("pluginName": "", "version": "", "seen": )" +
                       juce::String(seenMs) + R"(, "since": )" + juce::String(sinceMs) +
                       R"(, "req": "", "result": ""})",
                   modifiedMs);
    }
    juce::StringArray names() const {
        juce::StringArray out;
        for (const auto& f : dir.findChildFiles(juce::File::findFilesAndDirectories, false, "*"))
            out.add(f.getFileName());
        out.sort(false);
        return out;
    }

    const juce::File dir;
};

juce::StringArray idsOf(const juce::Array<juce::var>& records) {
    juce::StringArray ids;
    for (const auto& r : records) ids.add(r["id"].toString());
    return ids;
}

struct SlotsTest : ::testing::Test {
    oqtest::TempHome home;
    SlotsFolder slots{home};
    const juce::int64 now = 1'700'000'000'000;
};

// Listed while seen at most 5 s ago; deleted once both "seen" and the file
// are a minute and a millisecond old (or the file holds no object and is
// that old). Only beacons are ever deleted: files named like one, holding
// no object or one that names itself.
TEST_F(SlotsTest, ListingAndDeletionByAge) {
    const struct {
        std::string name;
        std::optional<juce::int64> seenAgo; // nothing: the file holds the text below
        juce::int64 fileAgo;
        const char* text;
        bool listed;
        bool kept;
    } cases[] = {
        {"seen-4999", 4999, 4999, nullptr, true, true},
        {"seen-5000", 5000, 5000, nullptr, true, true},
        {"seen-5001", 5001, 5001, nullptr, false, true},
        {"seen-60000", 60000, 60001, nullptr, false, true},
        {"seen-60001", 60001, 60001, nullptr, false, false},
        {"seen-60001-file-fresh", 60001, 60000, nullptr, false, true},
        {"seen-in-the-future", -30000, 0, nullptr, true, true},
        {"invalid-old", std::nullopt, 60001, R"({"id": )", false, false},
        {"invalid-fresh", std::nullopt, 1000, R"({"id": )", false, true},
        {"an-array-old", std::nullopt, 60001, R"([{"id": "x", "seen": 0}])", false, false},
        {"no-seen-old", std::nullopt, 60001, R"({"id": "no-seen-old"})", false, false},
        {"notes", std::nullopt, 600000, R"({"todo": "new strings", "seen": 0})", false, true},
        {"other-id", std::nullopt, 600000, R"({"id": "someone-else", "seen": 0})", false, true},
        {"Upper-Case", std::nullopt, 600000, "{}", false, true},
        {"way-too-long-" + std::string(60, 'x'), std::nullopt, 600000, "{}", false, true},
        {"waiting.load", std::nullopt, 600000, R"({"req": "r"})", false, true},
    };
    for (const auto& c : cases) {
        if (c.seenAgo)
            slots.beacon(c.name, now - *c.seenAgo, 1, now - c.fileAgo);
        else
            slots.put(c.name + ".json", c.text, now - c.fileAgo);
    }
    slots.put("readme.txt", "unrelated", now - 600000);
    slots.put("live.load.json", R"({"id": "live", "seen": 0})", now - 600000);

    const juce::StringArray listed = idsOf(oq::listSlots(slots.dir, now));
    const juce::StringArray names = slots.names();
    for (const auto& c : cases) {
        EXPECT_EQ(listed.contains(c.name), c.listed) << c.name;
        EXPECT_EQ(names.contains(c.name + ".json"), c.kept) << c.name;
    }
    EXPECT_TRUE(names.contains("readme.txt"));
    EXPECT_TRUE(names.contains("live.load.json"));
    EXPECT_FALSE(listed.contains("live"));
}

// By "since", then by "id" compared byte by byte (digits before letters,
// upper case before lower); missing members count as 0 and "".
TEST_F(SlotsTest, ListedBySinceThenById) {
    slots.beacon("b-second", now, 200, now);
    slots.beacon("zz", now, 100, now);
    slots.beacon("abc", now, 100, now);
    slots.beacon("9lives", now, 100, now);
    slots.put("no-since.json", R"({"id": "no-since", "seen": )" + juce::String(now) + "}", now);
    slots.put("no-id.json", R"({"seen": )" + juce::String(now) + "}", now);
    EXPECT_EQ(idsOf(oq::listSlots(slots.dir, now)).joinIntoString(","), ",no-since,9lives,abc,zz,b-second");
}

// A folder opened to others is made private before it is read; one of another
// user is neither listed, cleaned nor written to.
TEST_F(SlotsTest, TheFolderIsCheckedFirst) {
    slots.beacon("aaa", now, 1, now);
    slots.beacon("old", now - 60001, 1, now - 60001);
    ASSERT_EQ(::chmod(slots.dir.getFullPathName().toRawUTF8(), 0777), 0);
    EXPECT_EQ(idsOf(oq::listSlots(slots.dir, now)).joinIntoString(","), "aaa");
    EXPECT_EQ(modeOf(slots.dir), 0700);
    EXPECT_FALSE(slots.dir.getChildFile("old.json").exists());

    if (::geteuid() != 0) GTEST_SKIP() << "giving a folder to another user needs root";
    slots.beacon("old", now - 60001, 1, now - 60001);
    ASSERT_EQ(::chown(slots.dir.getFullPathName().toRawUTF8(), 65534, 65534), 0);
    EXPECT_TRUE(oq::listSlots(slots.dir, now).isEmpty());
    EXPECT_TRUE(slots.dir.getChildFile("old.json").existsAsFile());
    EXPECT_EQ(oq::requestLoad(slots.dir, "aaa", juce::var()), "");
    EXPECT_FALSE(slots.dir.getChildFile("aaa.load.json").exists());
    EXPECT_EQ(modeOf(slots.dir), 0700) << "another user's folder is not changed";
    ASSERT_EQ(::chown(slots.dir.getFullPathName().toRawUTF8(), ::geteuid(), ::getegid()), 0);
}

// The natives as the page calls them: the listing with the real clock, each
// beacon handed on exactly as parsed; a load request written whole, private,
// and replaced by a newer one.
TEST(SlotNatives, ListAndLoadThroughThePage) {
    BridgeRig rig;
    SlotsFolder slots(rig.home);
    rig.open();
    const juce::int64 now = juce::Time::currentTimeMillis();
    const juce::File beacon = slots.beacon("0f1e2d3c-aaaa-4bbb-8ccc-123456789abc", now, now - 1000, now);
    slots.beacon("gone", now - 60001, 1, now - 60001);

    rig.page->call("slots_list");
    auto answers = rig.page->takeAnswers();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(jsonOf(answers[0]), "[" + jsonOf(juce::JSON::parse(beacon.loadFileAsString())) + "]");
    EXPECT_FALSE(slots.dir.getChildFile("gone.json").exists());

    const juce::String id = "0f1e2d3c-aaaa-4bbb-8ccc-123456789abc";
    const juce::var plugin = juce::JSON::parse(R"({"pluginId": "oqp_pad", "version": "1.2.0", "extra": true})");
    rig.page->call("slots_load", {id, plugin});
    rig.page->call("slots_load", {id, juce::JSON::parse(R"({"pluginId": "oqp_lead", "version": 2, "name": "Lead"})")});
    answers = rig.page->takeAnswers();
    ASSERT_EQ(answers.size(), 2u);
    const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");
    for (const auto& a : answers) {
        EXPECT_EQ(oqtest::keysOf(a).joinIntoString(","), "ok,req");
        EXPECT_TRUE(static_cast<bool>(a["ok"]));
        EXPECT_TRUE(std::regex_match(a["req"].toString().toStdString(), form)) << a["req"].toString();
    }
    EXPECT_NE(answers[0]["req"].toString(), answers[1]["req"].toString());

    // Only the newer request waits; written on one line, as the instance's
    // own files are, and readable by this user only.
    const juce::File request = slots.dir.getChildFile(id + ".load.json");
    EXPECT_EQ(request.loadFileAsString(),
              R"({"req":")" + answers[1]["req"].toString() + R"(","pluginId":"oqp_lead","version":2,"name":"Lead"})");
    EXPECT_EQ(modeOf(request), 0600);
    EXPECT_EQ(slots.names().joinIntoString(" "), id + ".json " + id + ".load.json") << "no temporary file left";

    // Members the plugin object lacks are written as null.
    EXPECT_EQ(oq::requestLoad(slots.dir, id, plugin).length(), 36);
    EXPECT_TRUE(request.loadFileAsString().endsWith(R"("pluginId":"oqp_pad","version":"1.2.0","name":null})"));
}

// Every refusal is "That plugin slot is gone"; an id that is no slot id is
// refused before the folder is looked at (here it does not even exist).
TEST(SlotNatives, RefusalsLeaveTheFolderAlone) {
    BridgeRig rig;
    const juce::File folder = rig.home.root().getChildFile("no-slots-yet");
    rig.home.setEnv("OQ_SLOTS_DIR", folder.getFullPathName().toStdString());
    rig.open();
    const juce::var plugin = juce::JSON::parse(R"({"pluginId": "oqp_pad", "version": "1.0.0", "name": "Pad"})");
    const juce::var badIds[] = {"", "ABC", "a.b", "a/b", "../x", "x y", juce::String(std::string(65, 'a')), {}};
    for (const juce::var& id : badIds) rig.page->call("slots_load", {id, plugin});
    for (const auto& a : rig.page->takeAnswers())
        EXPECT_EQ(jsonOf(a), R"({"ok": false, "error": "That plugin slot is gone"})");
    EXPECT_FALSE(folder.exists());

    // A valid id at the bound, but no beacon; a folder in a beacon's place;
    // a request larger than an instance reads.
    const juce::String longest(std::string(64, 'a'));
    rig.page->call("slots_load", {longest, plugin});
    ASSERT_TRUE(folder.getChildFile("dir.json").createDirectory());
    rig.page->call("slots_load", {juce::var("dir"), plugin});
    ASSERT_TRUE(folder.getChildFile(longest + ".json").replaceWithText("{}"));
    juce::var huge = juce::JSON::parse(R"({"pluginId": "oqp_pad", "version": "1.0.0"})");
    huge.getDynamicObject()->setProperty("name", juce::String::repeatedString("n", int(oq::slots::kMaxSlotFileBytes)));
    rig.page->call("slots_load", {longest, huge});
    const auto answers = rig.page->takeAnswers();
    ASSERT_EQ(answers.size(), 3u);
    for (const auto& a : answers) EXPECT_EQ(a["error"].toString(), "That plugin slot is gone");
    EXPECT_EQ(folder.findChildFiles(juce::File::findFiles, false, "*.load.json").size(), 0);

    rig.page->call("slots_load", {longest, plugin});
    EXPECT_TRUE(static_cast<bool>(rig.page->takeAnswers().at(0)["ok"])) << "64 characters are a slot id";
}

} // namespace
