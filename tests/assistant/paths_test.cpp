// The assistant's folders under a temporary home, the drag-out setting, and
// which paths a page may name.
#include "files/link_resolution.h"
#include "files/paths.h"
#include "files/prepared_files.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

// Makes the parent folders first, since symlink does not. The target is stored as given and need
// not exist; a relative one is read from the link's own folder. Returns false when something
// already stands at the link's path.
bool link(const juce::File& at, const juce::String& target) {
    at.getParentDirectory().createDirectory();
    return ::symlink(target.toRawUTF8(), at.getFullPathName().toRawUTF8()) == 0;
}

class Paths : public ::testing::Test {
  protected:
    // The override lives outside the fixture and would carry over into the next test, so it is
    // cleared after each one.
    void TearDown() override { oq::paths::setDragOutOverride({}); }

    // The folder expected whenever a drag-out setting is refused.
    juce::File musicDefault() const { return env.home().getChildFile("Music/Orquilo"); }

    // A new fixture is built for each test, so folders and links made in one test are not there in
    // the next.
    oqtest::TempHome env;
};

TEST_F(Paths, FoldersFollowTheXdgVariablesAndAreCreated) {
    // Neither variable has been set yet, so these are the defaults below the home folder. The logs
    // sit inside the data folder and move with it.
    EXPECT_EQ(oq::paths::appData(), env.home().getChildFile(".local/share/Orquilo"));
    EXPECT_EQ(oq::paths::cache(), env.home().getChildFile(".cache/Orquilo"));
    EXPECT_EQ(oq::paths::logs(), env.home().getChildFile(".local/share/Orquilo/logs"));
    EXPECT_TRUE(oq::paths::logs().isDirectory());
    EXPECT_TRUE(oq::paths::cache().isDirectory());

    // Changed after the folders were already asked for: the variables are read again on later
    // calls, not remembered from the first.
    env.setEnv("XDG_DATA_HOME", env.root().getChildFile("data").getFullPathName().toStdString());
    env.setEnv("XDG_CACHE_HOME", env.root().getChildFile("cached").getFullPathName().toStdString());
    EXPECT_EQ(oq::paths::appData(), env.root().getChildFile("data/Orquilo"));
    EXPECT_EQ(oq::paths::cache(), env.root().getChildFile("cached/Orquilo"));
    EXPECT_TRUE(oq::paths::cache().isDirectory());

    // A relative value is not a base folder: the home default holds.
    env.setEnv("XDG_DATA_HOME", "relative/data");
    EXPECT_EQ(oq::paths::appData(), env.home().getChildFile(".local/share/Orquilo"));

    // A folder deleted while running is made again by the next call.
    oq::paths::logs().deleteRecursively();
    EXPECT_TRUE(oq::paths::logs().isDirectory());
}

TEST_F(Paths, EverySessionIdGivesOneFolderInsideSessions) {
    std::string cjk;
    // One character of three UTF-8 bytes, repeated to 300 bytes. That is over the 255 a file name
    // may have, though the count of characters is just 100.
    for (int i = 0; i < 100; ++i) cjk += "\xE9\x9F\xB3";
    // Separators, colons and a leading tilde are dropped from the id. Where nothing or just dots
    // would remain, the folder is called unsaved, so ".." cannot name the parent folder.
    const std::pair<juce::String, juce::String> cases[] = {
        {"", "unsaved"},  {"a/b:c", "abc"},  {"..", "unsaved"},  {".", "unsaved"},
        {"~", "unsaved"}, {"~root", "root"}, {"s-123", "s-123"}, {"..\\..", "unsaved"},
    };
    const auto sessions = oq::paths::sessions();
    for (const auto& [id, name] : cases) {
        const auto folder = oq::paths::session(id);
        // A direct child of the sessions folder, which is what keeps an id from reaching any other
        // place.
        EXPECT_EQ(folder.getParentDirectory(), sessions) << id;
        EXPECT_EQ(folder.getFileName(), name) << id;
        EXPECT_TRUE(folder.isDirectory()) << id;
    }
    const auto long_ = oq::paths::session(juce::String::fromUTF8(cjk.c_str()));
    EXPECT_EQ(long_.getParentDirectory(), sessions);
    // Measured in bytes, as the file system does: at three bytes each, at most 85 of the 100
    // characters fit.
    EXPECT_LE(long_.getFileName().getNumBytesAsUTF8(), 255u);
    EXPECT_TRUE(long_.isDirectory());
}

