// The launcher against a fake xdg-open first on PATH that records the
// arguments it was given; the navigation rule; the web-view decision.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "support/scoped_env.h"
#include "webview/launch_limit.h"
#include "webview/launcher.h"
#include "webview/navigation.h"
#include "webview/web_view.h"
#include "webview/web_view_support.h"

namespace {

// Puts a script named xdg-open first on PATH and checks what the launcher hands it, then checks
// the navigation rule, the web-view decision, the page timeout and the launch limit by direct
// calls. Each launcher test first makes accepted calls and reads each one back with takeRecord,
// which also deletes the log. The refused calls come after, so a log found at the end means one of
// them started something. The canary file plays the same part for text run by a shell.
class LauncherTest : public ::testing::Test {
  protected:
    LauncherTest() {
        // The process id keeps test programs running at once apart; tests within one process share
        // the name, so leftovers are deleted first.
        folder_ = juce::File::getSpecialLocation(juce::File::tempDirectory)
                      .getChildFile("oq-launcher-" + juce::String(::getpid()));
        folder_.deleteRecursively();
        folder_.getChildFile("bin").createDirectory();
        const auto fake = folder_.getChildFile("bin/xdg-open");
        // One record per start: the argument count, then each argument
        // between NULs, so an argument split by a shell would show.
        fake.replaceWithText("#!/bin/sh\n{ printf '%s\\0' \"$#\"; for a in \"$@\"; do printf '%s\\0' \"$a\"; done; "
                             "printf 'END\\0'; } >> \"$OQ_FAKE_XDG_LOG\"\n",
                             false, false, "\n");
        ::chmod(fake.getFullPathName().toRawUTF8(), 0755);
        // The rest of PATH stays behind the fake's folder, so other programs are still found.
        path_.emplace("PATH",
                      (folder_.getChildFile("bin").getFullPathName().toStdString() + ":" + std::getenv("PATH")));
        log_.emplace("OQ_FAKE_XDG_LOG", logFile().getFullPathName().toStdString());
    }
    ~LauncherTest() override {
        // The environment goes back before the folder it points into is deleted, in the reverse of
        // the order it was set.
        log_.reset();
        path_.reset();
        folder_.deleteRecursively();
    }

    juce::File logFile() const { return folder_.getChildFile("xdg.log"); }
    // Appears only if a shell runs the touch commands hidden in the test addresses and folder
    // names.
    juce::File canary() const { return folder_.getChildFile("canary"); }

