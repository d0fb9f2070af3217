// The package library on disk: where it is, what a scan lists and which file
// a load request gets.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "host/library/library.h"
#include "support/package_fixture.h"
#include "support/zip_builder.h"
#include "temp_folder.h"

using oqhosttest::ScopedEnv;
using oqhosttest::TempFolder;
using oqtest::PackageFixture;
using oqtest::ZipBuilder;
using oqtest::ZipEntry;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Creates the parent first, so tests can write into "Plugins" or "sub" without preparing them. A
// failed ASSERT leaves only this helper; the calling test is marked failed but runs on.
void writeBytes(const juce::File& file, const Bytes& bytes) {
    file.getParentDirectory().createDirectory();
    ASSERT_TRUE(file.replaceWithData(bytes.data(), bytes.size())) << file.getFullPathName();
}

// A package with the given manifest members (a null value removes one).
Bytes package(const std::string& id, const std::string& version, oqtest::Json name = "Init Saw",
              oqtest::Json kind = "instrument") {
    // Starts from a complete instrument package so that a test differs from a valid one only in
    // the members it names. An empty string stays in the manifest as a value, unlike null.
    PackageFixture f = PackageFixture::instrument();
    f.set("manifest.json", "/id", id).set("manifest.json", "/version", version);
    if (name.is_null())
        f.remove("manifest.json", "/name");
    else
        f.set("manifest.json", "/name", name);
    if (kind.is_null())
        f.remove("manifest.json", "/kind");
    else
        f.set("manifest.json", "/kind", kind);
    return f.zip();
}

// Takes the manifest as raw text, so it can hold broken JSON or bytes that are not UTF-8, which
// the Json-based package() is not suited to write.
Bytes zipWithManifest(const std::string& manifest) {
    return ZipBuilder().add(ZipEntry::deflated("manifest.json", manifest)).build();
}

// Keeps the order of the scan, so comparing the result checks the sorting as well as the contents.
std::vector<std::string> ids(const std::vector<oqhost::LibraryItem>& items) {
    std::vector<std::string> out;
    for (const auto& item : items) out.push_back(item.id.toStdString());
    return out;
}

// `zip` padded to exactly `size` bytes with a hole between its entries and
// its central directory, which no record points into. Written sparse.
void writePadded(const juce::File& file, const Bytes& zip, std::int64_t size) {
    // The end record of a zip is 22 bytes when it has no comment, so it starts exactly that far
    // from the end.
    const std::size_t eocd = zip.size() - 22; // no archive comment
    const auto le32 = [&](std::size_t at) {
        return std::uint32_t(zip[at]) | std::uint32_t(zip[at + 1]) << 8 | std::uint32_t(zip[at + 2]) << 16 |
               std::uint32_t(zip[at + 3]) << 24;
    };
    // Bytes 16 to 19 of the end record hold the offset of the central directory, little-endian.
    const std::uint32_t directory = le32(eocd + 16);
    // Must not be negative: `size` has to be at least the size of the zip. With a zip of 1000
    // bytes, its directory at 800 and a wanted size of 5000, the gap is 4000, the directory moves
    // to 4800, and its 200 bytes end at 5000.
    const std::int64_t gap = size - static_cast<std::int64_t>(zip.size());
    Bytes tail(zip.begin() + directory, zip.end());
    const std::uint32_t moved = directory + static_cast<std::uint32_t>(gap);
    const std::size_t offsetField = tail.size() - 22 + 16;
    // Only this offset needs changing. The entries stay at the start of the file, so the offsets
    // to them in the central directory remain right.
    for (int i = 0; i < 4; ++i) tail[offsetField + i] = std::uint8_t(moved >> (8 * i));

    // Opening the stream doesn't create folders, so the caller must have made the parent.
    std::ofstream out(file.getFullPathName().toStdString(), std::ios::binary);
    out.write(reinterpret_cast<const char*>(zip.data()), directory);
    // Writing after a seek past the end leaves a gap that reads as zeros, so the padding itself is
    // never written out.
    out.seekp(moved);
    out.write(reinterpret_cast<const char*>(tail.data()), static_cast<std::streamsize>(tail.size()));
    ASSERT_TRUE(out.good());
}

