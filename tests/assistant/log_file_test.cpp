// The assistant's logs: one line per entry whatever the text holds, the last
// part kept at a line start when opened, and cut back while running.
#include "files/log_file.h"

#include <gtest/gtest.h>

namespace {

// One text given to oneLogLine and the single line expected back.
struct Escape {
    juce::String in;
    juce::String out;
};

TEST(LogFile, EveryEntryIsOneLine) {
    // A backslash is doubled so that a typed "\n" stays distinct from an escaped line break. The
    // Unicode line and paragraph separators are escaped too, while accented letters and emoji pass
    // unchanged.
    const Escape cases[] = {
        {"plain text", "plain text"},
        {"a\nforged line", "a\\nforged line"},
        {"cr\r\nlf", "cr\\r\\nlf"},
        {"tab\there", "tab\\there"},
        {"back\\slash", "back\\\\slash"},
        {juce::String("nul") + juce::String::charToString(0x1b) + "esc", "nul\\x1besc"},
        {juce::String::charToString(0x7f), "\\x7f"},
        {juce::String::charToString(0x2028) + juce::String::charToString(0x2029), "\\u2028\\u2029"},
        {juce::String::fromUTF8("caf\xc3\xa9 \xf0\x9f\x8e\xb5"),
         juce::String::fromUTF8("caf\xc3\xa9 \xf0\x9f\x8e\xb5")},
    };
    for (const auto& c : cases) EXPECT_EQ(oq::oneLogLine(c.in), c.out) << c.in;
}

class LogFileOnDisk : public ::testing::Test {
  protected:
    void TearDown() override { folder.deleteRecursively(); }

    // createTempFile only picks an unused name, so neither folder nor file exists until something
    // creates them. This member must stay above file, which is initialised from it.
    juce::File folder = juce::File::createTempFile("logs");
    juce::File file = folder.getChildFile("api.log");
};

TEST_F(LogFileOnDisk, WritesNothingUntilTheFirstEntryThenTheWelcomeAndTheLine) {
    oq::LogFile log(file, "Orquilo API log", 1024);
    EXPECT_FALSE(file.exists());
    // The text holds a line break, so finding two lines below, welcome and entry, also shows that
    // append escapes it.
    log.append("GET /api/x\n-> 200");
    juce::StringArray lines;
    file.readLines(lines);
    lines.removeEmptyStrings();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].contains("Orquilo API log"));
    EXPECT_EQ(lines[1], "GET /api/x\\n-> 200");
}

TEST_F(LogFileOnDisk, KeepsItsLastPartAtALineStartWhenOpened) {
    folder.createDirectory();
    juce::String old;
    // Each line is 12 characters plus its ending, over 2400 bytes in all. The limit of 1000 is no
    // multiple of that length, so a cut by bytes alone would land inside a line.
    for (int i = 0; i < 200; ++i) old << "old line " << juce::String(i).paddedLeft('0', 3) << "\n";
    file.replaceWithText(old);
    ASSERT_GT(file.getSize(), 1000);

    oq::LogFile log(file, "welcome", 1000);
    log.append("new");
    juce::StringArray lines;
    file.readLines(lines);
    lines.removeEmptyStrings();
    ASSERT_GT(lines.size(), 3);
    EXPECT_TRUE(lines[0].startsWith("old line ")) << lines[0];
    EXPECT_EQ(lines[0].length(), juce::String("old line 000").length()) << "cut inside a line";
    // The one line between the last old entry and the new one is left for the welcome.
    EXPECT_EQ(lines[lines.size() - 3], "old line 199");
    EXPECT_EQ(lines[lines.size() - 1], "new");
    // The extra 200 bytes leave room for what is added after the cut.
    EXPECT_LE(file.getSize(), 1000 + 200);
}

TEST_F(LogFileOnDisk, IsCutBackWhenItPassesTwiceItsSizeWhileRunning) {
    oq::LogFile log(file, "welcome", 1000);
    // At 11 bytes an entry, 500 entries would reach about 5500 bytes without cutting.
    for (int i = 0; i < 500; ++i) log.append("entry " + juce::String(i).paddedLeft('0', 4));
    EXPECT_LE(file.getSize(), 2000 + 20);
    juce::StringArray lines;
    file.readLines(lines);
    lines.removeEmptyStrings();
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(lines[lines.size() - 1], "entry 0499");
    // A cut inside an entry would leave a tail such as "try 0123", which fails here.
    for (const auto& line : lines) EXPECT_TRUE(line.startsWith("entry ") || line.contains("welcome")) << line;
}

} // namespace
