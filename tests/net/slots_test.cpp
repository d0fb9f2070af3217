// The slots folder: where it is, and that it is created private.
#include "net/slots.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <sys/stat.h>

#include "support/scoped_env.h"

namespace {

using oqtest::ScopedEnv;

// Returns only the permission bits, or -1 when the path can't be read, so a missing folder never
// compares equal to an expected mode. stat follows links: for a link the answer is the mode of its
// target.
int modeOf(const juce::File& f) {
    struct stat st {};
    if (::stat(f.getFullPathName().toRawUTF8(), &st) != 0) return -1;
    return static_cast<int>(st.st_mode & 0777);
}

class SlotsDir : public ::testing::Test {
  protected:
    // Supplies only a unique path: SetUp makes a folder there, not a file. It must stay declared
    // before root, which is initialised from it.
    juce::TemporaryFile temp;
    juce::File root = temp.getFile();
    void SetUp() override { ASSERT_TRUE(root.createDirectory()); }
    void TearDown() override { root.deleteRecursively(); }
};

TEST_F(SlotsDir, DefaultIsUnderTheDataHomeAndPrivate) {
    ScopedEnv slots("OQ_SLOTS_DIR", std::nullopt);
    ScopedEnv data("XDG_DATA_HOME", root.getFullPathName().toStdString());
    const auto dir = oq::slots::dir();
    EXPECT_EQ(dir, root.getChildFile("Orquilo/slots"));
    EXPECT_TRUE(dir.isDirectory());
    EXPECT_EQ(modeOf(dir), 0700);
    // The parent is checked too, because both levels are missing at the start and each has to come
    // out as 0700.
    EXPECT_EQ(modeOf(root.getChildFile("Orquilo")), 0700);

    // A second call returns the same folder and leaves its contents alone.
    ASSERT_TRUE(dir.getChildFile("beacon.json").replaceWithText("{}"));
    EXPECT_EQ(oq::slots::dir(), dir);
    EXPECT_TRUE(dir.getChildFile("beacon.json").existsAsFile());
}

TEST_F(SlotsDir, DataHomeFallsBackToTheHomeFolder) {
    ScopedEnv slots("OQ_SLOTS_DIR", std::nullopt);
    ScopedEnv home("HOME", root.getFullPathName().toStdString());
    // Unset, empty and relative values all count as no data home, so each ends at .local/share
    // below HOME. The first round creates the folder and the later ones find it there.
    for (std::optional<std::string> value :
         {std::optional<std::string>(), std::optional<std::string>(""), std::optional<std::string>("relative/data")}) {
        ScopedEnv data("XDG_DATA_HOME", value);
        EXPECT_EQ(oq::slots::dir(), root.getChildFile(".local/share/Orquilo/slots"));
    }
}

TEST_F(SlotsDir, OverrideTable) {
    ScopedEnv data("XDG_DATA_HOME", root.getChildFile("data").getFullPathName().toStdString());
    // The working directory belongs to the whole process and the "rel/slots" case needs it to be
    // root. It is put back at the end, before TearDown deletes root; the loop uses EXPECT, which
    // doesn't return early, so a failed case still gets there.
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    ASSERT_TRUE(root.setAsCurrentWorkingDirectory());
    struct Case {
        std::string value;
        juce::File expected;
    };
    // An absolute path with missing parents, a path resolved against the working directory, and an
    // empty value, which counts as no override and falls back to the data home set above.
    const Case cases[] = {
        {root.getChildFile("custom/a/b").getFullPathName().toStdString(), root.getChildFile("custom/a/b")},
        {"rel/slots", root.getChildFile("rel/slots")},
        {"", root.getChildFile("data/Orquilo/slots")},
    };
    for (const auto& c : cases) {
        ScopedEnv slots("OQ_SLOTS_DIR", c.value);
        const auto dir = oq::slots::dir();
        EXPECT_EQ(dir, c.expected) << c.value;
        EXPECT_TRUE(dir.isDirectory()) << c.value;
        EXPECT_EQ(modeOf(dir), 0700) << c.value;
    }
    cwd.setAsCurrentWorkingDirectory();
}

TEST_F(SlotsDir, HomeTildeIsTheHomeFolder) {
    ScopedEnv home("HOME", root.getFullPathName().toStdString());
    // No shell is involved, so the tilde arrives literally and has to be expanded from HOME.
    ScopedEnv slots("OQ_SLOTS_DIR", "~/my-slots");
    EXPECT_EQ(oq::slots::dir(), root.getChildFile("my-slots"));
}

TEST_F(SlotsDir, AFileInTheWayIsReturnedUnchanged) {
    const auto file = root.getChildFile("taken");
    ASSERT_TRUE(file.replaceWithText("not a folder"));
    ScopedEnv slots("OQ_SLOTS_DIR", file.getFullPathName().toStdString());
    EXPECT_EQ(oq::slots::dir(), file);
    EXPECT_TRUE(file.existsAsFile());
    EXPECT_EQ(file.loadFileAsString(), "not a folder");
}

TEST_F(SlotsDir, ExistingFolderKeepsItsMode) {
    const auto existing = root.getChildFile("shared");
    ASSERT_TRUE(existing.createDirectory());
    // Set explicitly because the mode of a new folder depends on the umask. 0750 differs from
    // 0700, so any tightening by dir() would show.
    ASSERT_EQ(::chmod(existing.getFullPathName().toRawUTF8(), 0750), 0);
    ScopedEnv slots("OQ_SLOTS_DIR", existing.getFullPathName().toStdString());
    EXPECT_EQ(oq::slots::dir(), existing);
    EXPECT_EQ(modeOf(existing), 0750);
}

// The folder check opens what it judges once: a directory of this user is
// made private, anything else is refused and left as it is. A link to a
// folder of the user is refused like a folder of another user.
TEST_F(SlotsDir, OnlyAFolderOfThisUserIsMadePrivate) {
    const auto target = root.getChildFile("documents");
    ASSERT_TRUE(target.createDirectory());
    ASSERT_EQ(::chmod(target.getFullPathName().toRawUTF8(), 0755), 0);
    const auto link = root.getChildFile("slots-link");
    ASSERT_EQ(::symlink(target.getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8()), 0);
    const auto file = root.getChildFile("a-file");
    ASSERT_TRUE(file.replaceWithText("x"));
    const auto open = root.getChildFile("open");
    ASSERT_TRUE(open.createDirectory());
    ASSERT_EQ(::chmod(open.getFullPathName().toRawUTF8(), 0777), 0);
    // Reached below as slots-link/sub: only a link as the last part of the path is refused, not
    // one further up.
    ASSERT_TRUE(target.getChildFile("sub").createDirectory());
    struct Case {
        const char* name;
        juce::File folder;
        bool usable;
    };
    const Case cases[] = {
        {"a folder of the user, open to all", open, true},
        {"a link to a folder of the user", link, false},
        {"a folder below a linked folder", link.getChildFile("sub"), true},
        {"a file", file, false},
        {"nothing", root.getChildFile("missing"), false},
    };
    for (const auto& c : cases) EXPECT_EQ(oq::slots::makePrivate(c.folder), c.usable) << c.name;
    // The accepted folder went from 0777 to 0700, so the check also repairs the mode, unlike dir()
    // on an existing override folder.
    EXPECT_EQ(modeOf(open), 0700);
    EXPECT_EQ(modeOf(target), 0755) << "the folder behind the link is not changed";
}

} // namespace