class LibraryScan : public ::testing::Test {
  protected:
    TempFolder temp;
    // Needs `temp` declared before it, since members are initialised in order of declaration. This
    // is only a path; the folder appears with the first add(), which lets a test start from a
    // missing library.
    juce::File plugins = temp / "Plugins";

    void add(const juce::String& fileName, const Bytes& bytes) { writeBytes(plugins.getChildFile(fileName), bytes); }
};

} // namespace

TEST_F(LibraryScan, ListsOneKindMatchedExactly) {
    add("a.oq", package("oqp_instrument1", "1.0.0", "Keys", "instrument"));
    add("b.oq", package("oqp_capitalkind", "1.0.0", "Capital", "Instrument"));
    add("c.oq", package("oqp_effectkind1", "1.0.0", "Echo", "effect"));
    add("d.oq", package("oqp_nokind00001", "1.0.0", "Nothing", nullptr));

    const auto instruments = oqhost::scanPackages(plugins, true);
    ASSERT_EQ(ids(instruments), std::vector<std::string>{"oqp_instrument1"});
    EXPECT_TRUE(instruments[0].instrument);
    EXPECT_EQ(instruments[0].file, plugins.getChildFile("a.oq"));

    const auto effects = oqhost::scanPackages(plugins, false);
    // Whatever is not exactly "instrument" counts as an effect, including a different
    // capitalisation and a missing kind.
    EXPECT_EQ(ids(effects), (std::vector<std::string>{"oqp_capitalkind", "oqp_effectkind1", "oqp_nokind00001"}));
    for (const auto& item : effects) EXPECT_FALSE(item.instrument) << item.id;
}

TEST_F(LibraryScan, FillsItemsFromTheManifest) {
    PackageFixture f = PackageFixture::instrument();
    f.set("manifest.json", "/id", "oqp_fields00001")
        .set("manifest.json", "/version", "2.3.4")
        .set("manifest.json", "/name", "Warm Pad")
        .set("manifest.json", "/category", "Pads")
        .set("manifest.json", "/description", "Slow strings");
    add("fields.oq", f.zip());
    // An empty name and a missing one both show the id instead, and these items are sorted by it
    // too.
    add("empty-name.oq", package("oqp_emptyname01", "1.0.0", ""));
    add("no-name.oq", package("oqp_noname00001", "1.0.0", nullptr));

    const auto items = oqhost::scanPackages(plugins, true);
    ASSERT_EQ(items.size(), 3u);
    const oqhost::LibraryItem& warm = items[2]; // "oqp_..." names sort before "Warm Pad"
    EXPECT_EQ(warm.file, plugins.getChildFile("fields.oq"));
    EXPECT_EQ(warm.id, "oqp_fields00001");
    EXPECT_EQ(warm.name, "Warm Pad");
    EXPECT_EQ(warm.version, "2.3.4");
    EXPECT_EQ(warm.category, "Pads");
    EXPECT_EQ(warm.description, "Slow strings");
    EXPECT_EQ(items[0].name, "oqp_emptyname01");
    EXPECT_EQ(items[1].name, "oqp_noname00001");
    EXPECT_TRUE(items[1].category.isEmpty());
}

TEST_F(LibraryScan, KeepsTheNewestVersionOfEachId) {
    // Compared as text, "1.9.0" would win; compared as numbers, 10 is above 9.
    add("old.oq", package("oqp_versions001", "1.9.0", "Versions"));
    add("new.oq", package("oqp_versions001", "1.10.0", "Versions"));
    // {1, 2} is a prefix of {1, 2, 0}, so the longer version counts as newer.
    add("short.oq", package("oqp_prefix00001", "1.2", "Prefix"));
    add("long.oq", package("oqp_prefix00001", "1.2.0", "Prefix"));
    add("same-a.oq", package("oqp_same0000001", "3.0.0", "Same"));
    add("same-b.oq", package("oqp_same0000001", "3.0.0", "Same"));

    const auto items = oqhost::scanPackages(plugins, true);
    ASSERT_EQ(ids(items), (std::vector<std::string>{"oqp_prefix00001", "oqp_same0000001", "oqp_versions001"}));
    EXPECT_EQ(items[0].file.getFileName(), "long.oq");
    EXPECT_EQ(items[2].file.getFileName(), "new.oq");
    // Of two files with one id and version, the one the folder lists first.
    juce::File firstSame;
    // The order in which a folder lists its files is not fixed, so the test asks for it here
    // instead of assuming "same-a.oq". If nothing were found, the default File would not match and
    // the check below would fail.
    for (const juce::File& file : plugins.findChildFiles(juce::File::findFiles, false, "same-*.oq")) {
        firstSame = file;
        break;
    }
    EXPECT_EQ(items[1].file, firstSame);
}