TEST_F(Paths, DragOutSettingIsUsedOnlyWhenAbsoluteAndSafe) {
    const auto outside = env.root().getChildFile("elsewhere/Loops");
    // A second path to the home folder, to show that the setting is compared after links are
    // resolved and not by its text.
    ASSERT_TRUE(link(env.root().getChildFile("homelink"), env.home().getFullPathName()));
    // An absolute path or one starting with "~/" is accepted, inside or outside the home. Refused
    // are the home, data and cache folders themselves and whatever contains one of them, such as
    // "/". A refused setting falls back to the default music folder without an error.
    const std::pair<juce::String, juce::File> cases[] = {
        {"~/Music/Loops", env.home().getChildFile("Music/Loops")},
        {outside.getFullPathName(), outside},
        {"~", musicDefault()},
        {env.home().getFullPathName(), musicDefault()},
        {env.root().getChildFile("homelink").getFullPathName(), musicDefault()},
        {"/", musicDefault()},
        {"~/.local", musicDefault()},         // holds the data folder
        {"~/.cache/Orquilo", musicDefault()}, // the cache folder itself
        {"Music/Loops", musicDefault()},      // relative
        {"", musicDefault()},
        {"~root/x", musicDefault()}, // another user's home is not ours to take
    };
    for (const auto& [setting, expected] : cases) {
        const auto folder = oq::paths::dragOutFor(setting);
        EXPECT_EQ(folder, expected) << setting;
        // The returned folder exists in each case, also when the setting was replaced by the
        // default.
        EXPECT_TRUE(folder.isDirectory()) << setting;
    }
    // A folder inside the data folder is not refused.
    EXPECT_TRUE(oq::paths::isSafeDragOutFolder(oq::paths::appData().getChildFile("out")));
}

TEST_F(Paths, TheOverrideWinsOverTheSetting) {
    const auto chosen = env.root().getChildFile("chosen");
    oq::paths::setDragOutOverride(chosen);
    // This setting is a valid one that would be accepted by itself, so the result shows precedence
    // and not a fallback.
    EXPECT_EQ(oq::paths::dragOutFor("~/Music/Loops"), chosen);
    EXPECT_TRUE(chosen.isDirectory());
}

TEST_F(Paths, OwnedPathsWithEveryLinkResolved) {
    // Ownership below the drag-out folder depends on this record, so the same object goes into
    // each check.
    oq::PreparedFiles prepared(env.root().getChildFile("prepared.json"));
    const auto cached = oq::paths::cache().getChildFile("downloads/a.wav");
    ASSERT_TRUE(cached.create());
    const auto documents = env.home().getChildFile("Documents");

    // A file link into the cache is owned.
    ASSERT_TRUE(link(documents.getChildFile("into-cache.wav"), cached.getFullPathName()));
    EXPECT_TRUE(oq::paths::isOwned(documents.getChildFile("into-cache.wav"), prepared));

    // A chain of 8 hops is followed to its end; one of 9 is refused.
    for (int length : {8, 9}) {
        const auto folder = documents.getChildFile("chain" + juce::String(length));
        // With length 8, l1 points to l2 and so on up to l8, which points to the cached file: 8
        // hops from l1. The inner targets are bare names, so each has to be resolved from the
        // folder of its link.
        for (int i = 1; i <= length; ++i)
            ASSERT_TRUE(link(folder.getChildFile("l" + juce::String(i)),
                             i == length ? cached.getFullPathName() : "l" + juce::String(i + 1)));
        // Both chains end at the same owned file, so the number of hops alone decides the answer.
        EXPECT_EQ(oq::paths::isOwned(folder.getChildFile("l1"), prepared), length == 8) << length;
    }

    // Below the drag-out folder only recorded files are owned, and a linked
    // folder there that points outside owns nothing, recorded or not.
    const auto drag = oq::paths::dragOut();
    const auto written = drag.getChildFile("session/Take.wav");
    ASSERT_TRUE(written.create());
    // Sits in the same folder as the recorded take, so nothing but the missing record sets it
    // apart.
    const auto foreign = drag.getChildFile("session/Library.wav");
    ASSERT_TRUE(foreign.create());
    prepared.add(written, "asset-1");
    EXPECT_TRUE(oq::paths::isOwned(written, prepared));
    EXPECT_FALSE(oq::paths::isOwned(foreign, prepared));
    const auto secret = env.root().getChildFile("private/keys.txt");
    ASSERT_TRUE(secret.create());
    ASSERT_TRUE(link(drag.getChildFile("linked"), secret.getParentDirectory().getFullPathName()));
    const auto throughLink = drag.getChildFile("linked/keys.txt");
    // Recorded on purpose: the refusal must then come from where the link leads, not from a
    // missing entry.
    prepared.add(throughLink, "asset-2");
    EXPECT_FALSE(oq::paths::isOwned(throughLink, prepared));

    // A linked folder below the sessions folder pointing outside neither.
    ASSERT_TRUE(link(oq::paths::session("s").getChildFile("out"), secret.getParentDirectory().getFullPathName()));
    EXPECT_FALSE(oq::paths::isOwned(oq::paths::session("s").getChildFile("out/keys.txt"), prepared));
    // This file is never created. A path below the sessions folder is owned before anything is
    // written there.
    EXPECT_TRUE(oq::paths::isOwned(oq::paths::session("s").getChildFile("captures/x.wav"), prepared));

    // The folders themselves, the settings and a way out through ".." are not owned.
    for (const auto& f : {oq::paths::sessions(), oq::paths::cache(), oq::paths::appData().getChildFile("settings.json"),
                          juce::File(oq::paths::sessions().getFullPathName() + "/../prepared.json"), drag})
        EXPECT_FALSE(oq::paths::isOwned(f, prepared)) << f.getFullPathName();
}

