// Settings and the prepared-files index: what they read from disk, what they
// write back, and that concurrent writers leave the newest state on disk.
#include "files/json_file.h"
#include "files/prepared_files.h"
#include "files/settings.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

// Runs two JSON-backed stores, a settings object and an index from file path to asset id, against
// real files in a scratch folder that is new for each test. A test typically plants a file as
// text, builds the store on it, changes it through the store's methods, then parses the file again
// with `onDisk`, so memory and disk are checked separately. Reading straight after a change relies
// on the save being finished when the call returns. The JSON file must be the sole plain file
// directly in the folder, because `expectWrittenWell` takes a second one for a leftover; other
// fixtures go into subfolders.
class JsonFiles : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(folder.createDirectory()); }
    void TearDown() override { folder.deleteRecursively(); }

    juce::var onDisk(const juce::File& f) const { return juce::JSON::parse(f.loadFileAsString()); }

    // Multi-line, every line ended by CRLF, and no temporary file left over.
    void expectWrittenWell(const juce::File& f) const {
        const auto text = f.loadFileAsString();
        EXPECT_TRUE(text.contains("\r\n")) << text;
        // With every CRLF pair removed, a newline that remains was written without its carriage
        // return; -1 means there was none.
        EXPECT_EQ(text.replace("\r\n", "").indexOfChar('\n'), -1) << text;
        // The count does not descend, so the .wav files in "out" do not disturb it.
        EXPECT_EQ(folder.getNumberOfChildFiles(juce::File::findFiles), 1);
    }

    // `createTempFile` only picks an unused name; nothing exists there until `SetUp` creates the
    // folder.
    juce::File folder = juce::File::createTempFile("oq-json");
};

TEST_F(JsonFiles, SettingsStartEmptyFromMissingMalformedOrNonObjectFiles) {
    const auto file = folder.getChildFile("settings.json");
    for (const char* text : {"", "not json", "[1, 2]", "\"text\"", "42", "{\"a\": [", "null"}) {
        // Overwrites what the previous round saved, so each text is loaded by a fresh `Settings`.
        ASSERT_TRUE(file.replaceWithText(text));
        oq::Settings settings(file);
        EXPECT_EQ(settings.all().getDynamicObject()->getProperties().size(), 0) << text;
        settings.set("coachSeen", true);
        const auto written = onDisk(file);
        ASSERT_TRUE(written.isObject()) << text;
        EXPECT_EQ(written["coachSeen"], juce::var(true));
        expectWrittenWell(file);
    }
    file.deleteFile();
    oq::Settings missing(file);
    EXPECT_EQ(missing.getString("mode", "fallback"), "fallback");
    EXPECT_FALSE(file.exists()); // reading writes nothing
}

TEST_F(JsonFiles, SettingsKeepUnknownKeysAndReadCrlfFiles) {
    const auto file = folder.getChildFile("settings.json");
    ASSERT_TRUE(file.replaceWithText(
        "{\r\n  \"uiScale\": 1.1,\r\n  \"future\": {\"x\": [1, 2]},\r\n  \"gone\": null\r\n}\r\n"));
    oq::Settings settings(file);
    EXPECT_EQ(settings.getString("uiScale", ""), "1.1");
    EXPECT_EQ(settings.getString("gone", "fallback"), ""); // null is "", not the fallback
    EXPECT_EQ(settings.getValue("missing", 7), juce::var(7));

    // all() is a deep copy: changing it changes nothing inside.
    auto copy = settings.all();
    // A `juce::var` shares its object when copied, so with a shallow copy this would also turn the
    // stored "x" into 0 and the array check below would fail.
    copy["future"].getDynamicObject()->setProperty("x", 0);
    EXPECT_TRUE(settings.getValue("future", {})["x"].isArray());

    settings.setAll({{"dragOutFormat", "FLAC"}, {"mode", "pro"}});
    const auto written = onDisk(file);
    // "future" was not among the pairs given to `setAll`, so finding its second element still 2
    // shows that the call merges rather than replaces.
    EXPECT_EQ(written["future"]["x"][1], juce::var(2));
    EXPECT_EQ(written["dragOutFormat"], juce::var("FLAC"));
    EXPECT_EQ(written["mode"], juce::var("pro"));
    expectWrittenWell(file);
}

TEST_F(JsonFiles, ConcurrentSettingsSavesLeaveTheNewestState) {
    const auto file = folder.getChildFile("settings.json");
    oq::Settings settings(file);
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&settings, t] {
            // Each thread has a key of its own and counts it from 0 to 24. If an older snapshot
            // reached the disk last, some key would be missing or below 24.
            for (int i = 0; i < 25; ++i) settings.set("key" + juce::String(t), i);
        });
    for (auto& thread : threads) thread.join();
    const auto written = onDisk(file);
    for (int t = 0; t < 3; ++t) EXPECT_EQ(written[juce::Identifier("key" + juce::String(t))], juce::var(24)) << t;
}