TEST_F(LibraryScan, SortsByNameNaturallyIgnoringCase) {
    // Plain text order would put "Pad 10" before "pad 2", both for the capital and for the digit
    // 1.
    add("1.oq", package("oqp_pad10000001", "1.0.0", "Pad 10"));
    add("2.oq", package("oqp_pad20000001", "1.0.0", "pad 2"));
    add("3.oq", package("oqp_bass0000001", "1.0.0", "Bass"));
    EXPECT_EQ(ids(oqhost::scanPackages(plugins, true)),
              (std::vector<std::string>{"oqp_bass0000001", "oqp_pad20000001", "oqp_pad10000001"}));
}

TEST_F(LibraryScan, LeavesOutWhatIsNoListablePackage) {
    add("good.oq", package("oqp_good0000001", "1.0.0", "Good"));

    // Well-formed JSON with a usable id and kind, so only its 300 nested arrays can keep it out.
    std::string deep = R"({"id":"oqp_deep0000001","kind":"instrument","x":)";
    deep += std::string(300, '[') + std::string(300, ']') + "}";
    // The description alone takes 256 KiB, and the other members push the manifest past that.
    const std::string oversized =
        R"({"id":"oqp_big00000001","kind":"instrument","description":")" + std::string(262'144, 'd') + "\"}";
    // Zeros deflate to very little, so this entry is small in the file but large once unpacked.
    // The manifest beside it is fine, so the refusal has to come from the sizes of the other
    // entries.
    const std::string bomb(20'000'000, '\0');
    ZipBuilder overTotal;
    overTotal.add(ZipEntry::stored("manifest.json", R"({"id":"oqp_total000001","kind":"instrument"})"))
        .add(ZipEntry::deflated("samples/a.wav", bomb))
        .addAlias(1)
        .addAlias(1);

    // The text would do as a manifest, but it is not inside a zip.
    add("text.oq", oqtest::bytesOf(R"({"id":"oqp_text0000001","kind":"instrument"})"));
    add("empty.oq", {});
    add("no-manifest.oq", ZipBuilder().add(ZipEntry::stored("dsp/graph.json", "{}")).build());
    // Lacks the closing brace.
    add("invalid.oq", zipWithManifest(R"({"id":"oqp_invalid00001","kind":"instrument")"));
    // A lone \xe9 is "é" in Latin-1 but not valid UTF-8. The literal is not raw, because the
    // escape must be turned into that byte.
    add("not-utf8.oq", zipWithManifest("{\"id\":\"oqp_latin100001\",\"kind\":\"instrument\",\"name\":\"\xe9\"}"));
    add("deep.oq", zipWithManifest(deep));
    add("oversized.oq", zipWithManifest(oversized));
    add("over-total.oq", overTotal.build());
    add("no-id.oq", zipWithManifest(R"({"name":"No id","kind":"instrument"})"));
    // Unlike the files above, this one is listed: a kind that is no string is simply not
    // "instrument", so it turns up among the effects.
    add("number-kind.oq", zipWithManifest(R"({"id":"oqp_numkind00001","kind":1})"));
    // Not "*.oq" directly inside the folder.
    add("good.zip", package("oqp_zipname00001", "1.0.0"));
    // Has the form partialDownloadName() gives, so a download still under way must not show up
    // even though its contents are complete.
    add(".download-oqp_part0000001.part", package("oqp_part0000001", "1.0.0"));
    add("sub/nested.oq", package("oqp_nested000001", "1.0.0"));
    // A folder matches the pattern by name and still must be passed over.
    plugins.getChildFile("folder.oq").createDirectory();

    EXPECT_EQ(ids(oqhost::scanPackages(plugins, true)), std::vector<std::string>{"oqp_good0000001"});
    // Scanning for both kinds shows that the rejected files did not merely move to the other list.
    EXPECT_EQ(ids(oqhost::scanPackages(plugins, false)), std::vector<std::string>{"oqp_numkind00001"});
}

