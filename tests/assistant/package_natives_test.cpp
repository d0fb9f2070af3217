// The library's packages as the assistant's page lists them: one package
// file read into the page's object (manifest members, presets, layout, skin
// with its style sheet and assets, the entry and asset bounds), and
// plugins_local through a recording page (reads in jobs, the cache keyed by
// path and modification time). Packages are built by the tests.
#include "bridge_rig.h"
#include "natives/library_packages.h"
#include "page_resources.h"

#include "support/zip_builder.h"
#include "webview/bridge.h"
#include "webview/bridge_fixture.h"

#include <gtest/gtest.h>
#include <malloc.h>
#include <unistd.h>

#include <future>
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

// A store of parked bodies for calls of the page's provider.
struct ParkedNothing {
    oq::ParkedBodies bodies;
};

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

    oq::FaceplateFiles files;
    const juce::var package = oq::readListedPackage(file, files);
    // Presets in the archive's order, each {id, name, values}; members the
    // manifest or a preset lacks are null; extra members are not copied.
    EXPECT_EQ(jsonOf(package),
              R"({"id": "oqp_pad", "version": "1.2.0", "name": "Pad", "kind": "instrument", "description": "Soft", )"
              R"("parameters": [{"id": "cutoff"}], "presets": [{"id": "warm", "name": "Warm", "values": {"cutoff": )"
              R"(0.2}}, {"id": null, "name": "Cold", "values": null}], "layout": {"rows": 2}, "skin": {"json": )"
              R"({"css": "look/style.css", "accent": "#ff0000"}, "css": ".knob { color: red; }", "assets": )"
              R"({"LOGO.PNG": ")" +
                  package["skin"]["assets"]["LOGO.PNG"].toString() + R"(", "fonts/body.woff2": ")" +
                  package["skin"]["assets"]["fonts/body.woff2"].toString() + R"("}}})");
    // The images and fonts are addresses the page fetches from its own root;
    // the provider reads each from the package, with its type.
    const struct {
        const char* key;
        const char* bytes;
        const char* mime;
    } served[] = {{"LOGO.PNG", "png!", "image/png"}, {"fonts/body.woff2", "font", "font/woff2"}};
    for (const auto& a : served) {
        const juce::String address = package["skin"]["assets"][a.key].toString();
        ASSERT_TRUE(address.startsWith(oq::FaceplateFiles::kRoute)) << address;
        ParkedNothing none;
        const auto resource = oq::pageResource("/" + address, none.bodies, files);
        ASSERT_TRUE(resource.has_value()) << a.key;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(resource->data.data()), resource->data.size()), a.bytes);
        EXPECT_EQ(resource->mimeType, a.mime);
        EXPECT_FALSE(oq::pageResource("/" + address + "?x=1", none.bodies, files).has_value());
    }
    EXPECT_EQ(oq::readListedPackage(file, files)["skin"]["assets"]["LOGO.PNG"], package["skin"]["assets"]["LOGO.PNG"])
        << "the same entry keeps its address";
    files.forget(file);
    ParkedNothing none;
    EXPECT_FALSE(oq::pageResource("/" + package["skin"]["assets"]["LOGO.PNG"].toString(), none.bodies, files))
        << "nothing is served from a package that left the library";
}

TEST(ListedPackage, SkinLayoutAndMembersOnlyWhenThePackageHasThem) {
    Scratch scratch;
    oq::FaceplateFiles files;
    const juce::var bare = oq::readListedPackage(
        writeZip(scratch.file("bare.oq"), ZipBuilder()
                                              .add(ZipEntry::stored("manifest.json", R"({"id": "oqp_bare"})"))
                                              .add(ZipEntry::stored("ui/cover.png", "png"))
                                              .add(ZipEntry::stored("ui/layout.json", "7"))),
        files);
    EXPECT_EQ(jsonOf(bare), R"({"id": "oqp_bare", "version": null, "name": null, "kind": null, "description": null, )"
                            R"("parameters": null, "presets": []})")
        << "images without ui/skin.json make no skin; a layout that is no object is left out";

    const juce::var plain = oq::readListedPackage(
        writeZip(scratch.file("plain.oq"), ZipBuilder()
                                               .add(ZipEntry::stored("manifest.json", manifestText("oqp_plain", "P")))
                                               .add(ZipEntry::stored("ui/skin.json", R"({"css": "missing.css"})"))),
        files);
    EXPECT_EQ(jsonOf(plain["skin"]), R"({"json": {"css": "missing.css"}, "assets": {}})");
}

TEST(ListedPackage, FilesThatAreNoPackageYieldNothing) {
    Scratch scratch;
    oq::FaceplateFiles files;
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
    for (const auto& c : cases) EXPECT_TRUE(oq::readListedPackage(c.file, files).isVoid()) << c.what;
}