TEST_F(JsonFiles, PreparedIndexReadsAnyValueAsTextAndWritesOnlyExistingFiles) {
    const auto index = folder.getChildFile("prepared.json");
    const auto files = folder.getChildFile("out");
    ASSERT_TRUE(files.createDirectory());
    const auto kept = files.getChildFile("b.wav");
    ASSERT_TRUE(kept.create());
    ASSERT_TRUE(index.replaceWithText("{\"" + kept.getFullPathName() + "\": 42, \"/gone/x.wav\": \"old\"}"));
    oq::PreparedFiles prepared(index);
    EXPECT_EQ(prepared.assetFor(kept), "42");
    // The lookup answers from the loaded entries without asking whether the file exists; that
    // matters only when writing.
    EXPECT_EQ(prepared.assetFor(juce::File("/gone/x.wav")), "old");
    EXPECT_EQ(prepared.assetFor(files.getChildFile("other.wav")), "");

    // A file deleted before the rewrite stays in memory but not on disk.
    const auto deleted = files.getChildFile("a.wav");
    prepared.add(deleted, "asset-a");
    EXPECT_EQ(prepared.assetFor(deleted), "asset-a");
    auto written = onDisk(index);
    EXPECT_FALSE(written.hasProperty(deleted.getFullPathName()));
    EXPECT_FALSE(written.hasProperty("/gone/x.wav"));
    EXPECT_EQ(written[juce::Identifier(kept.getFullPathName())], juce::var("42"));

    // A second preparation of a path replaces its id; entries are in byte order.
    ASSERT_TRUE(deleted.create());
    // Both .wav files now exist and "/gone/x.wav" was dropped, hence two entries. "a.wav" comes
    // first although "b.wav" was in the index earlier, so the order is not that of insertion.
    prepared.add(deleted, "asset-a2");
    written = onDisk(index);
    const auto& properties = written.getDynamicObject()->getProperties();
    ASSERT_EQ(properties.size(), 2);
    EXPECT_EQ(properties.getName(0).toString(), deleted.getFullPathName());
    EXPECT_EQ(properties.getValueAt(0), juce::var("asset-a2"));
    expectWrittenWell(index);
}

TEST_F(JsonFiles, ThreeThreadsAddingAtOnceLeaveTheUnionOnDisk) {
    const auto index = folder.getChildFile("prepared.json");
    const auto files = folder.getChildFile("out");
    ASSERT_TRUE(files.createDirectory());
    constexpr int kPerThread = 20;
    for (int t = 0; t < 3; ++t)
        for (int i = 0; i < kPerThread; ++i)
            ASSERT_TRUE(files.getChildFile(juce::String(t) + "-" + juce::String(i) + ".wav").create());
    oq::PreparedFiles prepared(index);
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i)
                prepared.add(files.getChildFile(juce::String(t) + "-" + juce::String(i) + ".wav"), "id");
        });
    for (auto& thread : threads) thread.join();
    // The names "0-0" to "2-19" are all different, so no entry replaces another and 3 * 20 = 60
    // must remain; a lost update would give fewer.
    EXPECT_EQ(onDisk(index).getDynamicObject()->getProperties().size(), 3 * kPerThread);
}

TEST_F(JsonFiles, AFailedWriteLeavesTheOldFileAndNoTemporaryFile) {
    // A folder with something in it cannot be replaced by a file (not even by
    // root): the move fails after the temporary file was written.
    const auto target = folder.getChildFile("settings.json");
    // `create` also makes the missing parent, which turns "settings.json" itself into a folder.
    ASSERT_TRUE(target.getChildFile("keep.txt").create());
    oq::writeJsonAtomically(target, juce::JSON::parse("{\"new\": 2}"));
    EXPECT_TRUE(target.getChildFile("keep.txt").existsAsFile());
    // The target is a folder here and is not counted, so the expected number is 0 instead of 1.
    EXPECT_EQ(folder.getNumberOfChildFiles(juce::File::findFiles), 0);

    // A settings object whose file cannot be written keeps its values.
    oq::Settings settings(target);
    settings.set("uiScale", 1.2);
    EXPECT_EQ(settings.getValue("uiScale", {}), juce::var(1.2));
    EXPECT_EQ(folder.getNumberOfChildFiles(juce::File::findFiles), 0);
}

} // namespace