TEST_F(LibraryScan, ReadsOnlyTheManifest) {
    // Damage elsewhere in the package is found when it is loaded, not listed.
    PackageFixture f = PackageFixture::instrument();
    f.set("manifest.json", "/id", "oqp_damaged00001");
    auto graph = ZipEntry::deflated("dsp/graph.json", f.doc("dsp/graph.json").dump());
    // The wrong checksum would make reading this entry fail. It is placed ahead of the manifest,
    // so the scan has to get past it.
    graph.recordedCrc = 0xdeadbeef;
    add("damaged.oq",
        ZipBuilder().add(graph).add(ZipEntry::stored("manifest.json", f.doc("manifest.json").dump())).build());
    EXPECT_EQ(ids(oqhost::scanPackages(plugins, true)), std::vector<std::string>{"oqp_damaged00001"});
}

TEST_F(LibraryScan, ListsFilesUpTo64MiB) {
    // writePadded() does not create the folder itself.
    plugins.createDirectory();
    const juce::File atLimit = plugins.getChildFile("oqp_atlimit00001-1.0.0.oq");
    // Both files are named id-version.oq, the exact name findPackageFile() looks for first.
    const juce::File over = plugins.getChildFile("oqp_overlimit001-1.0.0.oq");
    writePadded(atLimit, package("oqp_atlimit00001", "1.0.0", "At limit"), oqhost::kMaxListedPackageBytes);
    writePadded(over, package("oqp_overlimit001", "1.0.0", "Over limit"), oqhost::kMaxListedPackageBytes + 1);
    // Confirms the padding before the scan is judged; with a wrong size the results below would
    // say nothing about the limit.
    ASSERT_EQ(atLimit.getSize(), oqhost::kMaxListedPackageBytes);
    ASSERT_EQ(over.getSize(), oqhost::kMaxListedPackageBytes + 1);

    EXPECT_EQ(ids(oqhost::scanPackages(plugins, true)), std::vector<std::string>{"oqp_atlimit00001"});
    // Too large to list, still found by its exact name.
    EXPECT_EQ(oqhost::findPackageFile(plugins, true, "oqp_overlimit001", "1.0.0"), over);
    // No file has this exact name, so the lookup falls back on what a scan lists, and the
    // oversized package is not among that.
    EXPECT_EQ(oqhost::findPackageFile(plugins, true, "oqp_overlimit001", "2.0.0"), juce::File());
}

TEST_F(LibraryScan, AMissingFolderIsAnEmptyLibrary) {
    EXPECT_TRUE(oqhost::scanPackages(plugins, true).empty());
    EXPECT_TRUE(oqhost::scanPackages(plugins, false).empty());
    // A default File stands for "not found".
    EXPECT_EQ(oqhost::findPackageFile(plugins, true, "oqp_anything0001", "1.0.0"), juce::File());
}

