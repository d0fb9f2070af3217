// The asset natives through a recording page, against the loopback account
// service: refusals, the format table and copies, names from the page that
// try to leave their folders, unique names against other assets, two
// preparations of one asset at once, the size cap, the download cache, the
// metadata handed on, and drag_begin with its "dragResult".
#include "media_natives_rig.h"

#include "files/drag_out.h"
#include "files/prepared_files.h"
#include "natives/keyed_turns.h"
#include "net/download.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace {

using oqtest::errorOf;
using oqtest::MediaRig;
using oqtest::object;

// The first four bytes of a file: what it really is.
std::string magicOf(const juce::File& file) {
    // The string is built with an explicit length, so a zero byte among the four doesn't cut it
    // short. A file shorter than four bytes gives an empty string, which matches no tag.
    juce::FileInputStream in(file);
    char bytes[4] = {};
    if (in.read(bytes, 4) != 4) return {};
    return std::string(bytes, 4);
}

// The reader takes over the released stream, and the true flag has the stream deleted if no reader
// can be made, so it doesn't leak either way. A file that can't be read as WAV gives an empty
// array, whose lookups return empty strings.
juce::StringPairArray metadataOf(const juce::File& file) {
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader(wav.createReaderFor(file.createInputStream().release(), true));
    return reader != nullptr ? reader->metadataValues : juce::StringPairArray();
}

// A file of the user's that the page may name.
juce::String picked(const juce::File& file) {
    // The permission has to be given before the path goes into a request. A fixture that skips
    // this helper stands for a file the page has no right to name.
    oq::paths::allowUserFile(file);
    return file.getFullPathName();
}

// Each refusal is compared as a whole answer, so an added field fails as much as a wrong message,
// and the table is followed by checks that nothing was written or announced.
TEST(AssetNatives, Refusals) {
    MediaRig m;
    const auto tone = picked(m.wav("tone.wav", 0.2));
    // Made just like the tone but never passed through picked(), so the missing permission is what
    // gets it refused.
    const auto elsewhere = m.wav("elsewhere.wav", 0.2).getFullPathName();
    struct Case {
        const char* name;
        juce::var request;
        const char* error;
    };
    // The last case pairs an acceptable https address with a forbidden path: a path is checked
    // even when there is an address to download from.
    const Case cases[] = {
        {"no argument", juce::var(), "Nothing to prepare."},
        {"no asset id", object({{"path", tone}}), "Nothing to prepare."},
        {"neither address nor path", object({{"assetId", "a"}}), "Nothing to prepare."},
        {"http to another host", object({{"assetId", "a"}, {"url", "http://cdn.example/a.wav"}}),
         "Only secure downloads are allowed."},
        {"a file address", object({{"assetId", "a"}, {"url", "file:///etc/passwd"}}),
         "Only secure downloads are allowed."},
        {"a file elsewhere", object({{"assetId", "a"}, {"path", elsewhere}}), "That file isn't available."},
        {"a relative path", object({{"assetId", "a"}, {"path", "tone.wav"}}), "That file isn't available."},
        {"an address with a bad path",
         object({{"assetId", "a"}, {"url", "https://cdn.example/a.wav"}, {"path", elsewhere}}),
         "That file isn't available."},
    };
    // Taken after the fixtures are written and before the first request, so a difference at the
    // end comes from a refused request.
    const auto before = m.allFiles();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(oqtest::jsonOf(m.prepared(c.request)), oqtest::jsonOf(oq::errorVar(c.error)));
    }
    EXPECT_EQ(m.allFiles(), before);
    EXPECT_TRUE(m.rig.page->takeEvents().empty());
}