// An entry over 8 MiB reads as empty (here a style sheet, which is text and
// so shows it); a damaged entry too; neither costs the package its place.
TEST(ListedPackage, EntriesOverEightMiBOrDamagedReadAsEmpty) {
    Scratch scratch;
    oq::FaceplateFiles files;
    auto damaged = ZipEntry::deflated("ui/damaged.css", std::string(100, 'd'));
    damaged.recordedCrc = 0x12345678;
    const auto sheet = [&](const char* name, int bytes, const char* css) {
        return oq::readListedPackage(
            writeZip(scratch.file(name),
                     ZipBuilder()
                         .add(ZipEntry::stored("manifest.json", manifestText("oqp_css", "Css")))
                         .add(ZipEntry::stored("ui/skin.json", std::string(R"({"css": ")") + css + "\"}"))
                         .add(ZipEntry::deflated("ui/style.css", std::string(size_t(bytes), 'a')))
                         .add(damaged)),
            files);
    };
    EXPECT_EQ(sheet("at.oq", 8 * kMiB, "style.css")["skin"]["css"].toString().length(), 8 * kMiB);
    const juce::var over = sheet("over.oq", 8 * kMiB + 1, "style.css");
    EXPECT_EQ(over["id"].toString(), "oqp_css");
    EXPECT_TRUE(over["skin"].hasProperty("css"));
    EXPECT_EQ(over["skin"]["css"].toString(), "");
    EXPECT_EQ(sheet("damaged.oq", 10, "damaged.css")["skin"]["css"].toString(), "");
}

