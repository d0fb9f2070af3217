// oqcli::readManifest: the one-entry reader that the library listing uses.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "package/unzip.h"
#include "support/zip_builder.h"

namespace fs = std::filesystem;
using oqtest::bytesOf;
using oqtest::ZipBuilder;
using oqtest::ZipEntry;

namespace {

// Writes zip archives built in memory to a directory of the running test and checks what
// oqcli::readManifest and oqcli::PackageArchive get from them. A test builds the bytes with
// ZipBuilder, stores them through write and hands the returned path to the reader; errorFor turns
// a refusal into its message for an exact compare. Two tests also run oqcli::unzip on the same
// bytes to tie the small reader to the full one: both keep the last of two equal names, but damage
// outside the manifest fails only unzip.
class ReadManifest : public ::testing::Test {
  protected:
    fs::path dir;

    void SetUp() override {
        // The process id and the test name keep directories apart when test processes run side by
        // side.
        dir = fs::temp_directory_path() / ("oq-manifest-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what a run that ended before TearDown may have left; a path that does not exist
        // is no error here.
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    // The stream is a temporary that ends with its statement, so the file is flushed and closed
    // before the caller gets the path and opens it. Binary mode keeps newline bytes as they are.
    std::string write(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
        const fs::path path = dir / name;
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path.string();
    }

    // Catches only std::runtime_error, so an exception of another kind leaves the helper and fails
    // the test.
    std::string errorFor(const std::string& path) const {
        try {
            oqcli::readManifest(path);
        } catch (const std::runtime_error& e) {
            return e.what();
        }
        return "(no error)";
    }
};

} // namespace

// The three records named like the manifest are a folder, then v 1, then v 2. The folder must not
// count as the file, and the later file record must win.
TEST_F(ReadManifest, TakesTheEntryTheFullReaderKeeps) {
    const std::vector<std::uint8_t> zip = ZipBuilder()
                                              .add(ZipEntry::directory("manifest.json/"))
                                              .add(ZipEntry::stored("manifest.json", "{\"v\":1}"))
                                              .add(ZipEntry::deflated("dsp/graph.json", std::string(5000, 'g')))
                                              .add(ZipEntry::deflated("manifest.json", "{\"v\":2}"))
                                              .build();
    const std::optional<oq::Bytes> manifest = oqcli::readManifest(write("dup.oq", zip));
    ASSERT_TRUE(manifest.has_value());
    EXPECT_EQ(*manifest, bytesOf("{\"v\":2}"));
    EXPECT_EQ(*manifest, oqcli::unzip(zip.data(), zip.size()).at("manifest.json"));
}

TEST_F(ReadManifest, AnArchiveWithoutTheEntryGivesNothing) {
    // No file is named exactly manifest.json here: nothing at all, then another case and a nested
    // path, then a folder. Each must give an empty optional, not an exception.
    const std::vector<std::vector<std::uint8_t>> archives = {
        ZipBuilder().build(),
        ZipBuilder()
            .add(ZipEntry::stored("Manifest.json", "{}"))
            .add(ZipEntry::stored("ui/manifest.json", "{}"))
            .build(),
        ZipBuilder().add(ZipEntry::directory("manifest.json/")).build(),
    };
    for (std::size_t i = 0; i < archives.size(); ++i)
        EXPECT_FALSE(oqcli::readManifest(write("none" + std::to_string(i) + ".oq", archives[i])).has_value()) << i;
}

TEST_F(ReadManifest, RefusesWhatTheFullReaderRefusesAndOversizedManifests) {
    // Only the recorded size is over the limit, by one byte; the data is a single byte. The
    // manifest beside it is fine, yet the archive is refused.
    auto huge = ZipEntry::stored("samples/huge.wav", "x");
    huge.recordedSize = 60'000'001;
    const std::string zeros(20'000'000, '\0');
    ZipBuilder bomb;
    // Index 1 is entry "a". Counted with its two aliases it makes 3 * 20,000,000 = 60,000,000
    // bytes, past the sum limit, though one alone is under the limit for an entry.
    bomb.add(ZipEntry::stored("manifest.json", "{}")).add(ZipEntry::deflated("a", zeros)).addAlias(1).addAlias(1);
    auto claimsTooMuch = ZipEntry::stored("manifest.json", "{}");
    // 256 * 1024 + 1, recorded for two bytes of data, so the limit has to hold for the recorded
    // size too.
    claimsTooMuch.recordedSize = 262'145;
    auto lyingSize = ZipEntry::deflated("manifest.json", "{\"id\":1}");
    // The text has 8 bytes. The reader must fail rather than hand out the first 3 as a manifest.
    lyingSize.recordedSize = 3;
    auto badCrc = ZipEntry::stored("manifest.json", "{}");
    badCrc.recordedCrc = 0x12345678;
    auto bzip2 = ZipEntry::stored("manifest.json", "{}");
    // Method 12 is bzip2 in the zip format; the other entries are stored or deflated.
    bzip2.method = 12;

    struct Case {
        const char* what;
        std::vector<std::uint8_t> zip;
        std::string error;
    };
    // Messages are compared whole. The 21 zero bytes are one short of the 22 that a zip's end
    // record takes at least.
    const Case cases[] = {
        {"0 bytes", {}, "not a zip archive"},
        {"21 bytes", std::vector<std::uint8_t>(21, 0), "not a zip archive"},
        {"json text", bytesOf("{\"id\": \"not a zip at all, just some text\"}"), "not a zip archive"},
        {"another entry over 60 MB", ZipBuilder().add(ZipEntry::stored("manifest.json", "{}")).add(huge).build(),
         "entry too large"},
        {"sum over 50 MB", bomb.build(), "larger than 50 MB uncompressed"},
        {"manifest recorded over 256 KB", ZipBuilder().add(claimsTooMuch).build(), "manifest.json: larger than 256 KB"},
        {"manifest of 262,145 bytes",
         ZipBuilder().add(ZipEntry::stored("manifest.json", std::string(262'145, ' '))).build(),
         "manifest.json: larger than 256 KB"},
        {"size recorded smaller", ZipBuilder().add(lyingSize).build(), "cannot extract manifest.json"},
        {"bad crc", ZipBuilder().add(badCrc).build(), "cannot extract manifest.json"},
        {"unsupported method", ZipBuilder().add(bzip2).build(), "cannot extract manifest.json"},
    };
    int n = 0;
    for (const Case& c : cases)
        EXPECT_EQ(errorFor(write("case" + std::to_string(n++) + ".oq", c.zip)), c.error) << c.what;

    // A missing file and a folder give the same message, with the path as it was passed in.
    const std::string missing = (dir / "missing.oq").string();
    EXPECT_EQ(errorFor(missing), "cannot read " + missing);
    fs::create_directories(dir / "folder.oq");
    EXPECT_EQ(errorFor((dir / "folder.oq").string()), "cannot read " + (dir / "folder.oq").string());
}

TEST_F(ReadManifest, ReadsAManifestAtTheLimitAndIgnoresDamageElsewhere) {
    // 256 * 1024 bytes exactly, the largest size accepted; one byte more is refused in the test
    // above.
    const std::string atLimit(262'144, ' ');
    auto damaged = ZipEntry::deflated("dsp/graph.json", std::string(3000, 'g'));
    damaged.recordedCrc = 0x12345678;
    const std::vector<std::uint8_t> zip =
        ZipBuilder().add(damaged).add(ZipEntry::deflated("manifest.json", atLimit)).build();

    const std::optional<oq::Bytes> manifest = oqcli::readManifest(write("limit.oq", zip));
    ASSERT_TRUE(manifest.has_value());
    EXPECT_EQ(manifest->size(), atLimit.size());
    // The whole package still fails to load, so the damage is reported there.
    EXPECT_THROW(oqcli::unzip(zip.data(), zip.size()), std::runtime_error);
}

// The entry-by-entry reader behind readManifest: the archive's file entries
// in order (a name listed twice once, where its later record stands, with
// the bytes unzip keeps), each inflated only when asked for, so damage in
// one entry leaves the others readable.
TEST_F(ReadManifest, APackageArchiveListsItsEntriesAndReadsEachOnItsOwn) {
    auto damaged = ZipEntry::deflated("ui/broken.png", std::string(3000, 'p'));
    damaged.recordedCrc = 0x12345678;
    const std::vector<std::uint8_t> zip = ZipBuilder()
                                              .add(ZipEntry::stored("presets/b.json", "{\"id\":\"old\"}"))
                                              .add(ZipEntry::directory("ui/"))
                                              .add(ZipEntry::deflated("manifest.json", "{\"id\":\"m\"}"))
                                              .add(damaged)
                                              .add(ZipEntry::stored("presets/b.json", "{\"id\":\"new\"}"))
                                              .add(ZipEntry::stored("presets/a.json", "{}"))
                                              .build();
    // Opening must succeed although one entry has a wrong checksum, since nothing is inflated yet.
    const oqcli::PackageArchive archive(write("entries.oq", zip));

    std::vector<std::string> names;
    for (const auto& entry : archive.entries()) names.push_back(entry.name);
    EXPECT_EQ(names, (std::vector<std::string>{"manifest.json", "ui/broken.png", "presets/b.json", "presets/a.json"}));
    // The size is known from the listing, even for the entry whose data cannot be read.
    EXPECT_EQ(archive.entries()[1].size, 3000u);

    ASSERT_NE(archive.find("presets/b.json"), nullptr);
    EXPECT_EQ(archive.read(*archive.find("presets/b.json")), bytesOf("{\"id\":\"new\"}"));
    EXPECT_EQ(archive.read(*archive.find("manifest.json")), bytesOf("{\"id\":\"m\"}"));
    EXPECT_EQ(archive.find("Manifest.json"), nullptr) << "names are compared exactly";
    EXPECT_EQ(archive.find("ui/"), nullptr) << "folders are no entries";
    try {
        archive.read(*archive.find("ui/broken.png"));
        // Without this, a read that returns normally would skip the catch block and pass
        // unnoticed.
        ADD_FAILURE() << "a damaged entry was read";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "cannot extract ui/broken.png");
    }
    EXPECT_EQ(archive.read(*archive.find("presets/a.json")), bytesOf("{}")) << "read after a damaged one";

    // An entry of another archive is refused, not read.
    const oqcli::PackageArchive other(write("other.oq", zip));
    // Both archives hold the same bytes, so name, size and content cannot tell the entries apart;
    // the refusal must rest on which archive the entry came from.
    EXPECT_THROW(archive.read(other.entries()[0]), std::runtime_error);
}
