// What the host page may reach besides its natives: the files it is served,
// the addresses its view may load, the files the window agrees to read, the
// reused library scan, and whether a web face is tried at all.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "host/editor/faceplate_data.h"
#include "host/editor/host_page_resources.h"
#include "host/library/library_scan_cache.h"
#include "host/library/package_path.h"
#include "host_fixture.h"
#include "support/scoped_env.h"
#include "webview/navigation.h"

using namespace oqhosttest;

namespace {

// Loads a whole file for comparison. A failed load is reported with EXPECT, which doesn't stop the
// caller, so a file that can't be opened comes back as an empty vector.
std::vector<std::byte> bytesOfFile(const char* path) {
    juce::MemoryBlock block;
    EXPECT_TRUE(juce::File(path).loadFileAsData(block)) << path;
    const auto* p = static_cast<const std::byte*>(block.getData());
    return {p, p + block.getSize()};
}

} // namespace

// Asks for each path the way a request would spell it, query included, and compares the answer
// with the built files on disk.
TEST(HostPageFiles, ResourceProviderServesThreeFilesByExactName) {
    const auto page = bytesOfFile(OQ_HOST_PAGE_PATH);
    const auto keyboard = bytesOfFile(OQ_KEYBOARD_SCRIPT_PATH);
    const auto faceplate = bytesOfFile(OQ_FACEPLATE_SCRIPT_PATH);
    // Stops here on an empty read, since an empty vector would compare equal to an empty resource
    // and prove nothing.
    ASSERT_FALSE(page.empty());
    ASSERT_FALSE(faceplate.empty());
    const char* html = "text/html; charset=utf-8";
    const char* js = "text/javascript; charset=utf-8";
    struct Case {
        const char* path;
        const std::vector<std::byte>* bytes; // null: not found
        const char* mime;
    };
    // The query is cut off before the name is matched, so "/oq-keyboard.js?1" still finds the
    // script. An empty path or one without a leading slash gives the page. Any other name must
    // match in full: case counts, a folder in front or a slash behind spoils it, and "%2e%2e" is
    // not decoded into a parent folder.
    for (const Case c : {Case{"/", &page, html}, Case{"", &page, html}, Case{"noslash", &page, html},
                         Case{"/?v=2", &page, html}, Case{"/index.html?x=1&y", &page, html},
                         Case{"/host.html?nonce=3", &page, html}, Case{"/oq-keyboard.js", &keyboard, js},
                         Case{"/oq-keyboard.js?1", &keyboard, js}, Case{"/oq-faceplate.classic.js", &faceplate, js},
                         Case{"/ui/oq-keyboard.js", nullptr, nullptr}, Case{"/OQ-KEYBOARD.JS", nullptr, nullptr},
                         Case{"/Host.html", nullptr, nullptr}, Case{"/../host.html", nullptr, nullptr},
                         Case{"/%2e%2e/host.html", nullptr, nullptr}, Case{"/host.html/", nullptr, nullptr},
                         Case{"/oq-faceplate.js", nullptr, nullptr}, Case{"/favicon.ico", nullptr, nullptr}}) {
        const auto r = oqhost::hostPageResource(c.path);
        if (c.bytes == nullptr) {
            EXPECT_FALSE(r.has_value()) << c.path;
            continue;
        }
        // Fatal, because the lines below dereference the result.
        ASSERT_TRUE(r.has_value()) << c.path;
        EXPECT_EQ(r->mimeType, c.mime) << c.path;
        EXPECT_TRUE(r->data == *c.bytes) << c.path << ": the compiled-in copy is the built file, byte for byte";
    }
}

// The lookup tables run in parallel: index i must mean the same file in the id list and in the
// filename list. A file added to or taken from the resources changes the count, the ids, the names
// and the sizes here together.
TEST(HostPageFiles, NamedResourceLookups) {
    // Fatal, so that the loop can't index past the end of a shorter table.
    ASSERT_EQ(FaceplateData::namedResourceListSize, 3);
    // An id is the filename with its dots turned into underscores and its hyphens dropped:
    // "oq-faceplate.classic.js" becomes "oqfaceplate_classic_js".
    const char* ids[] = {"oqfaceplate_classic_js", "host_html", "oqkeyboard_js"};
    const char* names[] = {"oq-faceplate.classic.js", "host.html", "oq-keyboard.js"};
    const int sizes[] = {FaceplateData::oqfaceplate_classic_jsSize, FaceplateData::host_htmlSize,
                         FaceplateData::oqkeyboard_jsSize};
    for (int i = 0; i < 3; ++i) {
        EXPECT_STREQ(FaceplateData::namedResourceList[i], ids[i]);
        EXPECT_STREQ(FaceplateData::originalFilenames[i], names[i]);
        EXPECT_STREQ(FaceplateData::getNamedResourceOriginalFilename(ids[i]), names[i]);
        // Starts at -1 so that a lookup which never writes the size can't pass.
        int size = -1;
        EXPECT_NE(FaceplateData::getNamedResource(ids[i], size), nullptr);
        EXPECT_EQ(size, sizes[i]);
    }
    // Near misses: the original filename instead of the id, the id in capitals, and the id one
    // letter short. Each must return null and also set the size to 0.
    for (const char* unknown : {"", "host.html", "HOST_HTML", "oqkeyboard_j"}) {
        int size = -1;
        EXPECT_EQ(FaceplateData::getNamedResource(unknown, size), nullptr) << unknown;
        EXPECT_EQ(size, 0) << unknown;
    }
    EXPECT_EQ(FaceplateData::getNamedResourceOriginalFilename("nope"), nullptr);
}

