// The library's packages as the assistant's page lists them: one package
// file read into the page's object (manifest members, presets, layout, skin
// with its style sheet and assets, the entry and asset bounds), and
// plugins_local through a recording page (reads in jobs, the cache keyed by
// path and modification time). Packages are built by the tests.
#include "bridge_rig.h"
#include "library_packages.h"

#include "support/zip_builder.h"

#include <gtest/gtest.h>

#include <set>

namespace {

using oqtest::BridgeRig;
using oqtest::jsonOf;
using oqtest::ZipBuilder;
using oqtest::ZipEntry;

constexpr int kMiB = 1024 * 1024;

// A throwaway folder.
class Scratch {
  public:
    Scratch() { folder_.createDirectory(); }
    ~Scratch() { folder_.deleteRecursively(); }
    juce::File file(const juce::String& name) const { return folder_.getChildFile(name); }

  private:
    juce::File folder_ = juce::File::createTempFile("oq-packages");
};

juce::File writeZip(const juce::File& file, const ZipBuilder& zip) {
    const std::vector<std::uint8_t> bytes = zip.build();
    EXPECT_TRUE(file.getParentDirectory().createDirectory());
    EXPECT_TRUE(file.replaceWithData(bytes.data(), bytes.size()));
    return file;
}

std::string manifestText(const std::string& id, const std::string& name) {
    return R"({"id": ")" + id + R"(", "name": ")" + name + R"(", "version": "1.0.0", "kind": "instrument"})";
}

juce::StringArray assetKeys(const juce::var& package) {
    juce::StringArray keys;
    if (auto* assets = package["skin"]["assets"].getDynamicObject())
        for (const auto& p : assets->getProperties()) keys.add(p.name.toString());
    keys.sort(false);
    return keys;
}

TEST(ListedPackage, CarriesTheManifestPresetsLayoutAndSkin) {
    Scratch scratch;
    const juce::File file = writeZip(
        scratch.file("pad.oq"),
        ZipBuilder()
            .add(ZipEntry::deflated("manifest.json",
                                    R"({"id": "oqp_pad", "version": "1.2.0", "name": "Pad", "kind": "instrument",)"
                                    R"( "description": "Soft", "parameters": [{"id": "cutoff"}], "category": "Keys"})"))
            .add(ZipEntry::stored("presets/warm.json", R"({"id": "warm", "name": "Warm", "values": {"cutoff": 0.2}})"))
            .add(ZipEntry::stored("presets/array.json", R"([{"id": "no"}])"))
            .add(ZipEntry::stored("presets/broken.json", R"({"id": )"))
            .add(ZipEntry::stored("presets/notes.txt", R"({"id": "no"})"))
            .add(ZipEntry::stored("presets/cold.json", R"({"name": "Cold", "extra": 1})"))
            .add(ZipEntry::stored("ui/layout.json", R"({"rows": 2})"))
            .add(ZipEntry::stored("ui/skin.json", R"({"css": "look/style.css", "accent": "#ff0000"})"))
            .add(ZipEntry::stored("ui/look/style.css", ".knob { color: red; }"))
            .add(ZipEntry::stored("ui/LOGO.PNG", "png!"))
            .add(ZipEntry::deflated("ui/fonts/body.woff2", "font"))
            .add(ZipEntry::stored("ui/README", "not an asset"))
            .add(ZipEntry::stored("ui/notes.txt", "not an asset"))
            .add(ZipEntry::stored("art/cover.png", "outside ui/")));

    const juce::var package = oq::readListedPackage(file);
    // Presets in the archive's order, each {id, name, values}; members the
    // manifest or a preset lacks are null; extra members are not copied.
    EXPECT_EQ(
        jsonOf(package),
        R"({"id": "oqp_pad", "version": "1.2.0", "name": "Pad", "kind": "instrument", "description": "Soft", )"
        R"("parameters": [{"id": "cutoff"}], "presets": [{"id": "warm", "name": "Warm", "values": {"cutoff": )"
        R"(0.2}}, {"id": null, "name": "Cold", "values": null}], "layout": {"rows": 2}, "skin": {"json": )"
        R"({"css": "look/style.css", "accent": "#ff0000"}, "css": ".knob { color: red; }", "assets": )"
        R"({"LOGO.PNG": "data:image/png;base64,cG5nIQ==", "fonts/body.woff2": "data:font/woff2;base64,Zm9udA=="}}})");
}

TEST(ListedPackage, SkinLayoutAndMembersOnlyWhenThePackageHasThem) {
    Scratch scratch;
    const juce::var bare = oq::readListedPackage(
        writeZip(scratch.file("bare.oq"), ZipBuilder()
                                              .add(ZipEntry::stored("manifest.json", R"({"id": "oqp_bare"})"))
                                              .add(ZipEntry::stored("ui/cover.png", "png"))
                                              .add(ZipEntry::stored("ui/layout.json", "7"))));
    EXPECT_EQ(jsonOf(bare), R"({"id": "oqp_bare", "version": null, "name": null, "kind": null, "description": null, )"
                            R"("parameters": null, "presets": []})")
        << "images without ui/skin.json make no skin; a layout that is no object is left out";

    const juce::var plain = oq::readListedPackage(
        writeZip(scratch.file("plain.oq"), ZipBuilder()
                                               .add(ZipEntry::stored("manifest.json", manifestText("oqp_plain", "P")))
                                               .add(ZipEntry::stored("ui/skin.json", R"({"css": "missing.css"})"))));
    EXPECT_EQ(jsonOf(plain["skin"]), R"({"json": {"css": "missing.css"}, "assets": {}})");
}

TEST(ListedPackage, FilesThatAreNoPackageYieldNothing) {
    Scratch scratch;
    const juce::File text = scratch.file("text.oq");
    ASSERT_TRUE(text.replaceWithText("{\"id\": \"not a zip\"}"));
    ASSERT_TRUE(scratch.file("folder.oq").createDirectory());
    const struct {
        const char* what;
        juce::File file;
    } cases[] = {
        {"not a zip archive", text},
        {"a folder", scratch.file("folder.oq")},
        {"no file", scratch.file("missing.oq")},
        {"no manifest", writeZip(scratch.file("a.oq"), ZipBuilder().add(ZipEntry::stored("ui/skin.json", "{}")))},
        {"a manifest that is an array",
         writeZip(scratch.file("b.oq"), ZipBuilder().add(ZipEntry::stored("manifest.json", R"([{"id": "x"}])")))},
        {"a manifest that is no JSON",
         writeZip(scratch.file("c.oq"), ZipBuilder().add(ZipEntry::stored("manifest.json", R"({"id": )")))},
        {"an entry the container refuses",
         writeZip(scratch.file("d.oq"),
                  ZipBuilder().add(ZipEntry::stored("manifest.json", manifestText("oqp_d", "D"))).add([] {
                      auto huge = ZipEntry::stored("samples/huge.wav", "x");
                      huge.recordedSize = 60'000'001;
                      return huge;
                  }()))},
    };
    for (const auto& c : cases) EXPECT_TRUE(oq::readListedPackage(c.file).isVoid()) << c.what;
}

// An entry over 8 MiB reads as empty (here a style sheet, which is text and
// so shows it); a damaged entry too; neither costs the package its place.
TEST(ListedPackage, EntriesOverEightMiBOrDamagedReadAsEmpty) {
    Scratch scratch;
    auto damaged = ZipEntry::deflated("ui/damaged.css", std::string(100, 'd'));
    damaged.recordedCrc = 0x12345678;
    const auto sheet = [&](const char* name, int bytes, const char* css) {
        return oq::readListedPackage(writeZip(
            scratch.file(name), ZipBuilder()
                                    .add(ZipEntry::stored("manifest.json", manifestText("oqp_css", "Css")))
                                    .add(ZipEntry::stored("ui/skin.json", std::string(R"({"css": ")") + css + "\"}"))
                                    .add(ZipEntry::deflated("ui/style.css", std::string(size_t(bytes), 'a')))
                                    .add(damaged)));
    };
    EXPECT_EQ(sheet("at.oq", 8 * kMiB, "style.css")["skin"]["css"].toString().length(), 8 * kMiB);
    const juce::var over = sheet("over.oq", 8 * kMiB + 1, "style.css");
    EXPECT_EQ(over["id"].toString(), "oqp_css");
    EXPECT_TRUE(over["skin"].hasProperty("css"));
    EXPECT_EQ(over["skin"]["css"].toString(), "");
    EXPECT_EQ(sheet("damaged.oq", 10, "damaged.css")["skin"]["css"].toString(), "");
}

// Images and fonts over 2 MiB each, or past 16 MiB for the package, are left
// out of the answer; the package and its other assets are still there.
TEST(ListedPackage, ImagesAndFontsAreBoundedEachAndPerPackage) {
    Scratch scratch;
    ZipBuilder zip;
    zip.add(ZipEntry::stored("manifest.json", manifestText("oqp_big", "Big")))
        .add(ZipEntry::stored("ui/skin.json", "{}"))
        .add(ZipEntry::deflated("ui/at-bound.png", std::string(2 * kMiB, 'a')))
        .add(ZipEntry::deflated("ui/over-bound.png", std::string(2 * kMiB + 1, 'b')))
        .add(ZipEntry::deflated("ui/huge.ttf", std::string(9 * kMiB, 'h')));
    for (char c = 'c'; c <= 'i'; ++c) // seven more of 2 MiB: 16 MiB in all
        zip.add(ZipEntry::deflated(std::string("ui/") + c + ".webp", std::string(2 * kMiB, c)));
    zip.add(ZipEntry::stored("ui/one-byte-more.woff", "x"));
    const juce::var package = oq::readListedPackage(writeZip(scratch.file("big.oq"), zip));

    EXPECT_EQ(package["name"].toString(), "Big");
    EXPECT_EQ(assetKeys(package).joinIntoString(" "), "at-bound.png c.webp d.webp e.webp f.webp g.webp h.webp i.webp");
    const juce::String atBound = package["skin"]["assets"]["at-bound.png"].toString();
    EXPECT_TRUE(atBound.startsWith("data:image/png;base64,YWFh"));
    EXPECT_EQ(atBound.length(), juce::String("data:image/png;base64,").length() + (2 * kMiB + 2) / 3 * 4);
}

// plugins_local through the page: a read in a job, answered when it is done;
// the cache answers at once while no file changed.
class PluginsLocal : public ::testing::Test {
  protected:
    void SetUp() override {
        rig.home.setEnv("OQ_LIBRARY_DIR", rig.home.root().getChildFile("library").getFullPathName().toStdString());
        rig.open();
    }

    juce::File plugins() const { return rig.home.root().getChildFile("library/Plugins"); }
    juce::File package(const juce::String& file, const std::string& id, const std::string& name,
                       juce::int64 modified) const {
        const juce::File f = writeZip(plugins().getChildFile(file),
                                      ZipBuilder().add(ZipEntry::deflated("manifest.json", manifestText(id, name))));
        EXPECT_TRUE(f.setLastModificationTime(juce::Time(modified)));
        return f;
    }

    // The answers that came without the message thread running.
    std::vector<juce::var> callNow() {
        rig.page->call("plugins_local");
        return rig.page->takeAnswers();
    }
    // Runs the message thread until `count` answers came.
    std::vector<juce::var> waitForAnswers(std::size_t count) {
        std::vector<juce::var> answers;
        EXPECT_TRUE(rig.messages.runUntil([&] {
            for (auto& a : rig.page->takeAnswers()) answers.push_back(a);
            return answers.size() >= count;
        }));
        EXPECT_EQ(answers.size(), count);
        return answers;
    }
    // Calls and runs the message thread until the answer came.
    juce::var callAndWait() {
        rig.page->call("plugins_local");
        const auto answers = waitForAnswers(1);
        return answers.empty() ? juce::var() : answers[0];
    }
    static std::set<juce::String> namesOf(const juce::var& list) {
        std::set<juce::String> names;
        for (const auto& p : *list.getArray()) names.insert(p["name"].toString());
        return names;
    }

    BridgeRig rig;
    const juce::int64 t0 = juce::Time::currentTimeMillis() - 3'600'000;
};

TEST_F(PluginsLocal, ReadsInAJobAndAnswersFromTheCacheWhileNothingChanged) {
    const auto noFolder = callNow();
    ASSERT_EQ(noFolder.size(), 1u) << "no library: nothing to read";
    EXPECT_EQ(jsonOf(noFolder[0]), "[]");

    const juce::File a = package("a.oq", "oqp_a", "Alpha", t0);
    package("b.oq", "oqp_b", "Beta", t0);
    ASSERT_TRUE(plugins().getChildFile("damaged.oq").replaceWithText("no zip"));
    ASSERT_TRUE(plugins().getChildFile("notes.txt").replaceWithText("not a package"));
    writeZip(plugins().getChildFile("sub/c.oq"),
             ZipBuilder().add(ZipEntry::stored("manifest.json", manifestText("oqp_c", "Sub"))));

    EXPECT_TRUE(callNow().empty()) << "new files are read in a job, not on the message thread";
    const auto read = waitForAnswers(1);
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(namesOf(read[0]), (std::set<juce::String>{"Alpha", "Beta"}));

    auto again = callNow();
    ASSERT_EQ(again.size(), 1u) << "nothing changed: answered at once";
    EXPECT_EQ(namesOf(again[0]), (std::set<juce::String>{"Alpha", "Beta"}));

    // Replaced by a sync: a new modification time, read again.
    package("a.oq", "oqp_a", "Alpha Two", t0 + 2000);
    EXPECT_TRUE(callNow().empty());
    const auto reread = waitForAnswers(1);
    ASSERT_EQ(reread.size(), 1u);
    EXPECT_EQ(namesOf(reread[0]), (std::set<juce::String>{"Alpha Two", "Beta"}));

    // Deleted: gone from the next answer, which needs no read.
    ASSERT_TRUE(a.deleteFile());
    again = callNow();
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(namesOf(again[0]), (std::set<juce::String>{"Beta"}));
}

TEST_F(PluginsLocal, TheCacheIsKeyedByPathAndModificationTime) {
    package("a.oq", "oqp_a", "Alpha", t0);
    EXPECT_EQ(namesOf(callAndWait()), (std::set<juce::String>{"Alpha"}));
    // Other bytes under the same time are not looked at again...
    package("a.oq", "oqp_a", "Changed", t0);
    auto answers = callNow();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(namesOf(answers[0]), (std::set<juce::String>{"Alpha"}));
    // ...and a package that becomes damaged drops out once its time moves.
    ASSERT_TRUE(plugins().getChildFile("a.oq").replaceWithText("no zip"));
    ASSERT_TRUE(plugins().getChildFile("a.oq").setLastModificationTime(juce::Time(t0 + 1000)));
    EXPECT_EQ(jsonOf(callAndWait()), "[]");
}

// Calls made while a read runs wait for it and share its answer.
TEST_F(PluginsLocal, CallsDuringAReadAreAnsweredWithIt) {
    package("a.oq", "oqp_a", "Alpha", t0);
    rig.page->call("plugins_local");
    rig.page->call("plugins_local");
    const auto answers = waitForAnswers(2);
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(jsonOf(answers[0]), jsonOf(answers[1]));
    EXPECT_EQ(namesOf(answers[0]), (std::set<juce::String>{"Alpha"}));
}

} // namespace