// Images and fonts never ride in the answer, so none is left out for its
// size up to 8 MiB each, however many there are; a larger one is an empty
// data address. Nothing of them is read to list the package.
TEST(ListedPackage, ImagesAndFontsUpToEightMiBEachAreServed) {
    Scratch scratch;
    ZipBuilder zip;
    zip.add(ZipEntry::stored("manifest.json", manifestText("oqp_big", "Big")))
        .add(ZipEntry::stored("ui/skin.json", "{}"))
        .add(ZipEntry::deflated("ui/at-bound.png", std::string(8 * kMiB, 'a')))
        .add(ZipEntry::deflated("ui/over-bound.png", std::string(8 * kMiB + 1, 'b')));
    for (char c = 'c'; c <= 'i'; ++c) // seven more of 3 MiB
        zip.add(ZipEntry::deflated(std::string("ui/") + c + ".webp", std::string(3 * kMiB, c)));
    const juce::File file = writeZip(scratch.file("big.oq"), zip);
    oq::FaceplateFiles files;
    const juce::var package = oq::readListedPackage(file, files);

    EXPECT_EQ(package["name"].toString(), "Big");
    EXPECT_EQ(assetKeys(package).joinIntoString(" "),
              "at-bound.png c.webp d.webp e.webp f.webp g.webp h.webp i.webp over-bound.png");
    EXPECT_EQ(package["skin"]["assets"]["over-bound.png"].toString(), "data:image/png;base64,");
    EXPECT_LT(jsonOf(package).length(), 4096) << "the answer carries addresses, not pictures";
    ParkedNothing none;
    const auto at = oq::pageResource("/" + package["skin"]["assets"]["at-bound.png"].toString(), none.bodies, files);
    ASSERT_TRUE(at.has_value());
    EXPECT_EQ(at->data.size(), static_cast<std::size_t>(8 * kMiB));
    const auto c = oq::pageResource("/" + package["skin"]["assets"]["c.webp"].toString(), none.bodies, files);
    ASSERT_TRUE(c.has_value());
    EXPECT_EQ(c->data.size(), static_cast<std::size_t>(3 * kMiB));
    EXPECT_EQ(c->mimeType, "image/webp");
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

// A library whose faceplates carry large pictures, listed through the
// window's real transport as the Plugins tab polls it: eight packages, each
// with eight pictures of 2 MiB and one of 3 MiB (within every bound of a
// package's entries). Every answer reaches the page
// on the stream it opened, the process does not grow with each poll, and the
// 3 MiB picture reaches the page (a package's pictures are fetched by the
// page, not carried in the answers).
TEST_F(PluginsLocal, LargePicturesKeepThePageAndItsStream) {
    const auto picture = [](int seed, std::size_t bytes) {
        std::string data(bytes, static_cast<char>(seed));
        data.replace(0, 8, "\x89PNG\r\n\x1a\n");
        return data;
    };
    const std::string big = picture(999, 3 * kMiB);
    ZipBuilder zip;
    zip.add(ZipEntry::stored("manifest.json", manifestText("oqp_art", "Art")))
        .add(ZipEntry::stored("ui/skin.json", R"({"background": {"image": "big.png"}})"));
    for (int i = 0; i < 8; ++i) zip.add(ZipEntry::stored("ui/art" + std::to_string(i) + ".png", picture(i, 2 * kMiB)));
    zip.add(ZipEntry::stored("ui/big.png", big));
    const juce::File one = writeZip(plugins().getChildFile("p0.oq"), zip);
    // Seven more of the same (links: the test writes 19 MiB, not 152).
    for (int p = 1; p < 8; ++p)
        ASSERT_EQ(::link(one.getFullPathName().toRawUTF8(),
                         plugins().getChildFile("p" + juce::String(p) + ".oq").getFullPathName().toRawUTF8()),
                  0);

    oq::webview::Bridge::Settings settings;
    settings.storageFile = rig.home.root().getChildFile("page-storage.json");
    settings.messageThread = rig.messages.poster();
    oq::webview::Bridge transport(rig.page->options, settings);
    ASSERT_TRUE(transport.isServing());
    const int port = transport.port();
    const auto rootUrl = transport.getResourceProviderRoot().toStdString();
    const auto root = rootUrl.substr(rootUrl.find('/', 7));
    const std::string host = "127.0.0.1:" + std::to_string(port);

    // The page's stream, read on a thread of its own.
    oqwebtest::PageStream stream(port, root);
    ASSERT_GT(stream.pageId(), 0);
    std::mutex mutex;
    std::vector<std::string> frames;
    std::atomic<bool> ended{false};
    std::thread reader([&] {
        for (;;) {
            auto frame = stream.nextFrame();
            if (frame.empty()) break;
            std::lock_guard<std::mutex> lock(mutex);
            frames.push_back(std::move(frame));
        }
        ended = true;
    });
    const auto completes = [&] {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<juce::var> out;
        for (const auto& f : frames) {
            const auto v = juce::JSON::parse(juce::String::fromUTF8(f.c_str()));
            if (v["eventId"].toString() == "__juce__complete") out.push_back(v["payload"]);
        }
        return out;
    };
    // A request of the page's, sent on a thread of its own while this one
    // runs the message thread.
    const auto request = [&](const std::string& method, const std::string& path, const std::string& body) {
        auto sent = std::async(std::launch::async, [&, method, path, body] {
            return oqwebtest::rawRequest(
                port, method, root + path,
                {{"Host", host}, {"Origin", "http://" + host}, {"X-Oq-Page", std::to_string(stream.pageId())}}, body);
        });
        EXPECT_TRUE(rig.messages.runUntil(
            [&] { return sent.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; }));
        return sent.get();
    };

    const auto heapBefore = ::mallinfo2().uordblks;
    for (int call = 1; call <= 5; ++call) {
        const std::string invoke = R"({"eventId":"__juce__invoke","payload":{"name":"plugins_local","params":[],)"
                                   R"("resultId":)" +
                                   std::to_string(call) + "}}";
        ASSERT_EQ(request("POST", "__juce__/message", invoke).status, 204) << "call " << call;
        EXPECT_TRUE(rig.messages.runUntil([&] {
            return completes().size() >= static_cast<std::size_t>(call) || ended;
        })) << "call "
            << call;
        ASSERT_FALSE(ended.load()) << "the page lost its stream at call " << call;
    }
    const auto answers = completes();
    ASSERT_EQ(answers.size(), 5u);
    std::size_t largest = 0;
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (const auto& f : frames) largest = std::max(largest, f.size());
    }
    EXPECT_LT(largest, 64u * 1024) << "the largest answer took " << largest << " bytes";
    const auto heapAfter = ::mallinfo2().uordblks;
    RecordProperty("largest_answer_bytes", std::to_string(largest));
    RecordProperty("heap_growth_bytes", std::to_string(heapAfter > heapBefore ? heapAfter - heapBefore : 0));
    EXPECT_LT(heapAfter > heapBefore ? heapAfter - heapBefore : 0, 32u * kMiB)
        << "the process grew by " << (heapAfter - heapBefore) / kMiB << " MiB over five polls";
    for (const auto& a : answers) EXPECT_EQ(a["result"].size(), 8);

    // The 3 MiB picture, as the page reaches it from the answer.
    const auto& first = *answers.back()["result"].getArray();
    const juce::String value = first[0]["skin"]["assets"]["big.png"].toString();
    ASSERT_TRUE(value.isNotEmpty()) << "the 3 MiB picture is in the package's skin";
    std::string bytes;
    if (value.startsWith("data:")) {
        juce::MemoryOutputStream decoded;
        ASSERT_TRUE(juce::Base64::convertFromBase64(decoded, value.fromFirstOccurrenceOf(",", false, false)));
        bytes.assign(static_cast<const char*>(decoded.getData()), decoded.getDataSize());
    } else {
        const auto fetched = request("GET", value.toStdString(), {});
        EXPECT_EQ(fetched.status, 200);
        EXPECT_EQ(fetched.header("content-type"), "image/png");
        bytes = fetched.body;
    }
    EXPECT_TRUE(bytes == big) << "the page got " << bytes.size() << " bytes";
    EXPECT_FALSE(ended.load());

    transport.revoke();
    reader.join();
}

} // namespace