TEST_F(LibraryScan, FindsTheFileForAnIdAndVersion) {
    // Named by the manual copy rule but holding an effect: the exact name
    // wins whatever the kind (the load then refuses the kind).
    add("oqp_exact0000001-1.0.0.oq", package("oqp_exact0000001", "1.0.0", "Exact", "effect"));
    // These names don't follow the id-version form, so the files can be found only through their
    // manifests.
    add("keys-old.oq", package("oqp_keys00000001", "1.4.0", "Keys"));
    add("keys-new.oq", package("oqp_keys00000001", "1.5.0", "Keys"));
    // Shares the id and has the highest version. The kind must be filtered before versions are
    // compared, or this effect would hide the instrument 1.5.0.
    add("keys-fx.oq", package("oqp_keys00000001", "9.0.0", "Keys", "effect"));

    const juce::File exact = plugins.getChildFile("oqp_exact0000001-1.0.0.oq");
    EXPECT_EQ(oqhost::findPackageFile(plugins, true, "oqp_exact0000001", "1.0.0"), exact);
    EXPECT_EQ(oqhost::findPackageFile(plugins, false, "oqp_exact0000001", "1.0.0"), exact);
    // Another version than installed: the newest of the requested kind.
    EXPECT_EQ(oqhost::findPackageFile(plugins, true, "oqp_keys00000001", "1.0.0"), plugins.getChildFile("keys-new.oq"));
    EXPECT_EQ(oqhost::findPackageFile(plugins, false, "oqp_keys00000001", "1.0.0"), plugins.getChildFile("keys-fx.oq"));
    // The exact name is compared byte for byte.
    EXPECT_EQ(oqhost::findPackageFile(plugins, false, "OQP_EXACT0000001", "1.0.0"), juce::File());
    EXPECT_EQ(oqhost::findPackageFile(plugins, true, "oqp_missing00001", "1.0.0"), juce::File());
}

TEST(LibraryRoot, FollowsTheEnvironment) {
    TempFolder temp;
    // Points the last fallback into the temporary folder, so the result doesn't depend on the home
    // of whoever runs the test.
    const ScopedEnv home("HOME", temp.path().getFullPathName().toStdString());
    {
        // OQ_LIBRARY_DIR comes first and is taken as the root itself, with no "Orquilo" added,
        // unlike the two fallbacks below.
        const ScopedEnv library("OQ_LIBRARY_DIR", (temp / "lib").getFullPathName().toStdString());
        EXPECT_EQ(oqhost::libraryRoot(), temp / "lib");
        EXPECT_EQ(oqhost::pluginsFolder(), temp / "lib/Plugins");
        EXPECT_FALSE((temp / "lib").exists()); // nothing is created
    }
    {
        // A relative path is resolved against the working directory.
        const ScopedEnv library("OQ_LIBRARY_DIR", "relative/lib");
        EXPECT_EQ(oqhost::libraryRoot(), juce::File::getCurrentWorkingDirectory().getChildFile("relative/lib"));
    }
    // An empty value counts as unset. It holds for the rest of the test, so the checks below reach
    // the music folders.
    const ScopedEnv library("OQ_LIBRARY_DIR", "");
    {
        const ScopedEnv music("XDG_MUSIC_DIR", (temp / "Tunes").getFullPathName().toStdString());
        EXPECT_EQ(oqhost::libraryRoot(), temp / "Tunes/Orquilo");
    }
    // With neither variable giving a folder, the root is built from HOME.
    const ScopedEnv music("XDG_MUSIC_DIR", std::nullopt);
    EXPECT_EQ(oqhost::libraryRoot(), temp / "Music/Orquilo");
}

TEST(LibraryRoot, ScanAndLookupUseThePluginsFolder) {
    TempFolder temp;
    const ScopedEnv library("OQ_LIBRARY_DIR", temp.path().getFullPathName().toStdString());
    writeBytes(temp / "Plugins/lead.oq", package("oqp_lead00000001", "1.0.0", "Lead"));
    // Lies in the root, next to "Plugins" and not in it, so neither the scan nor the lookup may
    // see it.
    writeBytes(temp / "lead-outside.oq", package("oqp_outside00001", "1.0.0", "Outside"));
    EXPECT_EQ(ids(oqhost::scanLibrary(true)), std::vector<std::string>{"oqp_lead00000001"});
    // Asks for 2.0.0 while only 1.0.0 is there: the installed version is given, not a failure.
    EXPECT_EQ(oqhost::libraryFileFor(true, "oqp_lead00000001", "2.0.0"), temp / "Plugins/lead.oq");
    EXPECT_EQ(oqhost::libraryFileFor(true, "oqp_outside00001", "1.0.0"), juce::File());
}
