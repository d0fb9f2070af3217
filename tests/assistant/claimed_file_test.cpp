// Free names claimed on disk: the numbered variants of each naming rule, and
// jobs that ask for one name at the same moment each getting a file of
// their own.
#include "files/claimed_file.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

namespace {

// Claims names in a temporary folder and checks which file each claim gets. A claim leaves a real
// file on disk, so asking again for the same name moves on to the next number, and simultaneous
// claims must end up with different files. The folder's path is only picked at first, and the
// first claim has to create it.
class ClaimedFile : public ::testing::Test {
  protected:
    void TearDown() override { folder.deleteRecursively(); }
    juce::File folder = juce::File::createTempFile("oq-claims");
};

TEST_F(ClaimedFile, EachRuleNumbersTheNextFreeName) {
    EXPECT_EQ(oq::claimFreeFile(folder, "Loop.wav").getFileName(), "Loop.wav") << "the folder is made when missing";
    EXPECT_EQ(oq::claimFreeFile(folder, "Loop.wav").getFileName(), "Loop (2).wav");
    ASSERT_TRUE(folder.getChildFile("Beat (tone).wav").create());
    // The bracketed word belongs to the name, so the number is added after it.
    EXPECT_EQ(oq::claimFreeFile(folder, "Beat (tone).wav").getFileName(), "Beat (tone) (2).wav");

    const auto zip = folder.getChildFile("Pad-dataset.zip");
    EXPECT_EQ(oq::claimFreeSibling(zip).getFileName(), "Pad-dataset.zip");
    EXPECT_EQ(oq::claimFreeSibling(zip).getFileName(), "Pad-dataset(2).zip");
    EXPECT_EQ(oq::claimFreeSibling(zip).getFileName(), "Pad-dataset(3).zip");

    const auto aFile = folder.getChildFile("plain");
    ASSERT_TRUE(aFile.create());
    EXPECT_EQ(oq::claimFreeFile(aFile, "x.wav"), juce::File()) << "no folder can be made there";
}

TEST_F(ClaimedFile, JobsAskingAtOnceNeverShareAFile) {
    constexpr int kJobs = 8;
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        const auto at = folder.getChildFile("round" + juce::String(round));
        ASSERT_TRUE(at.createDirectory());
        // Sized before any thread starts: each job writes only its own element, so no lock is
        // needed.
        std::vector<juce::File> got(2 * kJobs);
        std::vector<std::thread> jobs;
        for (int i = 0; i < kJobs; ++i) {
            jobs.emplace_back([&, i] { got[static_cast<size_t>(i)] = oq::claimFreeFile(at, "Take.wav"); });
            jobs.emplace_back([&, i] {
                got[static_cast<size_t>(kJobs + i)] = oq::claimFreeSibling(at.getChildFile("Take-dataset.zip"));
            });
        }
        for (auto& j : jobs) j.join();
        std::set<juce::String> names;
        for (const auto& f : got) {
            EXPECT_TRUE(f.existsAsFile());
            names.insert(f.getFileName());
        }
        // Sixteen different names are expected per round, eight from each rule; two jobs given one
        // file would make the set smaller.
        EXPECT_EQ(names.size(), got.size());
    }
}

} // namespace
