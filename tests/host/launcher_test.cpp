// The desktop opener: a fake `xdg-open` first on PATH records the arguments
// it was started with, so the test sees exactly what would reach the
// desktop, and that nothing passes through a shell.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "host/launcher.h"
#include "host_fixture.h"

using namespace oqhosttest;

namespace {

// Puts a script called xdg-open first on PATH while the object lives. Member order matters: temp
// is built first because the other paths start from it, and path is destroyed first, while the
// folder it names still exists.
struct FakeOpener {
    TempFolder temp;
    juce::File bin = temp / "bin";
    juce::File log = temp / "calls";
    // Nothing here creates this file; it would appear only if a shell ran the touch command in the
    // hostile address.
    juce::File canary = temp / "canary";
    // Optional because the new PATH can be put together only once the constructor has made the
    // folder.
    std::optional<ScopedEnv> path;

    FakeOpener() {
        bin.createDirectory();
        log.createDirectory();
        // The script writes to a .tmp name and then renames it, so a reader never meets half a
        // record. The shell's process id in the name keeps calls apart.
        const juce::File script = bin.getChildFile("xdg-open");
        // One file per call: the argument count, then each argument on a line.
        script.replaceWithText("#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > \"" + log.getFullPathName() +
                                   "/call.$$.tmp\" && mv \"" + log.getFullPathName() + "/call.$$.tmp\" \"" +
                                   log.getFullPathName() + "/call.$$\"\n",
                               false, false, "\n");
        // Without this, a search of PATH would pass over the script and could start the desktop's
        // real opener.
        script.setExecutePermission(true);
        const char* old = std::getenv("PATH");
        // The old PATH stays behind the new folder because the script itself needs mv.
        path.emplace("PATH", (bin.getFullPathName() + ":" + (old != nullptr ? old : "/usr/bin:/bin")).toStdString());
    }

    // The calls recorded so far, each as its lines; waits (a hang guard, not
    // a timing check) until `expected` calls have finished.
    juce::Array<juce::File> finished() const {
        juce::Array<juce::File> files;
        for (const juce::File& f : log.findChildFiles(juce::File::findFiles, false, "call.*"))
            if (!f.hasFileExtension("tmp")) files.add(f);
        return files;
    }

    std::vector<juce::StringArray> calls(int expected) {
        // 2000 waits of 5 ms end after about ten seconds; a call still missing then shows up in
        // the caller's count.
        for (int i = 0; i < 2000 && finished().size() < expected; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::vector<juce::StringArray> out;
        for (const juce::File& f : finished()) {
            juce::StringArray lines;
            lines.addLines(f.loadFileAsString().trimEnd());
            out.push_back(lines);
        }
        return out;
    }
};

} // namespace

TEST(Launcher, OpensOnlyHttpsAddressesAsOneArgument) {
    FakeOpener opener;
    const juce::String hostile = "https://orquilo.example/$(touch " + opener.canary.getFullPathName() + ")";
    const std::vector<std::pair<juce::String, bool>> cases = {
        {"http://orquilo.example/", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"  https://orquilo.example/", false},
        {"", false},
        {"HTTPS://ORQUILO.EXAMPLE/A", true},
        {hostile, true},
    };
    // Refused addresses start nothing, so this is also the number of calls to wait for, here 2.
    int started = 0;
    for (const auto& [address, opens] : cases) {
        EXPECT_EQ(oqhost::openInBrowser(address), opens) << address;
        started += opens ? 1 : 0;
    }
    const auto calls = opener.calls(started);
    ASSERT_EQ(static_cast<int>(calls.size()), started);
    juce::StringArray seen;
    for (const auto& lines : calls) {
        ASSERT_EQ(lines.size(), 2) << lines.joinIntoString("|");
        EXPECT_EQ(lines[0], "1") << "one argument";
        seen.add(lines[1]);
    }
    // The openers are separate processes and their files come in no fixed order. Sorting with case
    // puts HTTPS before https.
    seen.sort(false);
    EXPECT_EQ(seen.joinIntoString("|"), "HTTPS://ORQUILO.EXAMPLE/A|" + hostile);
    EXPECT_FALSE(opener.canary.exists()) << "no shell ever saw the address";
}

TEST(Launcher, RevealsOnlyFolders) {
    FakeOpener opener;
    // The name holds a space and shell syntax, so splitting it or passing it through a shell would
    // change the recorded count or path.
    const juce::File folder = opener.temp / "Plugins $(touch x)";
    folder.createDirectory();
    EXPECT_FALSE(oqhost::revealFolder(opener.temp / "missing"));
    EXPECT_FALSE(oqhost::revealFolder(writeFile(opener.temp / "file.oq", juce::MemoryBlock("x", 1))));
    EXPECT_TRUE(oqhost::revealFolder(folder));
    const auto calls = opener.calls(1);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].joinIntoString("|"), "1|" + folder.getFullPathName());
}