    // The arguments of the one recorded start, waiting for the fake to
    // finish (a hang guard of 10 s, not a timing check); then clears the log.
    std::vector<std::string> takeRecord() {
        for (int i = 0; i < 1000; ++i) {
            juce::MemoryBlock bytes;
            logFile().loadFileAsData(bytes);
            const std::string text(static_cast<const char*>(bytes.getData()), bytes.getSize());
            // The fake may still be writing, so only a log ending in the marker is split. The
            // length 4 is given because a plain literal would stop at the NUL and compare three
            // characters.
            if (text.size() >= 4 && text.compare(text.size() - 4, 4, std::string("END\0", 4)) == 0) {
                std::vector<std::string> parts;
                std::size_t at = 0;
                while (at < text.size()) {
                    const auto end = text.find('\0', at);
                    parts.push_back(text.substr(at, end - at));
                    at = end + 1;
                }
                // The fake appends, so a log left here would mix with the next start.
                logFile().deleteFile();
                parts.pop_back(); // END
                // Also catches a second start in the same log: two one-argument starts leave five
                // parts here, and 4 is not the recorded "1".
                EXPECT_EQ(parts.front(), std::to_string(parts.size() - 1));
                parts.erase(parts.begin());
                return parts;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // An empty list never equals the one-argument list the callers expect, so a start that
        // left no record fails there.
        return {};
    }

    juce::File folder_;
    std::optional<oqtest::ScopedEnv> path_, log_;
};

TEST_F(LauncherTest, OpensOnlyHttpsAddressesAsOneArgument) {
    // A shell would expand ${IFS} to white space, so the touch command needs no literal space,
    // which could get the address refused for another reason.
    const auto shellTrick = "https://example.com/a$(touch${IFS}" + canary().getFullPathName() + ")`touch${IFS}" +
                            canary().getFullPathName() + "`";
    for (const auto& url : {juce::String("HTTPS://Example.COM/Path?q=1"), juce::String("https://example.com"),
                            juce::String(shellTrick)}) {
        ASSERT_TRUE(oq::webview::openExternalAddress(url)) << url;
        // The address must arrive as written, upper-case scheme and host included.
        EXPECT_EQ(takeRecord(), std::vector<std::string>{url.toStdString()});
    }
    // Besides other schemes, these lack a host (even with a user name before it), hold white space
    // or a line break, or start with a dash that a program could take for an option.
    for (const auto* url : {"http://example.com", "file:///etc/passwd", "javascript:alert(1)", "HTTP://EXAMPLE.COM",
                            "https://", "https:///path", "https://user@/x", "https://a b.com", "https://a.com/\n",
                            " https://a.com", "ftp://a.com", "", "-https://a.com"})
        EXPECT_FALSE(oq::webview::openExternalAddress(url)) << url;
    EXPECT_FALSE(logFile().exists());
    EXPECT_FALSE(canary().exists());
}

// The assistant's page links to plain http pages too; the same checks hold.
TEST_F(LauncherTest, OpensWebAddressesOfEitherSchemeAsOneArgument) {
    for (const auto& url : {juce::String("http://example.com/a?b=1"), juce::String("HTTP://EXAMPLE.COM"),
                            juce::String("https://example.com")}) {
        ASSERT_TRUE(oq::webview::openWebAddress(url)) << url;
        EXPECT_EQ(takeRecord(), std::vector<std::string>{url.toStdString()});
    }
    for (const auto* url : {"http://", "http:///x", "http://user@/x", "http://a b.com", "http://a.com/\t",
                            "file:///etc/passwd", "javascript:alert(1)", "ftp://a.com", "", "-http://a.com"})
        EXPECT_FALSE(oq::webview::openWebAddress(url)) << url;
    EXPECT_FALSE(logFile().exists());
}

TEST_F(LauncherTest, RevealsOnlyFoldersInsideTheOwnedRoot) {
    const auto root = folder_.getChildFile("Orquilo");
    // The canary's path has slashes of its own, so this is a nest of folders and the deepest one
    // is revealed.
    const auto plugins = root.getChildFile("Plugins $(touch " + canary().getFullPathName() + ")");
    ASSERT_TRUE(plugins.createDirectory());
    const auto outside = folder_.getChildFile("Elsewhere");
    outside.createDirectory();
    const auto sneaky = root.getChildFile("link");
    // The link's own path lies inside the root but its target does not, so comparing paths without
    // following links would accept it.
    ASSERT_TRUE(outside.createSymbolicLink(sneaky, true));
    root.getChildFile("file.txt").replaceWithText("x");
    // Shares the root's leading text without being inside it, which a bare prefix comparison would
    // miss.
    const auto similar = folder_.getChildFile("OrquiloX");
    similar.createDirectory();

    ASSERT_TRUE(oq::webview::revealOwnedFolder(plugins, root));
    EXPECT_EQ(takeRecord(), std::vector<std::string>{plugins.getFullPathName().toStdString()});
    ASSERT_TRUE(oq::webview::revealOwnedFolder(root, root));
    EXPECT_EQ(takeRecord(), std::vector<std::string>{root.getFullPathName().toStdString()});

    // JUCE resolves ".." while building the path, so the last entry is the root's parent.
    for (const auto& f : {outside, sneaky, root.getChildFile("file.txt"), root.getChildFile("missing"), similar,
                          root.getChildFile("..")})
        EXPECT_FALSE(oq::webview::revealOwnedFolder(f, root)) << f.getFullPathName();
    EXPECT_FALSE(logFile().exists());
    EXPECT_FALSE(canary().exists());
}

TEST(Navigation, AllowsTheRootAndBlankAndSendsHttpsOut) {
    using oq::webview::Navigation;
    const juce::String root = "http://127.0.0.1:4000/0123456789abcdef0123456789abcdef/";
    // The near misses change one thing each: no path after the port, one character of the long
    // path segment, or the port. "about:blank" counts only as the exact text, and an https address
    // with a space is refused, not sent out.
    const std::vector<std::pair<juce::String, Navigation>> cases{
        {root, Navigation::allow},
        {root + "index.html?x=1", Navigation::allow},
        {"about:blank", Navigation::allow},
        {"HTTPS://Example.com/help", Navigation::openInBrowser},
        {"https://example.com", Navigation::openInBrowser},
        {"http://example.com", Navigation::refuse},
        {"http://127.0.0.1:4000/", Navigation::refuse},
        {"http://127.0.0.1:4000/0123456789abcdef0123456789abcdeX/", Navigation::refuse},
        {"http://127.0.0.1:4001/0123456789abcdef0123456789abcdef/", Navigation::refuse},
        {"file:///etc/passwd", Navigation::refuse},
        {"javascript:alert(1)", Navigation::refuse},
        {"about:blank#x", Navigation::refuse},
        {"https://a b", Navigation::refuse},
    };
    for (const auto& [url, expected] : cases) EXPECT_EQ(oq::webview::decideNavigation(root, url), expected) << url;
    // Every text starts with the empty text, so an empty root must be refused outright or it would
    // allow any address.
    EXPECT_EQ(oq::webview::decideNavigation({}, "http://127.0.0.1:4000/"), Navigation::refuse);

    // With plain http let out as well, only the http rows change.
    const auto web = oq::webview::ExternalLinks::httpAndHttps;
    for (const auto& [url, expected] : cases) {
        // The root is plain http too, so its own pages are left out here and must stay allowed.
        const bool http = url.startsWithIgnoreCase("http://") && !url.startsWith(root);
        EXPECT_EQ(oq::webview::decideNavigation(root, url, web), http ? Navigation::openInBrowser : expected) << url;
    }
}

TEST(WebViewSupport, FallsBackWhenAnyPieceIsMissing) {
    const juce::File folder = juce::File::getSpecialLocation(juce::File::tempDirectory)
                                  .getChildFile("oq-web-view-support-" + juce::String(::getpid()));
    folder.createDirectory();
    const juce::File runnable = folder.getChildFile("runnable"), plain = folder.getChildFile("plain");
    runnable.replaceWithText("#!/bin/sh\n");
    plain.replaceWithText("#!/bin/sh\n");
    ::chmod(runnable.getFullPathName().toRawUTF8(), 0700);
    ::chmod(plain.getFullPathName().toRawUTF8(), 0600);
    struct Case {
        const char* env;
        juce::File helper;
        bool server, expected;
    };
    // Only "1" turns the web view off; "0" acts like unset. The folder row matters because a
    // directory usually has execute permission too, yet is no helper to run.
    const Case cases[] = {
        {nullptr, runnable, true, true}, {"0", runnable, true, true},
        {"1", runnable, true, false},    {nullptr, runnable, false, false},
        {nullptr, plain, true, false},   {nullptr, folder.getChildFile("missing"), true, false},
        {nullptr, folder, true, false},
    };
    for (const auto& c : cases) {
        oqtest::ScopedEnv env("OQ_HOST_NO_WEBVIEW", c.env ? std::optional<std::string>(c.env) : std::nullopt);
        EXPECT_EQ(oq::webview::webViewAvailable(c.server, c.helper), c.expected)
            << (c.env ? c.env : "unset") << " " << c.helper.getFileName() << " " << c.server;
    }
    folder.deleteRecursively();
}

// A loaded machine may give the page longer than 10 s to call in; anything
// but a whole number of milliseconds within 1 s .. 10 min keeps the 10 s.
TEST(WebViewSupport, PageTimeoutFromTheEnvironment) {
    // Both bounds are inclusive: 1000 and 600000 are kept, 999 and 600001 fall back. "5000ms"
    // falls back as a whole and is not read as 5000.
    const struct {
        const char* env;
        int ms;
    } cases[] = {{nullptr, 10000},  {"60000", 60000},  {"1000", 1000}, {"600000", 600000}, {"999", 10000},
                 {"600001", 10000}, {"5000ms", 10000}, {"", 10000},    {"-20000", 10000}};
    for (const auto& c : cases) {
        oqtest::ScopedEnv env("OQ_WEB_VIEW_PAGE_TIMEOUT_MS", c.env ? std::optional<std::string>(c.env) : std::nullopt);
        EXPECT_EQ(oq::webview::defaultPageTimeoutMs(), c.ms) << (c.env ? c.env : "unset");
        // A fresh Settings must follow each row's variable, so the default cannot be worked out
        // once and kept for the process.
        EXPECT_EQ(oq::webview::WebView::Settings{}.pageTimeoutMs, c.ms) << (c.env ? c.env : "unset");
    }
}

TEST(LaunchLimit, OneLaunchASecond) {
    std::int64_t now = -5000; // any reading, negative too: the first launch is never held back
    // The clock reads now by reference, so the steps below move time without sleeping.
    oq::webview::LaunchLimit limit([&] { return now; });
    struct Step {
        std::int64_t afterMs;
        bool taken;
    };
    // From the launch at -5000, the try at -4001 is 999 ms later and refused; at -4000 the full
    // second has passed and it is taken. A refused try must not restart the wait, or that last one
    // would fail too.
    const Step steps[] = {{0, true}, {0, false}, {999, false}, {1, true}, {1500, true}, {999, false}, {1, true}};
    for (const auto& s : steps) {
        now += s.afterMs;
        EXPECT_EQ(limit.take(), s.taken) << "at " << now;
    }
}

} // namespace