// A page may not make the plug-in fetch from another service on this
// machine: not directly in any spelling of it, not through a redirect. The
// configured service (the fake) is the one origin here that downloads reach.
TEST(AssetNatives, NoOtherServiceOnThisMachineIsFetched) {
    MediaRig m;
    oqtest::FakeService other;
    other.serveFile("secret.txt", "the other service's secret");
    const auto port = juce::String(other.port());
    // Sharing the port of the configured service is not enough. The spellings built with it are
    // refused as well, because the host name, the scheme or a user part sets them apart from its
    // base address.
    const auto servicePort = juce::String(m.fake.port());
    const juce::String spellings[] = {
        "http://127.0.0.1:" + port,         "http://localhost:" + port,
        "http://LOCALHOST:" + port,         "http://127.1:" + port,
        "http://127.0.0.2:" + port,         "http://[::1]:" + port,
        "http://0.0.0.0:" + port,           "http://2130706433:" + port,
        "http://user@127.0.0.1:" + port,    "https://127.0.0.1:" + port,
        "HTTPS://localhost:" + port,        "http://localhost:" + servicePort,
        "https://127.0.0.1:" + servicePort, "http://user@127.0.0.1:" + servicePort,
    };
    // The counter goes into the asset ids and the redirect paths, so no case can be answered from
    // something an earlier spelling left behind.
    int n = 0;
    for (const auto& origin : spellings) {
        SCOPED_TRACE(origin);
        const auto url = origin + "/served/secret.txt";
        EXPECT_EQ(errorOf(m.prepared(object({{"assetId", "x" + juce::String(++n)}, {"url", url}, {"kind", "text"}}))),
                  "Only secure downloads are allowed.");
        // The player turns down the same address but words it as having nothing to play, so the
        // two natives are checked against different messages.
        EXPECT_EQ(errorOf(m.played(object({{"id", "y" + juce::String(n)}, {"url", url}, {"kind", "audio"}}))),
                  "Nothing to play.");

        // The service itself sends the download on: refused at the redirect.
        const auto path = "/status/moved-" + std::to_string(n);
        // The prepare and the play call below both ask for this one path, and a download may take
        // more than one request, so the same redirect is queued four times.
        m.fake.script(path,
                      std::vector<oqtest::ScriptedReply>(4, oqtest::reply(302, "", {{"Location", url.toStdString()}})));
        // This address starts with the configured service's own base, so it passes the check on
        // the address. The error expected below is therefore the downloader's, raised when it
        // meets the Location header, and not the wording for a refused address.
        const auto moved = juce::String(m.fake.baseUrl() + path);
        EXPECT_EQ(errorOf(m.prepared(object({{"assetId", "z" + juce::String(n)}, {"url", moved}, {"kind", "text"}}))),
                  oq::net::kDownloadRefused);
        EXPECT_EQ(errorOf(m.played(object({{"id", "w" + juce::String(n)}, {"url", moved}, {"ext", "wav"}}))),
                  oq::net::kDownloadRefused);
    }
    // The error texts alone could hide a request that was sent and then dropped. The other
    // service's own record shows that none arrived.
    EXPECT_TRUE(other.requests().empty()) << other.requests().size() << " requests reached the other service";
    EXPECT_TRUE(m.cache("downloads").findChildFiles(juce::File::findFiles, true).isEmpty());
    EXPECT_TRUE(m.dragOut().findChildFiles(juce::File::findFiles, true).isEmpty());
}