// Checks the policy as a template: "{nonce}" is matched as literal text, before a value takes its
// place.
TEST(HostPageFiles, PagePolicy) {
    const juce::String policy = oqhost::kHostPagePolicy;
    for (const char* directive :
         {"default-src 'self'", "img-src 'self' data:", "font-src 'self' data:", "style-src 'self' 'unsafe-inline'",
          "script-src 'self' 'nonce-{nonce}'", "frame-src 'none'", "object-src 'none'", "base-uri 'none'"})
        EXPECT_TRUE(policy.contains(directive)) << directive;
    EXPECT_FALSE(policy.contains("unsafe-eval"));
    // Inline styles are permitted above, so this check has to name script-src along with the
    // keyword.
    EXPECT_FALSE(policy.contains("script-src 'self' 'unsafe-inline'"));
}

TEST(HostPageFiles, NavigationRule) {
    using oq::webview::Navigation;
    // The port and the long path segment are both part of the root. The same host and port with
    // "/other/" is refused below.
    const juce::String root = "http://127.0.0.1:43121/0123456789abcdef0123456789abcdef/";
    // Outside the root only https goes to the browser, whatever the case of its scheme; plain http
    // is refused. "about:blank" is allowed as an exact address, so "about:blank#x" is not.
    const std::vector<std::pair<juce::String, Navigation>> cases = {
        {root, Navigation::allow},
        {root + "host.html?x", Navigation::allow},
        {"about:blank", Navigation::allow},
        {"https://orquilo.example/help", Navigation::openInBrowser},
        {"HTTPS://ORQUILO.EXAMPLE/", Navigation::openInBrowser},
        {"http://orquilo.example/", Navigation::refuse},
        {"http://127.0.0.1:43121/other/", Navigation::refuse},
        {"file:///etc/passwd", Navigation::refuse},
        {"javascript:alert(1)", Navigation::refuse},
        {"data:text/html,hi", Navigation::refuse},
        {"about:blank#x", Navigation::refuse},
        {"", Navigation::refuse},
    };
    for (const auto& [address, expected] : cases)
        EXPECT_EQ(oq::webview::decideNavigation(root, address), expected) << address;
    // Every address begins with the empty string, so a bare prefix test would allow anything while
    // no root is set.
    EXPECT_EQ(oq::webview::decideNavigation("", "http://x/"), Navigation::refuse) << "no root, no page";
}

TEST(HostPageFiles, OnlyRegularFilesWithinTheBoundAreRead) {
    TempFolder temp;
    const juce::File dir = temp / "files";
    dir.createDirectory();
    // Two bytes are no valid package, yet this file passes: the check looks at the kind and size
    // of a file, not its content.
    const juce::File plain = writeFile(dir.getChildFile("a.oq"), juce::MemoryBlock("pk", 2));
    const juce::File link = dir.getChildFile("link.oq");
    ASSERT_EQ(::symlink(plain.getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8()), 0);
    const juce::File toZero = dir.getChildFile("zero.oq");
    // A link is judged by its target. This one leads to a device that never runs out of data but
    // reports no length, so a size limit alone would let it through.
    ASSERT_EQ(::symlink("/dev/zero", toZero.getFullPathName().toRawUTF8()), 0);
    const juce::File dangling = dir.getChildFile("dangling.oq");
    ASSERT_EQ(::symlink("/nonexistent/x.oq", dangling.getFullPathName().toRawUTF8()), 0);
    const juce::File fifo = dir.getChildFile("fifo.oq");
    // Opening a pipe that has no writer normally blocks, so a check that opened the file before
    // looking at its kind would hang here.
    ASSERT_EQ(::mkfifo(fifo.getFullPathName().toRawUTF8(), 0600), 0);
    const juce::File folder = dir.getChildFile("folder.oq");
    folder.createDirectory();
    // Sparse files: the bound itself passes, one byte more does not.
    const juce::File atBound = dir.getChildFile("bound.oq");
    const juce::File overBound = dir.getChildFile("over.oq");
    // truncate needs an existing file, so the comma operator creates it before its path is passed
    // on.
    ASSERT_EQ(::truncate((atBound.create(), atBound.getFullPathName().toRawUTF8()), oqhost::kMaxListedPackageBytes), 0);
    ASSERT_EQ(
        ::truncate((overBound.create(), overBound.getFullPathName().toRawUTF8()), oqhost::kMaxListedPackageBytes + 1),
        0);

    const juce::String notRegular = ": it is not a regular file.";
    // The second value encodes the expected answer: empty means readable, "!" means the general
    // message with no reason given, and other text is the reason appended to that message.
    const std::vector<std::pair<juce::File, juce::String>> cases = {
        {plain, ""},
        {link, ""},
        {atBound, ""},
        {toZero, notRegular},
        {fifo, notRegular},
        {folder, notRegular},
        {juce::File("/dev/null"), notRegular},
        {dangling, "!"},
        {dir.getChildFile("missing.oq"), "!"},
        {overBound, ": it is larger than 64 MiB."},
    };
    for (const auto& [file, suffix] : cases) {
        const juce::String error = oqhost::checkReadableFile(file);
        if (suffix.isEmpty())
            EXPECT_EQ(error, "") << file.getFullPathName();
        else if (suffix == "!")
            EXPECT_EQ(error, "Could not read " + file.getFullPathName());
        else
            EXPECT_EQ(error, "Could not read " + file.getFullPathName() + suffix);
    }

    // Texts from a page: only absolute paths.
    for (const juce::String& text : {juce::String(), juce::String("a.oq"), juce::String("../files/a.oq")}) {
        juce::File out;
        // The message repeats the text as the page gave it, not a path resolved from it.
        EXPECT_EQ(oqhost::checkReadablePath(text, out), "Could not read " + text) << text;
    }
    juce::File out;
    EXPECT_EQ(oqhost::checkReadablePath(plain.getFullPathName(), out), "");
    EXPECT_EQ(out, plain);
}

