/*
 * Tests the way from package bytes to a content hash: the SHA-256 code, the hash over a package's
 * entries, the zip reader, and the reader that takes either a folder or a zip file. Zip archives
 * are built in memory, with sizes, checksums or methods falsified where a refusal is wanted, while
 * folders are laid out in a scratch directory. Refusals are compared by their exact message, so a
 * changed wording or a changed order of checks shows up here. The digest helper serves as the
 * reference for the hash tests and is itself pinned by published vectors.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "package/package.h"
#include "package/package_reader.h"
#include "package/sha256.h"
#include "package/unzip.h"
#include "support/zip_builder.h"

namespace fs = std::filesystem;
using oqtest::bytesOf;
using oqtest::ZipBuilder;
using oqtest::ZipEntry;

namespace {

// One-shot lowercase hex digest. The incremental and content hash tests compare against it, so
// they mean something only while the fixed vectors below pass.
std::string sha(const std::string& text) {
    return oq::Sha256::hex(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

oq::EntryMap unzipBytes(const std::vector<std::uint8_t>& zip) {
    return oqcli::unzip(zip.data(), zip.size());
}

// Turns a refusal into its message so that a table can compare it. An archive that is accepted
// yields "(no error)", which matches no expected message and so fails the case. Exceptions of
// other types pass through and fail the test.
std::string unzipError(const std::vector<std::uint8_t>& zip) {
    try {
        unzipBytes(zip);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "(no error)";
}

// A scratch folder removed at the end of the test.
struct TempDir {
    fs::path path;
    TempDir() {
        // The process id keeps test processes that run at the same time apart, and the test name
        // keeps tests apart. Two of these alive in one test would share a folder, so loops make
        // one per case and let it go before the next. It must be made inside a running test, as
        // there is no current test info outside one.
        path = fs::temp_directory_path() / ("oq-test-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what a run that ended early may have left under the same name.
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~TempDir() { fs::remove_all(path); }
    void write(const std::string& relative, const std::string& text) const {
        const fs::path p = path / relative;
        fs::create_directories(p.parent_path());
        // The temporary stream is flushed and closed at the end of this statement, so the file is
        // complete when write returns. Binary mode keeps the bytes as given.
        std::ofstream(p, std::ios::binary) << text;
    }
};

} // namespace

TEST(Sha256, Fips180Vectors) {
    struct Case {
        std::string input;
        const char* digest;
    };
    // The lengths are 0, 3, 56, 112 and 1,000,000 bytes. 56 is the first length whose padding (one
    // marker byte and eight length bytes) no longer fits in the same 64-byte block: 56 + 9 = 65.
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqr"
         "stu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Case& c : cases) EXPECT_EQ(sha(c.input), c.digest) << c.input.size() << " bytes";
}

TEST(Sha256, IncrementalFeedingMatchesOneShotAcrossBlockBoundaries) {
    std::string text;
    // 300 bytes of cycling letters: 26 does not divide 64, so neighbouring blocks differ and a
    // lost or repeated block changes the digest.
    for (int i = 0; i < 300; ++i) text += char('a' + i % 26);
    // The first piece leaves the 64-byte block empty (0), partly filled (55, 56), one byte short
    // (63), just full (64, 128) or one byte over (65). Split 299 leaves a single byte for the
    // second call.
    for (std::size_t split : {0u, 1u, 55u, 56u, 63u, 64u, 65u, 128u, 299u}) {
        oq::Sha256 h;
        h.update(reinterpret_cast<const std::uint8_t*>(text.data()), split);
        h.update(reinterpret_cast<const std::uint8_t*>(text.data()) + split, text.size() - split);
        const auto d = h.finish();
        std::string hex;
        // Two lowercase digits per byte, high half first, the same form as Sha256::hex.
        for (auto b : d) {
            static const char* digits = "0123456789abcdef";
            hex += digits[b >> 4];
            hex += digits[b & 15];
        }
        EXPECT_EQ(hex, sha(text)) << "split at " << split;
    }
}

// An empty piece (an empty vector's data() is null) changes nothing, wherever
// it falls in the stream.
TEST(Sha256, EmptyPiecesAreNoOps) {
    const std::vector<std::uint8_t> empty;
    const auto abc = bytesOf("abc");
    oq::Sha256 h;
    h.update(empty.data(), 0);
    h.update(abc.data(), abc.size());
    h.update(empty.data(), 0);
    const auto d = h.finish();
    std::string hex;
    for (auto b : d) {
        static const char* digits = "0123456789abcdef";
        hex += digits[b >> 4];
        hex += digits[b & 15];
    }
    EXPECT_EQ(hex, sha("abc"));
}

TEST(ContentHash, WorkedExamplesAndExcludedEntries) {
    oq::Package empty;
    // With no entries the hashed text is empty, so this is the digest of zero bytes, the first
    // vector above.
    EXPECT_EQ(empty.contentHash(), "sha256:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

    oq::Package only{{{"manifest.json", bytesOf("abc")}}};
    // Not the digest of "abc" itself: the hashed text is the line "manifest.json", a tab, the hex
    // digest of "abc" and a line feed, as the line format test below spells out.
    EXPECT_EQ(only.contentHash(), "sha256:f47f66b257168c9f5f205b5a663f3c03f227e6f834e7254cd009906c4c9ec251");

    oq::Package withLicense = only;
    // Adding a licence or a signature must leave the hash as it was, or a package would change
    // identity on receiving one.
    withLicense.entries["license.json"] = bytesOf("{\"x\":1}");
    withLicense.entries["signature.json"] = bytesOf("sig");
    EXPECT_EQ(withLicense.contentHash(), only.contentHash());

    oq::Package onlyExcluded{{{"license.json", bytesOf("a")}, {"signature.json", bytesOf("b")}}};
    EXPECT_EQ(onlyExcluded.contentHash(), empty.contentHash());

    // Only the two top-level names are left out.
    oq::Package nested = only;
    nested.entries["ui/license.json"] = bytesOf("a");
    EXPECT_NE(nested.contentHash(), only.contentHash());
}

TEST(ContentHash, HashesTheDocumentedLineFormat) {
    // The entries are given out of order on purpose, since the hash must not depend on insertion
    // order.
    oq::Package p{{{"b/x", bytesOf("")}, {"a", bytesOf("1")}, {"B", bytesOf("2")}}};
    // Bytewise order: "B" < "a" < "b/x"; an empty entry hashes as empty input.
    const std::string text = "B\t" + sha("2") + "\na\t" + sha("1") + "\nb/x\t" + sha("") + "\n";
    EXPECT_EQ(p.contentHash(), "sha256:" + sha(text));
    // A present but empty entry gives a pointer to empty bytes, while an absent name gives null.
    // Callers can tell the two apart, and "A" does not find "a".
    EXPECT_NE(p.get("b/x"), nullptr);
    EXPECT_TRUE(p.get("b/x")->empty());
    EXPECT_EQ(p.get("A"), nullptr);
}

TEST(Unzip, ReadsStoredAndDeflatedEntriesSkippingDirectories) {
    const std::string big(10000, 'q');
    const auto zip = ZipBuilder()
                         .add(ZipEntry::directory("dsp/"))
                         .add(ZipEntry::deflated("dsp/graph.json", big))
                         .add(ZipEntry::stored("manifest.json", "{}"))
                         .add(ZipEntry::stored("empty", ""))
                         .add(ZipEntry::directory("ui"))
                         .build();
    const oq::EntryMap map = unzipBytes(zip);
    // Five entries go in and the two directories drop out. The empty file stays as an entry
    // without bytes. ASSERT stops here on a wrong count, before at() could throw.
    ASSERT_EQ(map.size(), 3u);
    EXPECT_EQ(map.at("dsp/graph.json"), bytesOf(big));
    EXPECT_EQ(map.at("manifest.json"), bytesOf("{}"));
    EXPECT_TRUE(map.at("empty").empty());
}

TEST(Unzip, LaterDuplicateWinsAndNamesAreRawAndCaseSensitive) {
    // Four entries give three names, as the second "a.json" replaces the first. The byte e9 alone
    // is not valid UTF-8 and must come back unchanged, without conversion.
    const auto zip = ZipBuilder()
                         .add(ZipEntry::stored("a.json", "first"))
                         .add(ZipEntry::stored("A.json", "upper"))
                         .add(ZipEntry::stored("caf\xe9.txt", "latin1 name"))
                         .add(ZipEntry::deflated("a.json", "second"))
                         .build();
    const oq::EntryMap map = unzipBytes(zip);
    ASSERT_EQ(map.size(), 3u);
    EXPECT_EQ(map.at("a.json"), bytesOf("second"));
    EXPECT_EQ(map.at("A.json"), bytesOf("upper"));
    EXPECT_EQ(map.count("caf\xe9.txt"), 1u);
}

TEST(Unzip, RefusesDamagedOrOversizedArchives) {
    // Each entry below holds the same six bytes and falsifies one recorded field. A recorded size
    // of 3 or 9 must neither cut the data short nor leave bytes unfilled, for stored and deflated
    // entries alike.
    auto lyingSize = ZipEntry::stored("manifest.json", "abcdef");
    lyingSize.recordedSize = 3;
    auto shortSize = ZipEntry::deflated("manifest.json", "abcdef");
    shortSize.recordedSize = 9;
    auto badCrc = ZipEntry::deflated("manifest.json", "abcdef");
    badCrc.recordedCrc = 0x12345678;
    auto storedBadCrc = ZipEntry::stored("manifest.json", "abcdef");
    storedBadCrc.recordedCrc = 0x12345678;
    auto storedShort = ZipEntry::stored("manifest.json", "abcdef");
    storedShort.recordedSize = 9;
    // Only the method field changes; the bytes are still stored plainly, so the refusal rests on
    // the method.
    auto bzip2 = ZipEntry::stored("manifest.json", "abcdef");
    bzip2.method = 12;
    // One byte of data claims one byte more than the entry limit, so the refusal comes from the
    // recorded size. The claim is above the 50 MB total as well, and the expected message shows
    // that the entry limit is checked first.
    auto huge = ZipEntry::stored("huge.bin", "x");
    huge.recordedSize = 60'000'001;

    // Several central records pointing at one small deflated member, together
    // claiming more than the package limit: refused before inflating anything.
    const std::string zeros(20'000'000, '\0');
    ZipBuilder bomb;
    // Three records of 20,000,000 bytes claim 60,000,000 together, while each is well within the
    // limit for one entry, so only the sum can refuse them.
    bomb.add(ZipEntry::deflated("a", zeros)).addAlias(0).addAlias(0);

    struct Case {
        const char* what;
        std::vector<std::uint8_t> zip;
        std::string error;
    };
    // The smallest zip is its 22-byte end record, so 21 bytes cannot be one. The JSON text is long
    // enough but has no such record.
    const Case cases[] = {
        {"0 bytes", {}, "not a zip archive"},
        {"21 bytes", std::vector<std::uint8_t>(21, 0), "not a zip archive"},
        {"json text", bytesOf("{\"id\": \"not a zip at all, just text\"}"), "not a zip archive"},
        {"size recorded smaller", ZipBuilder().add(lyingSize).build(), "cannot extract manifest.json"},
        {"size recorded larger", ZipBuilder().add(shortSize).build(), "cannot extract manifest.json"},
        {"bad crc", ZipBuilder().add(badCrc).build(), "cannot extract manifest.json"},
        {"stored, bad crc", ZipBuilder().add(storedBadCrc).build(), "cannot extract manifest.json"},
        {"stored, size recorded larger", ZipBuilder().add(storedShort).build(), "cannot extract manifest.json"},
        {"unsupported method", ZipBuilder().add(bzip2).build(), "cannot extract manifest.json"},
        {"entry over 60 MB", ZipBuilder().add(huge).build(), "entry too large"},
        {"sum over 50 MB", bomb.build(), "larger than 50 MB uncompressed"},
    };
    for (const Case& c : cases) EXPECT_EQ(unzipError(c.zip), c.error) << c.what;
}

TEST(Unzip, AcceptsTheEmptyArchiveAndSizesAtTheLimits) {
    EXPECT_TRUE(unzipBytes(ZipBuilder().build()).empty()); // exactly 22 bytes

    const std::string half(25'000'000, '\0');
    ZipBuilder exactLimit;
    // The limits are decimal: two records of 25,000,000 make exactly 50,000,000, which passes. The
    // archive after this one adds a single byte and is refused.
    exactLimit.add(ZipEntry::deflated("a", half)).addAlias(0);
    EXPECT_EQ(unzipBytes(exactLimit.build()).at("a").size(), half.size());

    ZipBuilder overByOne;
    overByOne.add(ZipEntry::deflated("a", half)).addAlias(0).add(ZipEntry::stored("b", "x"));
    EXPECT_EQ(unzipError(overByOne.build()), "larger than 50 MB uncompressed");
}

TEST(ReadPackage, FolderAndZipOfTheSameFilesAgree) {
    TempDir dir;
    dir.write("pkg/manifest.json", "{\"id\":\"x\"}");
    dir.write("pkg/dsp/graph.json", "{}");
    dir.write("pkg/.hidden", "h");
    dir.write("pkg/ui/skin.json", "");
    const oq::EntryMap fromFolder = oqcli::readPackage((dir.path / "pkg").string());

    // The same files in another order, with a mix of methods and a directory entry that the folder
    // side has no counterpart for. None of this may show in the map or in the hash.
    const auto zip = ZipBuilder()
                         .add(ZipEntry::stored("ui/skin.json", ""))
                         .add(ZipEntry::directory("dsp/"))
                         .add(ZipEntry::deflated("manifest.json", "{\"id\":\"x\"}"))
                         .add(ZipEntry::stored(".hidden", "h"))
                         .add(ZipEntry::deflated("dsp/graph.json", "{}"))
                         .build();
    // The unnamed stream closes at the end of the statement, so the whole archive is on disk
    // before readPackage opens it.
    std::ofstream(dir.path / "pkg.oq", std::ios::binary)
        .write(reinterpret_cast<const char*>(zip.data()), std::streamsize(zip.size()));
    const oq::EntryMap fromZip = oqcli::readPackage((dir.path / "pkg.oq").string());

    EXPECT_EQ(fromFolder, fromZip);
    EXPECT_EQ(oq::Package{fromFolder}.contentHash(), oq::Package{fromZip}.contentHash());
    EXPECT_EQ(fromFolder.count("dsp/graph.json"), 1u);
}

TEST(ReadPackage, LinksInsideTheFolderAreNamedByTheirOwnPath) {
    TempDir dir;
    dir.write("pkg/manifest.json", "{}");
    dir.write("pkg/real/a.txt", "a");
    fs::create_symlink(dir.path / "pkg/manifest.json", dir.path / "pkg/alias.json");
    fs::create_directories(dir.path / "pkg/sub");
    // A relative target counts from the link's own folder: from pkg/sub it leads to
    // pkg/real/a.txt, which is still inside the package.
    fs::create_symlink("../real/a.txt", dir.path / "pkg/sub/rel.txt");
    // Descending here would list real/a.txt a second time as linkdir/a.txt, and descending into
    // self, which points at its own parent folder, would never end.
    fs::create_directory_symlink(dir.path / "pkg/real", dir.path / "pkg/linkdir");
    fs::create_directory_symlink(".", dir.path / "pkg/self");

    const oq::EntryMap map = oqcli::readPackage((dir.path / "pkg").string());
    std::vector<std::string> names;
    for (const auto& [name, bytes] : map) names.push_back(name);
    // Links to files are read under the link's name; links to folders are not descended.
    EXPECT_EQ(names, (std::vector<std::string>{"alias.json", "manifest.json", "real/a.txt", "sub/rel.txt"}));
    EXPECT_EQ(map.at("alias.json"), bytesOf("{}"));
    EXPECT_EQ(map.at("sub/rel.txt"), bytesOf("a"));
}

// A package folder is self-contained: a link that leads out of it, to a
// user's file or to /proc, would pull that file into the package (and into a
// project that embeds it), or block the load on a file that never ends. Such
// a link, and one that cannot be resolved, refuses the package by its name.
TEST(ReadPackage, LinksThatDoNotResolveInsideTheFolderRefuseThePackage) {
    // Each case adds its links to a fresh package. The expected message begins with the link's
    // path relative to the package folder, not with its target.
    struct Case {
        const char* what;
        std::function<void(const fs::path& pkg)> link;
        std::string error;
    };
    // The two messages separate a target that exists elsewhere from one that cannot be reached at
    // all, such as a missing file or a loop.
    const std::string outside = ": link leads outside the package folder";
    const std::string unresolved = ": link cannot be resolved";
    const Case cases[] = {
        {"a file outside", [](const fs::path& p) { fs::create_symlink(p / "../secret.txt", p / "ui/x.png"); },
         "ui/x.png" + outside},
        {"/proc/self/status", [](const fs::path& p) { fs::create_symlink("/proc/self/status", p / "status"); },
         "status" + outside},
        {"a folder outside", [](const fs::path& p) { fs::create_directory_symlink(p / "..", p / "up"); },
         "up" + outside},
        {"out through a link inside",
         [](const fs::path& p) {
             // Both links end outside, but the message names a.json, the first by name, whatever
             // order the directory lists them in. The loop below is likewise reported as a, not b.
             // Following only one hop would wrongly find a.json pointing at something inside.
             fs::create_symlink(p / "../secret.txt", p / "hop");
             fs::create_symlink("hop", p / "a.json");
         },
         "a.json" + outside},
        {"dangling", [](const fs::path& p) { fs::create_symlink(p / "missing.json", p / "gone.json"); },
         "gone.json" + unresolved},
        {"a loop",
         [](const fs::path& p) {
             fs::create_symlink(p / "b", p / "a");
             fs::create_symlink(p / "a", p / "b");
         },
         "a" + unresolved},
    };
    for (const Case& c : cases) {
        TempDir dir;
        // The outside target must exist, or the links to it would be dangling and give the other
        // message.
        dir.write("secret.txt", "secret");
        dir.write("pkg/manifest.json", "{}");
        // Also creates the ui folder, in which the first case places its link.
        dir.write("pkg/ui/skin.json", "{}");
        c.link(dir.path / "pkg");
        try {
            oqcli::readPackage((dir.path / "pkg").string());
            ADD_FAILURE() << c.what << ": read";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), c.error) << c.what;
        }
    }
}

// Files that report a size of 0 and hold more (as under /proc) are read to
// their end, not taken at their word.
TEST(ReadPackage, FilesAreReadToTheirEndWhateverSizeTheyReport) {
    const fs::path folder = "/proc/sys/kernel/random";
    std::error_code ec;
    // With an error code these calls do not throw. A failed file_size returns the largest value,
    // not 0, so the test is skipped in that case too.
    if (!fs::exists(folder / "boot_id", ec) || fs::file_size(folder / "boot_id", ec) != 0)
        GTEST_SKIP() << "no /proc file reporting size 0 here";
    const oq::EntryMap map = oqcli::readPackage(folder.string());
    ASSERT_EQ(map.count("boot_id"), 1u);
    EXPECT_EQ(map.at("boot_id").size(), 37u); // a UUID and a line feed
}

// A package folder is held to the zip reader's limits, judged from the file
// sizes before any file is read (sparse files: nothing is written to disk).
TEST(ReadPackage, FolderSizesAreBoundedBeforeReading) {
    struct Case {
        const char* what;
        std::vector<std::uintmax_t> sizes;
        std::string error;
    };
    // 60,000,001 breaks both limits and must report the one for a single file, so that check comes
    // first. In the second case 25,000,000 twice is just allowed and the last byte tips it over.
    // In the third, 60,000,000 passes as a file and fails as a total.
    const Case cases[] = {
        {"one file over 60 MB", {60'000'001}, "entry too large"},
        {"files together over 50 MB", {25'000'000, 25'000'000, 1}, "larger than 50 MB uncompressed"},
        {"a file of exactly 60 MB, over the total", {60'000'000}, "larger than 50 MB uncompressed"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        for (std::size_t i = 0; i < c.sizes.size(); ++i) {
            const std::string name = "pkg/sub/f" + std::to_string(i);
            dir.write(name, "");
            // Growing an empty file raises its reported size without storing data. The file has to
            // exist first, hence the write before it.
            fs::resize_file(dir.path / name, c.sizes[i]);
        }
        try {
            oqcli::readPackage((dir.path / "pkg").string());
            ADD_FAILURE() << c.what << ": read";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), c.error) << c.what;
        }
    }
}

// A folder of many small files costs their own bytes: each entry is held in
// a buffer of its size, not in a read buffer (20,000 files once took 1.28 GB).
TEST(ReadPackage, SmallFilesCostTheirOwnSize) {
    TempDir dir;
    std::size_t expected = 0;
    for (int i = 0; i < 500; ++i) {
        // Sizes run from 0 to 96 bytes, so empty files are among them.
        const std::string text(static_cast<std::size_t>(i % 97), static_cast<char>('a' + i % 26));
        dir.write("pkg/d" + std::to_string(i % 7) + "/f" + std::to_string(i), text);
        expected += text.size();
    }
    const oq::EntryMap map = oqcli::readPackage((dir.path / "pkg").string());
    ASSERT_EQ(map.size(), 500u);
    std::size_t held = 0, bytes = 0;
    for (const auto& [name, entry] : map) {
        // One spare byte per entry is tolerated; a larger rounding up of the buffer is not.
        EXPECT_LE(entry.capacity(), entry.size() + 1) << name;
        held += entry.capacity();
        bytes += entry.size();
    }
    EXPECT_EQ(bytes, expected);
    EXPECT_LE(held, bytes + map.size());
    // File 10 lies in d3 as 10 % 7 = 3, and holds ten times 'a' + 10, which is 'k'.
    EXPECT_EQ(map.at("d3/f10"), bytesOf(std::string(10, 'k')));
}

// The number of files is bounded while the folder is walked, before anything
// is read or sorted: empty files cost nothing in the size limits.
TEST(ReadPackage, FolderEntryCountIsBoundedWhileWalking) {
    TempDir dir;
    const fs::path pkg = dir.path / "pkg";
    // Spread over 16 folders, no folder holds more than 4096 files, so the limit is met only by a
    // count kept across the whole walk.
    for (int d = 0; d < 16; ++d) fs::create_directories(pkg / std::to_string(d));
    // ASSERT inside the lambda leaves only the lambda, not the test. The descriptor is closed at
    // once, as tens of thousands left open would run into the process limit.
    const auto touch = [&](std::size_t i) {
        const fs::path file = pkg / std::to_string(i % 16) / std::to_string(i);
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0) << file;
        ::close(fd);
    };
    // Exactly the limit is accepted, and the 16 folders do not count towards it. The files so far
    // are numbered from 0, so the next touch, with the limit itself as number, makes one new file.
    for (std::size_t i = 0; i < oqcli::kMaxFolderEntries; ++i) touch(i);
    EXPECT_EQ(oqcli::readPackage(pkg.string()).size(), oqcli::kMaxFolderEntries);
    touch(oqcli::kMaxFolderEntries);
    try {
        oqcli::readPackage(pkg.string());
        ADD_FAILURE() << "read";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "more than 65535 entries");
    }
}

TEST(ReadFile, FailsOnWhatIsNotAReadableFile) {
    TempDir dir;
    const std::string missing = (dir.path / "missing.oq").string();
    const std::string folder = dir.path.string();
    // Opening a directory for reading can succeed on Linux and fail only at the read, so both
    // paths must end in the same message.
    for (const std::string& path : {missing, folder}) {
        try {
            oqcli::readFile(path);
            ADD_FAILURE() << path << " was read";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "cannot read " + path);
        }
    }
    try {
        // A path that is neither folder nor file gets the same message from readPackage as from
        // readFile.
        oqcli::readPackage(missing);
        ADD_FAILURE() << "missing package was read";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "cannot read " + missing);
    }
}