// Each row gives a requested format and a source, then the extension, leading bytes and
// copy-or-rewrite result expected of the written file.
TEST(AssetNatives, FormatsAndCopies) {
    MediaRig m;
    // Recorded at 44.1 kHz, while the conform test below counts its output at 48 kHz. Even the WAV
    // to WAV row expects different bytes, so an audio file is written anew and not copied just
    // because its type already fits.
    const auto wav = picked(m.wav("take.wav", 0.5, 44100.0));
    const auto mp3 = picked(m.mp3("take", 0.5));
    const auto mid = picked(m.midi("take.mid", 1.0));
    struct Case {
        const char* format;
        juce::String source;
        const char* kind;
        const char* ext;
        // Null for the rows that end as MP3. Those are checked by comparing the whole file with
        // its source instead.
        const char* magic;
        bool sameBytes; // copied as it is
    };
    // Format names match in any case, and "ogg", or "mp3" asked of a WAV source, ends as WAV.
    // Kinds are matched exactly: "Audio" with a capital is not an audio kind, so its FLAC request
    // is ignored and the WAV is copied byte for byte, just as the MIDI row ignores its WAV
    // request.
    const Case cases[] = {
        {"WAV", wav, "audio", "wav", "RIFF", false},     {"AIFF", wav, "stems", "aif", "FORM", false},
        {"aif", wav, "loop", "aif", "FORM", false},      {"AiFc", wav, "one-shot", "aif", "FORM", false},
        {"Flac", wav, "audio", "flac", "fLaC", false},   {"ogg", wav, "audio", "wav", "RIFF", false},
        {"mp3", wav, "audio", "wav", "RIFF", false},     {"MP3", mp3, "audio", "mp3", nullptr, true},
        {"mp3 320", mp3, "audio", "mp3", nullptr, true}, {"WAV", mp3, "audio", "wav", "RIFF", false},
        {"WAV", mid, "midi", "mid", "MThd", true},       {"FLAC", wav, "Audio", "wav", "RIFF", true},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(juce::String(c.format) + " " + c.kind + " from " + juce::File(c.source).getFileName());
        // A new id and name for each row keep the outputs apart, so no row rewrites or numbers the
        // file of another.
        const auto answer = m.prepared(object({{"assetId", "asset-" + juce::String(++n)},
                                               {"path", c.source},
                                               {"kind", c.kind},
                                               {"format", c.format},
                                               {"name", "Take " + juce::String(n)}}));
        ASSERT_TRUE(static_cast<bool>(answer["ok"])) << oqtest::jsonOf(answer);
        const juce::File file(answer["path"].toString());
        EXPECT_EQ(file.getFileExtension(), juce::String(".") + c.ext);
        // No session name is sent, so the files go to the default folder, "Session".
        EXPECT_EQ(file.getParentDirectory(), m.dragOut().getChildFile("Session"));
        if (c.magic != nullptr) {
            EXPECT_EQ(magicOf(file), c.magic);
        }
        // Both loads must succeed before the comparison, since two blocks left empty would count
        // as equal.
        juce::MemoryBlock written, source;
        ASSERT_TRUE(file.loadFileAsData(written) && juce::File(c.source).loadFileAsData(source));
        EXPECT_EQ(written == source, c.sameBytes);
    }
}

// One request with the optional fields filled in is followed through the answer, the index, the
// audio, the metadata and the event. A second request without them then shows the defaults.
TEST(AssetNatives, ThePreparedFileIsAnsweredAnnouncedAndRecorded) {
    MediaRig m;
    const auto tone = picked(m.wav("tone.wav", 1.0));
    const auto answer = m.prepared(object({{"assetId", "gen-7"},
                                           {"path", tone},
                                           {"name", "Night Drive"},
                                           {"bpm", 92},
                                           {"key", "F min"},
                                           {"sessionName", "My Song"},
                                           {"rootNote", 0},
                                           {"conform", object({{"factor", 2}, {"lengthSeconds", 0.5}})}}));
    EXPECT_EQ(oqtest::keysOf(answer), juce::StringArray({"ok", "assetId", "path", "fileName"}));
    const juce::File file(answer["path"].toString());
    // The tempo and key join the file name after em dashes. These are written as UTF-8 bytes and
    // wrapped in CharPointer_UTF8 because a plain char literal given to juce::String is expected
    // to be ASCII.
    EXPECT_EQ(answer["fileName"].toString(),
              juce::CharPointer_UTF8("Night Drive \xe2\x80\x94 92 BPM \xe2\x80\x94 F min.wav"));
    EXPECT_EQ(file, m.dragOut().getChildFile("My Song").getChildFile(answer["fileName"].toString()));
    EXPECT_EQ(m.rig.prepared.assetFor(file), "gen-7");
    EXPECT_TRUE(oq::paths::isOwned(file, m.rig.prepared)) << "the page may name it (drag, reveal, upload)";

    std::unique_ptr<juce::AudioFormatReader> reader(
        juce::WavAudioFormat().createReaderFor(file.createInputStream().release(), true));
    ASSERT_NE(reader, nullptr);
    // The count also proves the order of the two steps. Cutting to 0.5 s leaves 24000 samples, and
    // doubling the speed leaves 12000. Speeding up the 1 s tone first would give 0.5 s already,
    // the cut would then remove nothing, and 24000 would remain.
    EXPECT_EQ(reader->lengthInSamples, 12000) << "cut to 0.5 s, then played twice as fast, at 48 kHz";
    const auto meta = reader->metadataValues;
    EXPECT_EQ(meta["acid root set"], "1") << "a root note of 0 is a root note";
    EXPECT_EQ(meta["acid root note"], "0");
    // Compared as a number because the tempo is stored as text, and 92 can be written with or
    // without decimals.
    EXPECT_DOUBLE_EQ(meta["acid tempo"].getDoubleValue(), 92.0);
    EXPECT_EQ(meta["INAM"], "Night Drive");
    EXPECT_EQ(meta["CMNT"], "Orquilo asset gen-7.");

    // Taking the events also empties the record. Exactly one is expected, and its payload is the
    // same JSON as the answer, so the page can treat both alike.
    const auto events = m.rig.page->takeEvents();
    ASSERT_EQ(oqtest::namesOf(events), juce::StringArray({"assetReady"}));
    EXPECT_EQ(oqtest::jsonOf(events[0].second), oqtest::jsonOf(answer));

    // Without a name the file is called "Orquilo". Without a root note the "acid root set" flag is
    // 0, which is what tells a missing note from the note 0 above.
    const auto plain = m.prepared(object({{"assetId", "gen-8"}, {"path", tone}}));
    EXPECT_EQ(plain["fileName"].toString(), "Orquilo.wav");
    EXPECT_EQ(metadataOf(juce::File(plain["path"].toString()))["acid root set"], "0");
    EXPECT_EQ(metadataOf(juce::File(plain["path"].toString()))["INAM"], "");
}