// The scan is reused while names, sizes and times of the listing stay; any
// change to them scans again, and the answer follows the folder.
TEST(HostPageFiles, LibraryScanReusedWhileTheListingIsUnchanged) {
    TempFolder temp;
    const juce::File plugins = temp / "Plugins";
    plugins.createDirectory();
    oqhost::LibraryScanCache cache;
    // Each call asks the cache once. The version is part of the result so that a package replaced
    // under the same id shows up.
    auto ids = [&] {
        juce::StringArray out;
        for (const auto& item : cache.scan(plugins, true)) out.add(item.id + "@" + item.version);
        return out.joinIntoString(",");
    };
    PackageFixture one = richInstrument();
    one.set("manifest.json", "/id", "oqp_alpha0001");
    writeFile(plugins.getChildFile("alpha.oq"), zipOf(one));

    EXPECT_EQ(ids(), "oqp_alpha0001@1.0.0");
    EXPECT_EQ(ids(), "oqp_alpha0001@1.0.0");
    EXPECT_EQ(cache.scansMade(), 1) << "an unchanged listing is not scanned again";

    // A new file also changes the folder's own modification time, so a cache that went by that
    // time would scan again here.
    writeFile(plugins.getChildFile("notes.txt"), juce::MemoryBlock("x", 1));
    ids();
    EXPECT_EQ(cache.scansMade(), 1) << "files that are not packages are not part of the listing";

    // A new version under the same name and size, put in place by a rename
    // as the sync does.
    PackageFixture two = one;
    two.set("manifest.json", "/version", "1.0.1");
    const juce::File staged = writeFile(plugins.getChildFile("alpha.part"), zipOf(two));
    // "1.0.0" and "1.0.1" are equally long, which keeps the archive size the same. With name and
    // size equal, only the file's time can reveal the replacement.
    ASSERT_EQ(staged.getSize(), plugins.getChildFile("alpha.oq").getSize());
    ASSERT_TRUE(staged.moveFileTo(plugins.getChildFile("alpha.oq")));
    EXPECT_EQ(ids(), "oqp_alpha0001@1.0.1");
    EXPECT_EQ(cache.scansMade(), 2);

    PackageFixture other = richInstrument();
    other.set("manifest.json", "/id", "oqp_beta00001");
    writeFile(plugins.getChildFile("beta.oq"), zipOf(other));
    EXPECT_EQ(ids(), "oqp_alpha0001@1.0.1,oqp_beta00001@1.0.0");
    EXPECT_EQ(cache.scansMade(), 3);

    // A removed package must leave the answer too, not just trigger a scan.
    ASSERT_TRUE(plugins.getChildFile("alpha.oq").deleteFile());
    EXPECT_EQ(ids(), "oqp_beta00001@1.0.0");
    EXPECT_EQ(cache.scansMade(), 4);

    // The other kind is its own scan.
    EXPECT_TRUE(cache.scan(plugins, false).empty());
    // The folder hasn't changed since the fourth scan, so the fifth comes from the flag alone. The
    // result is empty because the one package left is an instrument.
    EXPECT_EQ(cache.scansMade(), 5);
}