TEST_F(Paths, AHomeReachedThroughALinkStillOwnsItsFiles) {
    oq::PreparedFiles prepared(env.root().getChildFile("prepared.json"));
    const auto linkedHome = env.root().getChildFile("homelink");
    ASSERT_TRUE(link(linkedHome, env.home().getFullPathName()));
    // Has to be built before HOME changes, so that it keeps the spelling through the real home
    // folder.
    const auto real = oq::paths::session("s").getChildFile("files/a.wav");
    ASSERT_TRUE(real.create());
    env.setEnv("HOME", linkedHome.getFullPathName().toStdString());
    EXPECT_TRUE(oq::paths::isOwned(real, prepared));
    // The same file, now spelled through the linked home. For both spellings to match, links must
    // be resolved in the owning folders as well as in the path asked about.
    EXPECT_TRUE(oq::paths::isOwned(oq::paths::session("s").getChildFile("files/a.wav"), prepared));
}

TEST_F(Paths, UserFilesMatchByExactPathOrThroughALink) {
    const auto picked = env.root().getChildFile("picked/a.wav");
    ASSERT_TRUE(picked.create());
    oq::paths::allowUserFile(picked);
    // Allowing a file a second time is accepted and changes nothing in the answers below.
    oq::paths::allowUserFile(picked);
    EXPECT_TRUE(oq::paths::isUserFile(picked));
    // Letter case counts, so a path that differs just in case is another file.
    EXPECT_FALSE(oq::paths::isUserFile(juce::File(picked.getFullPathName().toUpperCase())));
    // Permission is given to one file and does not spread to its folder.
    EXPECT_FALSE(oq::paths::isUserFile(picked.getSiblingFile("b.wav")));
    ASSERT_TRUE(link(env.root().getChildFile("alias.wav"), picked.getFullPathName()));
    // The alias itself was never allowed; it passes because it leads to the picked file.
    EXPECT_TRUE(oq::paths::isUserFile(env.root().getChildFile("alias.wav")));
}

TEST_F(Paths, AllowingALinkAllowsTheFileItLeadsToNotTheLinkItself) {
    const auto chosen = env.root().getChildFile("music/take.wav");
    const auto other = env.root().getChildFile("private/keys.txt");
    ASSERT_TRUE(chosen.create());
    ASSERT_TRUE(other.create());
    const auto desk = env.root().getChildFile("desk.wav");
    ASSERT_TRUE(link(desk, chosen.getFullPathName()));
    // The link is resolved at this moment and its target is what gets remembered.
    oq::paths::allowUserFile(desk);
    EXPECT_TRUE(oq::paths::isUserFile(desk));
    EXPECT_TRUE(oq::paths::isUserFile(chosen)) << "the file the user chose";
    // The link now leads elsewhere: the user never chose that file.
    ASSERT_TRUE(desk.deleteFile());
    ASSERT_TRUE(link(desk, other.getFullPathName()));
    // This is the very path that was passed to allowUserFile. Remembering the path as given,
    // instead of its target, would open the other file here.
    EXPECT_FALSE(oq::paths::isUserFile(desk));
    EXPECT_FALSE(oq::paths::isUserFile(other));
    EXPECT_TRUE(oq::paths::isUserFile(chosen));
}

TEST(LinkResolution, DotsAndLoops) {
    // The single dot is dropped, ".." takes b away again, and c then follows /a. At the root, ".."
    // stays at the root.
    EXPECT_EQ(oq::paths::resolveLinks("/a/./b/../c"), "/a/c");
    EXPECT_EQ(oq::paths::resolveLinks("/.."), "/");
    // There is no base folder to resolve a relative path from, so the result is empty.
    EXPECT_FALSE(oq::paths::resolveLinks("relative/x"));
    oqtest::TempHome env;
    const auto loop = env.root().getChildFile("loop");
    // A link that points to itself: following it never reaches a file, so the resolver has to give
    // up with an empty result instead of running on.
    ASSERT_TRUE(link(loop, loop.getFullPathName()));
    EXPECT_FALSE(oq::paths::resolveLinks(loop.getFullPathName().toStdString() + "/x"));
    EXPECT_TRUE(oq::paths::isStrictlyBelow("/a/b", "/a"));
    // Compared by whole path components: /ab starts with the text /a but is not inside it. The
    // folder itself does not count as below either.
    EXPECT_FALSE(oq::paths::isStrictlyBelow("/ab", "/a"));
    EXPECT_FALSE(oq::paths::isStrictlyBelow("/a", "/a"));
}

} // namespace