TEST(AssetNatives, NamesFromThePageStayInTheirFolders) {
    MediaRig m;
    // Served without an extension, so the asset's own decides the cached
    // name, and an extension that is not one falls back to MP3.
    const auto url = m.served("tone", m.wav("tone.wav", 0.2));
    const auto mp3Url = m.served("song", m.mp3("song", 0.5));
    const auto dragOut = m.dragOut();
    const auto downloads = m.cache("downloads");
    struct Case {
        const char* name;
        juce::var request;
        juce::String session; // the folder under the drag-out folder the file goes to
    };
    // Any extension other than "wav" gets the MP3 address, so the climbing extension is paired
    // with a source that fits the MP3 fallback. A void session leaves the property out altogether,
    // which is a different case from sending an empty string.
    const auto request = [&](const juce::String& id, const juce::var& session, const juce::String& sourceExt) {
        auto r = object({{"assetId", id}, {"url", sourceExt == "wav" ? url : mp3Url}, {"sourceExt", sourceExt}});
        if (!session.isVoid()) r.getDynamicObject()->setProperty("sessionName", session);
        return r;
    };
    // Separators are dropped from a session name, so "/tmp/x" becomes "tmpx". Where nothing usable
    // is left, as with "///", or where the rest is dots or a lone tilde, the default folder is
    // expected.
    const Case cases[] = {
        {"an asset id climbing out", request("../../../../.bashrc", {}, "wav"), "Session"},
        {"an asset id naming a root file", request("/etc/passwd", {}, "wav"), "Session"},
        {"an asset id of dots", request("..", {}, "wav"), "Session"},
        {"a source extension climbing out", request("a1", {}, "x/../../../../.bashrc"), "Session"},
        {"an empty session", request("a2", "", "wav"), "Session"},
        {"a session of one dot", request("a3", ".", "wav"), "Session"},
        {"a session of two dots", request("a4", "..", "wav"), "Session"},
        {"a session climbing out", request("a5", "../../..", "wav"), "Session"},
        {"a session naming a folder", request("a6", "/tmp/x", "wav"), "tmpx"},
        {"a session naming the home folder", request("a7", "~", "wav"), "Session"},
        {"a session of separators", request("a8", "///", "wav"), "Session"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Taken again for each case, so a stray file is reported under the request that made it.
        const auto before = m.allFiles();
        const auto answer = m.prepared(c.request);
        ASSERT_TRUE(static_cast<bool>(answer["ok"])) << oqtest::jsonOf(answer);
        const auto session = dragOut.getChildFile(c.session);
        EXPECT_EQ(juce::File(answer["path"].toString()).getParentDirectory(), session);
        for (const auto& path : m.allFiles()) {
            if (before.count(path) != 0) continue;
            const juce::File added(juce::String::fromUTF8(path.c_str()));
            // A preparation may add files in three places: the session folder, the download cache
            // and the index of prepared files. Anything new elsewhere under the listed folders
            // fails.
            const bool expected = added.getParentDirectory() == session || added.getParentDirectory() == downloads ||
                                  added == m.rig.home.root().getChildFile("prepared.json");
            EXPECT_TRUE(expected) << path;
        }
    }
    EXPECT_FALSE(m.rig.home.home().getChildFile(".bashrc").exists());
    // getChildFile returns an absolute path as it is, ignoring the parent, so a session used
    // unfiltered would have landed here under the default file name.
    EXPECT_FALSE(juce::File("/tmp/x").getChildFile("Orquilo.wav").exists());
}

TEST(AssetNatives, ANameTakenByAnotherAssetIsNumberedAndAnAssetRewritesItsOwn) {
    MediaRig m;
    const auto tone = picked(m.wav("tone.wav", 0.2));
    // The source and the name are the same in each call, so the asset id alone decides which file
    // is written.
    const auto prepare = [&](const char* id) {
        return m.prepared(object({{"assetId", id}, {"path", tone}, {"name", "Pad"}}))["fileName"].toString();
    };
    EXPECT_EQ(prepare("A"), "Pad.wav");
    EXPECT_EQ(prepare("B"), "Pad (2).wav");
    EXPECT_EQ(prepare("A"), "Pad.wav") << "its own file is written over";
    EXPECT_EQ(prepare("C"), "Pad (3).wav");
    EXPECT_EQ(prepare("B"), "Pad (2).wav") << "B writes over its own numbered file, not a new one";
    // Five preparations for three assets leave three files, because the repeats for A and B
    // replaced their own.
    EXPECT_EQ(m.dragOut().getChildFile("Session").getNumberOfChildFiles(juce::File::findFiles), 3);

    // A file the index knows nothing of is the user's: never written over.
    const auto session = m.dragOut().getChildFile("Session");
    // Written straight to disk and not through a preparation, so the index has no entry for it.
    ASSERT_TRUE(session.getChildFile("Lead.wav").replaceWithText("the user's own"));
    EXPECT_EQ(m.prepared(object({{"assetId", "D"}, {"path", tone}, {"name", "Lead"}}))["fileName"].toString(),
              "Lead (2).wav");
    EXPECT_EQ(session.getChildFile("Lead.wav").loadFileAsString(), "the user's own");
}

TEST(AssetNatives, TwoPreparationsOfOneAssetRunOneAfterTheOther) {
    MediaRig m;
    const auto source = m.wav("tone.wav", 0.5);
    juce::MemoryBlock bytes;
    ASSERT_TRUE(source.loadFileAsData(bytes));
    const std::string body(static_cast<const char*>(bytes.getData()), bytes.getSize());
    const auto url = m.served("slow.wav", source);
    // The first download's probe answers; its body then stalls half-way
    // until the test lets it go, so the first preparation holds the asset.
    const auto total = std::to_string(body.size());
    // The first reply answers the one-byte probe, and its Content-Range carries the full size. The
    // second is the body, which the service holds half-way.
    m.fake.script("/served/slow.wav", {oqtest::reply(206, body.substr(0, 1), {{"Content-Range", "bytes 0-0/" + total}}),
                                       oqtest::reply(200, body, {}, oqtest::ScriptedReply::Body::stallHalfway)});
    const auto request = object({{"assetId", "twice"}, {"url", url}, {"name", "Twice"}});
    m.rig.page->call("assets_prepare", {request});
    m.rig.page->call("assets_prepare", {request});
    // Both waits are needed before the stall is released: the first shows that one preparation is
    // in the middle of its download, the second that the other has queued behind it. Released
    // earlier, the two might never have overlapped.
    ASSERT_TRUE(m.rig.messages.runUntil([&] { return m.fake.stalledCount() == 1; }));
    ASSERT_TRUE(m.rig.messages.runUntil([&] { return oq::preparationTurns().waiting() == 1; }))
        << "the second preparation waits for the first";
    // The probe and the body both belong to the first preparation, so the one waiting has not
    // asked for anything yet.
    EXPECT_EQ(m.requestsFor("slow.wav"), 2u);
    m.fake.releaseStalls();

    // The answers can arrive in separate batches, and taking them empties the page's record, so
    // they are collected here until there are two.
    std::vector<juce::var> answers;
    ASSERT_TRUE(m.rig.messages.runUntil([&] {
        for (auto& a : m.rig.page->takeAnswers()) answers.push_back(a);
        return answers.size() == 2;
    }));
    for (const auto& a : answers) {
        ASSERT_TRUE(static_cast<bool>(a["ok"])) << oqtest::jsonOf(a);
        EXPECT_EQ(a["fileName"].toString(), "Twice.wav") << "both wrote the asset's own file, one after the other";
    }
    EXPECT_EQ(m.requestsFor("slow.wav"), 2u) << "the second found the download cached";
    EXPECT_EQ(m.dragOut().getChildFile("Session").getNumberOfChildFiles(juce::File::findFiles), 1);
    EXPECT_EQ(m.cache("downloads").getNumberOfChildFiles(juce::File::findFiles), 1);
}

TEST(AssetNatives, TwoAssetsOfOneNameAtOnceGetTwoFiles) {
    MediaRig m;
    // The first asset's source is a pipe: its copy waits, holding its file's
    // name, until the test closes the pipe's other end.
    const auto fifo = m.rig.home.root().getChildFile("fixtures").getChildFile("held.mid");
    fifo.getParentDirectory().createDirectory();
    // Reading a pipe blocks while a writer has it open and sends nothing, which holds the first
    // copy for as long as the test wants without any timing.
    ASSERT_EQ(::mkfifo(fifo.getFullPathName().toRawUTF8(), 0600), 0);
    const auto held = picked(fifo);
    const auto notes = picked(m.midi("notes.mid", 1.0));
    m.rig.page->call("assets_prepare",
                     {object({{"assetId", "first"}, {"path", held}, {"kind", "midi"}, {"name", "Same"}})});
    // A non-blocking open for writing fails until some process has the pipe open for reading. Its
    // success therefore proves that the first preparation has reached its copy.
    int writer = -1;
    ASSERT_TRUE(m.rig.messages.runUntil([&] {
        writer = ::open(fifo.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK);
        return writer >= 0;
    })) << "the first preparation reads its source";

    // This runs to its end while the first is still held, so preparations of different assets
    // don't wait for each other.
    const auto second =
        m.prepared(object({{"assetId", "second"}, {"path", notes}, {"kind", "midi"}, {"name", "Same"}}));
    EXPECT_EQ(second["fileName"].toString(), "Same (2).mid") << "the name being written is taken";
    ::close(writer);
    // Closing the writer gives the reader its end of file, so the empty copy completes. The first
    // asset keeps the plain name although it finished last, because the name was claimed before
    // the copy began.
    const auto first = m.nextAnswer();
    EXPECT_EQ(first["fileName"].toString(), "Same.mid");
    EXPECT_EQ(m.rig.prepared.assetFor(juce::File(first["path"].toString())), "first");
    EXPECT_EQ(m.rig.prepared.assetFor(juce::File(second["path"].toString())), "second");
}

TEST(AssetNatives, TheDownloadCacheIsKeyedByAssetAndExtension) {
    MediaRig m;
    const auto tone = m.wav("tone.wav", 0.2);
    const auto first = m.served("first.wav", tone);
    const auto second = m.served("second.wav", tone);
    const auto flacFile = tone.getSiblingFile("tone.flac");
    juce::FlacAudioFormat flacFormat;
    // 9600 samples at 48 kHz are 0.2 s, the same length as the WAV tone.
    ASSERT_TRUE(oqtest::writeAudio(flacFormat, flacFile, oqtest::sineBuffer(2, 9600, 48000.0), 48000.0));
    const auto flac = m.served("third.flac", flacFile);
    const auto downloads = m.cache("downloads");
    struct Case {
        const char* name;
        juce::String id;
        juce::String url;
        const char* served;
        bool fetched;
    };
    // The order matters, as each row relies on what the ones before it cached. The second finds
    // X.wav and never contacts its address, while the third needs X.flac and so has to fetch.
    const Case cases[] = {
        {"first preparation", "X", first, "first.wav", true},
        {"the same asset from another address", "X", second, "second.wav", false},
        {"the same asset as another type", "X", flac, "third.flac", true},
        {"another asset from the first address", "Y", first, "first.wav", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = m.requestsFor(c.served);
        const auto answer = m.prepared(object({{"assetId", c.id}, {"url", c.url}}));
        EXPECT_TRUE(static_cast<bool>(answer["ok"])) << oqtest::jsonOf(answer);
        // Tested as more than before, and not as one more, because a single download can take
        // several requests.
        EXPECT_EQ(m.requestsFor(c.served) > before, c.fetched);
    }
    juce::StringArray cached;
    for (const auto& f : downloads.findChildFiles(juce::File::findFiles, false)) cached.add(f.getFileName());
    // A folder listing comes in no fixed order, so the names are sorted before they are compared.
    cached.sort(false);
    EXPECT_EQ(cached, juce::StringArray({"X.flac", "X.wav", "Y.wav"}));
}

TEST(AssetNatives, DownloadsAreCappedAndFailuresLeaveNothing) {
    MediaRig m;
    const auto base = juce::String(m.fake.baseUrl());
    struct Case {
        const char* name;
        juce::String url;
        juce::String error;
    };
    // The first size is 1073741825 bytes, one more than 2 to the power of 30. The rows share one
    // asset id and extension, so the file that downloads whole but isn't audio comes last: left in
    // the cache, it could answer the other rows without a request.
    const Case cases[] = {
        {"one byte over 1 GiB", base + "/files/" + juce::String((juce::int64{1} << 30) + 1) + "?x=.wav",
         oq::net::kDownloadTooLarge},
        {"missing", base + "/served/missing.wav", "Download failed (404)"},
        {"not audio", base + "/files/1000?.wav", "This file can't be read."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = m.allFiles();
        const auto answer = m.prepared(object({{"assetId", "big"}, {"url", c.url}, {"sourceExt", "wav"}}));
        EXPECT_EQ(errorOf(answer), c.error);
        for (const auto& path : m.allFiles())
            if (before.count(path) == 0) {
                EXPECT_EQ(juce::File(juce::String::fromUTF8(path.c_str())).getParentDirectory(), m.cache("downloads"))
                    << "only a completed download may stay: " << path;
            }
        EXPECT_TRUE(m.rig.page->takeEvents().empty());
    }
}

TEST(AssetNatives, DragBeginKeepsPreparedFilesAndReportsTheEnd) {
    MediaRig m;
    const auto tone = picked(m.wav("tone.wav", 0.2));
    const auto prepared = m.prepared(object({{"assetId", "d1"}, {"path", tone}}))["path"].toString();
    const auto stray = m.dragOut().getChildFile("Session").getChildFile("stray.wav");
    ASSERT_TRUE(juce::File(prepared).copyFileTo(stray)) << "in the drag-out folder, but no asset of ours";
    const auto outside = m.wav("outside.wav", 0.2).getFullPathName();
    const auto missing = m.dragOut().getChildFile("Session").getChildFile("gone.wav").getFullPathName();
    // Drops the "assetReady" of the preparation above, so the checks below see nothing but drag
    // events.
    m.rig.page->takeEvents();

    const auto paths = [](juce::StringArray list) {
        juce::Array<juce::var> out;
        for (const auto& p : list) out.add(p);
        return object({{"paths", out}});
    };
    struct Case {
        const char* name;
        juce::var argument;
        juce::StringArray dragged; // empty: refused
    };
    // Unusable entries are left out without failing the call, so the first row drags one file of
    // its five. The call is refused when nothing usable remains, or when "paths" is a string
    // instead of a list.
    const Case cases[] = {
        {"a prepared file among others",
         paths({missing, outside, stray.getFullPathName(), prepared, "relative.wav"}),
         {prepared}},
        {"a file the user picked", paths({tone}), {tone}},
        {"none usable", paths({missing, outside}), {}},
        {"no list", object({{"paths", prepared}}), {}},
        {"no argument", juce::var(), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m.rig.drags.clear();
        const auto answer = m.call("drag_begin", {c.argument});
        if (c.dragged.isEmpty()) {
            EXPECT_EQ(oqtest::jsonOf(answer), oqtest::jsonOf(oq::errorVar("Nothing ready to drag yet.")));
            EXPECT_TRUE(m.rig.drags.empty());
            continue;
        }
        EXPECT_EQ(oqtest::jsonOf(answer), R"({"ok": true})");
        ASSERT_EQ(m.rig.drags.size(), 1u);
        EXPECT_EQ(m.rig.drags[0].files, c.dragged);
        EXPECT_TRUE(m.rig.page->takeEvents().empty()) << "nothing before the drag ends";
        // The test plays the part of the system here by calling the callback that was handed over
        // with the drag. The drain then runs the pending messages, so the event is there to be
        // taken.
        m.rig.drags[0].ended();
        m.rig.messages.drain();
        const auto events = m.rig.page->takeEvents();
        ASSERT_EQ(oqtest::namesOf(events), juce::StringArray({"dragResult"}));
        // The count is the number of files dragged, not of paths sent: 1 even for the row that
        // names five.
        EXPECT_EQ(oqtest::jsonOf(events[0].second), R"({"result": "ended", "count": 1})");
    }

    // A drag that the window fails to start answers ok as false with no error text, unlike a
    // request with nothing to drag.
    m.rig.dragStarts = false;
    EXPECT_EQ(oqtest::jsonOf(m.call("drag_begin", {paths({prepared})})), R"({"ok": false})");

    // A drag that ends after its window closed reports nowhere; without a
    // window there is nothing to drag from.
    m.rig.dragStarts = true;
    m.rig.drags.clear();
    m.call("drag_begin", {paths({prepared})});
    ASSERT_EQ(m.rig.drags.size(), 1u);
    m.rig.close();
    m.rig.drags[0].ended();
    m.rig.messages.drain();
    // A page attached to the same bridge after the window closed. Its call must leave the list of
    // drags at the one recorded before.
    oqtest::RecordingPage late(m.rig.bridge().addTo({}));
    late.call("drag_begin", {paths({prepared})});
    EXPECT_EQ(m.rig.drags.size(), 1u);
}

// The plug-in killed while it writes a drag-out file leaves nothing the user
// (or a DAW browsing the folder) sees, and the next start takes away what it
// left.
TEST(AssetNatives, AWriteCutByAKillLeavesNothingInTheDragOutFolder) {
    MediaRig m;
    // Long enough that its FLAC takes a while to write.
    const auto source = m.wav("long.wav", 120.0);
    // Made before the fork so that the parent can watch it from the start, with the first entry to
    // appear being the child's.
    const auto session = m.dragOut().getChildFile("Session");
    ASSERT_TRUE(session.createDirectory());
    const auto target = session.getChildFile("Long.flac");
    // Hidden files are listed too, as the flag to skip them isn't given. Without them neither the
    // start of the write nor its leftovers would show.
    const auto entries = [&] {
        return session.findChildFiles(juce::File::findFiles | juce::File::findDirectories, false, "*",
                                      juce::File::FollowSymlinks::no);
    };

    // A separate process is needed because SIGKILL can't be caught: no destructor or cleanup of
    // the writer runs. The child leaves through _exit, so it doesn't go on into the rest of the
    // test or run the parent's exit handlers.
    const pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        oq::audiofiles::writeDragOut(source, target, oq::audiofiles::Format::flac, 48000.0, {}, {});
        ::_exit(0);
    }
    // Killed as soon as its file is on disk, long before it could be done.
    bool exited = false;
    // A limit on the wait, so a write that never begins fails the checks below instead of hanging
    // the run.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (entries().isEmpty() && std::chrono::steady_clock::now() < giveUp) {
        int status = 0;
        // A match means the child has ended and has been reaped by this call, so the later
        // blocking wait must be skipped.
        if (::waitpid(writer, &status, WNOHANG) == writer) {
            exited = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ::kill(writer, SIGKILL);
    // Waits until the killed process is really gone, so the folder can no longer change while it
    // is inspected.
    if (!exited) ::waitpid(writer, nullptr, 0);
    ASSERT_FALSE(exited) << "the write ended before it could be cut";
    ASSERT_FALSE(entries().isEmpty()) << "the write had begun when it was cut";
    // The final name must not exist yet, which shows that the write goes to another name first. It
    // also catches a write that completed just before the kill.
    ASSERT_FALSE(target.exists());

    for (const auto& left : entries())
        EXPECT_TRUE(left.getFileName().startsWith(".")) << left.getFileName() << " is in the user's sight";

    // The next start of the assistant (a new bridge: a new plug-in
    // instance in the same folders) sweeps its own leftovers.
    const oq::Bridge next(*m.rig.processor, m.rig.bridgeServices);
    // The sweep need not be over when the constructor returns, so the folder is polled for up to
    // 20 seconds.
    const auto clean = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!entries().isEmpty() && std::chrono::steady_clock::now() < clean)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(entries().isEmpty()) << entries()[0].getFileName() << " left after the next start";
}

} // namespace
