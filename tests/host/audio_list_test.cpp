// Audio downloads and audition of the library's audio rows against the
// loopback account service, with a real audio index and audition in a
// scratch library: the errors shown for each answer, the address request,
// file names, twins, clicks during a download, the completion, closing the
// window mid-download, the page's rows and the preparation of dragged files.
#include "host/editor/audio_list.h"

#include "host/library/audio_file_name.h"
#include "host/library/audio_rows.h"

#include "account_fixture.h"
#include "audio_items.h"
#include "support/audio_fixtures.h"
#include "temp_folder.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using oqhost::AudioItem;
using oqhost::AudioList;
using oqhost::kMintUrlPath;
using oqhosttest::audioItem;
using oqtest::reply;
using oqtest::ScriptedReply;

// The same frame count gives the same bytes, so a test can call this again to learn the size a
// saved file should have. The tests of interrupted transfers pass 48000 frames, for a body ten
// times as long as the default.
std::string wavBytes(int frames = 4800) {
    const auto bytes = oqtest::wavFile({1, 48000, 16, false}, std::vector<double>(static_cast<size_t>(frames), 900.0));
    return {bytes.begin(), bytes.end()};
}

// One call of the showMessage callback. The tests count these as well as read them, since a
// download should end in a single message.
struct Shown {
    juce::String text;
    bool error = false;
};

// A scratch library with its index, a real audition, the signed-in (or
// signed-out) loopback account and an audio list whose callbacks are counted.
class Downloads : public ::testing::Test {
  protected:
    explicit Downloads(bool signedIn = true) : account(signedIn) {}

    // Every test starts with a list on the account's own session. A test that needs another
    // session or its own address request calls make() again.
    void SetUp() override { make(*account.auth); }

    // Replaces the list. The old one is destroyed first, so two lists never work on the same index
    // and audition at once. Only the address of `auth` is stored, so a caller's own manager has to
    // live until the download is over.
    void make(oq::net::AuthManager& auth, oqhost::AudioDownloadContext::Mint mint = {}) {
        list.reset();
        oqhost::AudioDownloadContext context;
        context.auth = &auth;
        context.index = &index;
        context.audioFolder = audioFolder;
        context.mint = std::move(mint);
        // The pause hook returns at once, so the case with six broken transfers in a row doesn't
        // spend time waiting.
        context.download.pause = [](int) {};
        AudioList::Callbacks callbacks;
        // The callbacks capture the fixture and write to its members without a lock. The list gets
        // the manual thread's poster for its results, and those run only while the test pumps that
        // thread with runUntil() or drain().
        callbacks.showMessage = [this](const juce::String& text, bool error) { shown.push_back({text, error}); };
        callbacks.libraryChanged = [this] { ++changed; };
        callbacks.refreshList = [this] { ++refreshed; };
        callbacks.repaintList = [this] { ++repainted; };
        list = std::make_unique<AudioList>(audition, index, std::move(context), messages().poster(), callbacks);
    }

    oqtest::ManualMessageThread& messages() { return account.fx.messages; }

    // An item of the index, and the same item's blob in the account.
    AudioItem add(const char* id, const juce::String& title, const std::string& hash, const char* mime,
                  const std::string& bytes = wavBytes()) {
        // Every added item is dated a day later than the one before, so the newest is listed
        // first. This works for up to nine items in a test: the tenth would get "2026-01-010",
        // which sorts before "2026-01-02".
        const AudioItem item =
            audioItem(id, title).kind("Sound").blob(hash).mime(mime).created("2026-01-0" + juce::String(++added));
        EXPECT_TRUE(index.applyRefresh({item}, nullptr));
        // The item and the blob share the hash and nothing else; it's what links a row of the
        // index to the bytes the service sends.
        account.library().setBlob(hash, bytes);
        return item;
    }

    // Searches again on each call, because every add() puts a new row on top and moves the others
    // down. A row number from before an add() would click the wrong item.
    int row(const juce::String& id) {
        list->search("");
        for (size_t i = 0; i < list->items().size(); ++i)
            if (list->items()[i].id == id) return static_cast<int>(i);
        ADD_FAILURE() << "no row " << id;
        return -1;
    }

    // Clicks the row of `id` and waits for its download to finish.
    void download(const juce::String& id) {
        list->click(row(id));
        // The click marks the row as downloading before it returns, while the result arrives later
        // as a message, so the wait below can't end too early. A failed ASSERT here leaves only
        // this helper, and the calling test goes on.
        ASSERT_EQ(list->downloadingId(), id);
        ASSERT_TRUE(messages().runUntil([&] { return list->downloadingId().isEmpty(); }));
    }

    // Folders are listed as well as files, so a leftover of either sort is noticed. The names are
    // sorted because the order of a directory listing isn't fixed. A folder that doesn't exist yet
    // gives an empty list, like an empty one.
    juce::StringArray filesIn(const juce::File& folder) const {
        juce::StringArray names;
        for (const auto& f :
             folder.findChildFiles(juce::File::findFilesAndDirectories, false, "*", juce::File::FollowSymlinks::no))
            names.add(f.getFileName());
        names.sort(false);
        return names;
    }

    // The order of these members matters. They're destroyed from the last to the first: the list
    // goes first and ends its worker, then the audition and the index close, and only then is the
    // scratch folder removed. `audioFolder` and `index` are also built from `temp`, so they have
    // to follow it.
    oqtest::Account account;
    oqhosttest::TempFolder temp;
    juce::File audioFolder = temp / "Audio";
    oqhost::AudioIndex index{temp / "library.db"};
    oqhost::Audition audition;
    std::vector<Shown> shown;
    int changed = 0, refreshed = 0, repainted = 0, added = 0;
    std::unique_ptr<AudioList> list;
};

class SignedOutDownloads : public Downloads {
  protected:
    SignedOutDownloads() : Downloads(false) {}
};

TEST(AudioDownload, AnswersOfTheAddressRequest) {
    // The error text and the code are joined without a space before the search for "captcha", so
    // "capt" and "cha" in separate fields still match, in either case. A 429 without that word is
    // an ordinary failure. A failing status wins even when there's an address, and a 2xx answer is
    // accepted only with one, as 299 with "/relative" shows.
    const struct {
        int status;
        const char* body;
        const char* url;
        juce::String expected;
    } cases[] = {
        {429, R"({"error":"Too many requests","code":"CAPTCHA_REQUIRED"})", "", oqhost::kDownloadTooMany},
        {429, R"({"error":"solve the capt","code":"cha"})", "", oqhost::kDownloadTooMany}, // error then code
        {429, R"({"error":"Too many requests"})", "", "Couldn't download (429)."},
        {429, R"({"error":"Too many","code":"captcha"})", "https://x.test/a", oqhost::kDownloadTooMany},
        {401, "", "", oqhost::kDownloadSignIn},
        {0, "", "", oqhost::kDownloadOffline},
        {500, R"({"url":"https://x.test/a"})", "https://x.test/a", "Couldn't download (500)."},
        {404, "", "", "Couldn't download (404)."},
        {200, "{}", "", "Couldn't download (200)."},
        {204, "", "", "Couldn't download (204)."},
        {200, "", "https://x.test/a", ""},
        {299, "", "/relative", ""},
    };
    for (const auto& c : cases) {
        oq::net::Response response;
        response.status = c.status;
        response.body = c.body;
        EXPECT_EQ(oqhost::mintUrlError(response, c.url), c.expected) << c.status << " " << c.body;
    }
}

TEST_F(Downloads, ServiceAnswersBecomeTheirSentences) {
    // What a download is asked for and refused with, one case per row.
    const auto cut = reply(200, wavBytes(48000), {}, ScriptedReply::Body::cutHalfway);
    // An empty `mint` or `blob` list leaves that request to the fake service's usual answer, so
    // each row breaks a single step. The first row needs two 401 replies, because after one the
    // request is repeated with a refreshed token.
    const struct {
        const char* name;
        std::vector<ScriptedReply> mint;
        std::vector<ScriptedReply> blob;
        juce::String expected;
    } cases[] = {
        {"401 twice (after a forced refresh)", {reply(401), reply(401)}, {}, oqhost::kDownloadSignIn},
        {"500", {reply(500, R"({"url":"/api/library/blobs/h-500"})")}, {}, "Couldn't download (500)."},
        {"2xx without url", {reply(200, R"({"address":"/x"})")}, {}, "Couldn't download (200)."},
        {"2xx that is not JSON", {reply(201, "<html>")}, {}, "Couldn't download (201)."},
        {"a cut body", {}, std::vector<ScriptedReply>(6, cut), oq::net::kDownloadInterrupted},
        {"a redirect to a file address",
         {},
         {reply(302, "", {{"Location", "file:///etc/passwd"}})},
         oq::net::kDownloadRefused},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new hash for each row gives it a blob path of its own, so replies scripted for one row
        // can't be used up by another.
        const auto hash = "h-" + std::to_string(++n);
        add(("item-" + std::to_string(n)).c_str(), "Take", hash, "audio/wav", wavBytes(48000));
        account.fake.script(kMintUrlPath, c.mint);
        account.fake.script(oqtest::FakeLibrary::blobPath(hash), c.blob);
        shown.clear();
        download("item-" + juce::String(n));
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].text, c.expected);
        EXPECT_TRUE(shown[0].error);
        // Checked for each row: the cut transfer has received part of its data by then, and
        // neither that part nor an empty file may stay in the folder.
        EXPECT_EQ(filesIn(audioFolder), juce::StringArray()) << "nothing is left behind";
        EXPECT_EQ(audition.currentFile(), "");
    }
}

TEST_F(Downloads, NoConnection) {
    // Signed in, with the service's address on a port nobody listens on.
    const auto offline = account.offline();
    make(*offline);
    // The item and its blob are as complete as in a successful download; only the connection is
    // missing.
    add("a", "Take", "h", "audio/wav");
    download("a");
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, oqhost::kDownloadOffline);
    EXPECT_TRUE(shown[0].error);
}

TEST_F(SignedOutDownloads, SignedOutAsksToSignIn) {
    add("a", "Take", "h", "audio/wav");
    // The click still starts a download that ends through a message, as when signed in, so the row
    // doesn't stay marked as downloading.
    download("a");
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, oqhost::kDownloadSignIn);
    EXPECT_TRUE(account.fake.requestsTo(kMintUrlPath).empty()) << "no token, nothing sent";
}

TEST_F(Downloads, TheRequestAndTheSavedFile) {
    // Both slashes are dropped and the dots stay, which gives "....~Night drive". The tilde is no
    // longer at the start, so it's kept.
    add("a", "../../~Night drive", "0123456789abcdef", "audio/x-wav");
    download("a");

    const auto asked = account.fake.requestsTo(kMintUrlPath);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].method, "POST");
    // The request carries the full hash, while the file name has just its first eight characters.
    // The body is compared as text, so the order of the keys and the spaces count too.
    EXPECT_EQ(asked[0].body,
              R"({"blobHash": "0123456789abcdef", "downloadFilename": "....~Night drive - 01234567.wav"})");

    const auto file = audioFolder.getChildFile("....~Night drive - 01234567.wav");
    ASSERT_TRUE(file.existsAsFile());
    EXPECT_EQ(file.getSize(), static_cast<juce::int64>(wavBytes().size()));
    EXPECT_EQ(filesIn(audioFolder), juce::StringArray(file.getFileName()));
    EXPECT_EQ(index.search("", 10).at(0).localFile, file) << "recorded in the index";

    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, "Saved to Audio/" + file.getFileName());
    EXPECT_FALSE(shown[0].error);
    EXPECT_EQ(audition.currentFile(), file.getFullPathName()) << "plays at once";
    EXPECT_EQ(refreshed, 1);
    EXPECT_EQ(changed, 2) << "once when it starts, once when it ends";
    EXPECT_GE(repainted, 2);
}

TEST_F(Downloads, TheRequestsTimeOutAndCancelFlag) {
    // Filled by the worker without a lock. The test reads both only after list.reset() has joined
    // the worker; until then it looks at nothing but the atomic `entered`.
    std::vector<oq::net::ApiCall> calls;
    std::vector<std::atomic<bool>*> flags;
    std::atomic<bool> entered{false};
    // This function takes the place of the real request, so it sees the call exactly as the list
    // made it, with the time-out and the flag that never reach the service.
    make(*account.auth, [&](const oq::net::ApiCall& call, std::atomic<bool>* cancel) {
        calls.push_back(call);
        flags.push_back(cancel);
        entered = true;
        // Held until the window closes (a hang guard of 20 s).
        for (int i = 0; i < 2000 && !(cancel != nullptr && cancel->load()); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return oq::net::Response{};
    });
    add("a", "Take", "abc", "audio/flac");
    // Clicks directly, without download(), which would wait for a completion that doesn't come in
    // this test.
    list->click(row("a"));
    ASSERT_TRUE(messages().runUntil([&] { return entered.load(); }));
    list.reset(); // the window closes: the flag given to the request is set
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].method, "POST");
    EXPECT_EQ(calls[0].path, "/api/library/mint-url");
    EXPECT_EQ(calls[0].timeoutMs, 60000);
    const auto keys = calls[0].body.getDynamicObject()->getProperties();
    ASSERT_EQ(keys.size(), 2);
    EXPECT_EQ(keys.getName(0).toString(), "blobHash");
    EXPECT_EQ(keys.getName(1).toString(), "downloadFilename");
    // The hash has fewer than eight characters, so it's used whole.
    EXPECT_EQ(calls[0].body["downloadFilename"].toString(), "Take - abc.flac");
    ASSERT_NE(flags[0], nullptr);
    EXPECT_EQ(messages().drain(), 0) << "a cancelled worker posts nothing";
    EXPECT_TRUE(shown.empty());
}

TEST_F(Downloads, ClosingDuringTheDownloadLeavesNothing) {
    add("a", "Take", "h", "audio/wav", wavBytes(48000));
    // The download's probe is answered whole (no ranges); the download
    // itself stops half-way.
    account.fake.script(
        oqtest::FakeLibrary::blobPath("h"),
        {reply(200, wavBytes(48000)), reply(200, wavBytes(48000), {}, ScriptedReply::Body::stallHalfway)});
    list->click(row("a"));
    // The stall puts the worker in the middle of the body, with part of the data received, before
    // the window closes.
    ASSERT_TRUE(messages().runUntil([&] { return account.fake.stalledCount() == 1; }));
    // The start of the download has already been announced, so the count is compared with this
    // value and not with zero.
    const int before = changed;
    // The list is destroyed while the service still holds back the second half. Its destructor has
    // to end the transfer by itself; if the stalls were released first, the download could finish
    // and the test would prove nothing.
    list.reset();
    account.fake.releaseStalls();
    EXPECT_EQ(messages().drain(), 0);
    EXPECT_EQ(changed, before);
    EXPECT_TRUE(shown.empty());
    EXPECT_EQ(filesIn(audioFolder), juce::StringArray()) << "no file, no partial file";
    // The index must not record a path for a file that was never completed.
    EXPECT_EQ(index.search("", 10).at(0).localFile, juce::File());
}

TEST_F(Downloads, ASecondClickDuringADownloadIsIgnored) {
    add("a", "First", "ha", "audio/wav");
    add("b", "Second", "hb", "audio/wav");
    account.fake.script(oqtest::FakeLibrary::blobPath("ha"),
                        {reply(200, wavBytes()), reply(200, wavBytes(), {}, ScriptedReply::Body::stallHalfway)});
    list->click(row("a"));
    // The first download is held half-way, so the second click is sure to fall inside it.
    ASSERT_TRUE(messages().runUntil([&] { return account.fake.stalledCount() == 1; }));
    // The click isn't queued either: after the first download ends, still only one address has
    // been asked for.
    list->click(row("b"));
    EXPECT_EQ(list->downloadingId(), "a");
    account.fake.releaseStalls();
    ASSERT_TRUE(messages().runUntil([&] { return list->downloadingId().isEmpty(); }));
    EXPECT_EQ(account.fake.requestsTo(kMintUrlPath).size(), 1u);

    download("b"); // once the first has finished, the second starts
    const auto asked = account.fake.requestsTo(kMintUrlPath);
    ASSERT_EQ(asked.size(), 2u);
    // The address of the second request must be for the second item and not a repeat of the first.
    EXPECT_NE(asked[1].body.find("\"hb\""), std::string::npos);
    EXPECT_EQ(filesIn(audioFolder), juce::StringArray({"First - ha.wav", "Second - hb.wav"}));
}

TEST_F(Downloads, ATwinOnDiskMakesNoRequest) {
    const auto first = add("a", "Take", "same", "audio/wav");
    download("a");
    // Clears the requests of the first download, so the checks below can expect an empty log.
    account.fake.clearLog();
    add("b", "Another name", "same", "audio/wav");
    shown.clear();
    // The row still goes through the downloading state and ends with the usual message, although
    // the file is found by its hash and nothing is fetched.
    download("b");
    EXPECT_TRUE(account.fake.requestsTo(kMintUrlPath).empty());
    EXPECT_TRUE(account.fake.requests().empty());
    // The existing file keeps the name made from the first title. No copy is made under "Another
    // name", and both rows point to this one file.
    const auto file = audioFolder.getChildFile("Take - same.wav");
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, "Saved to Audio/Take - same.wav");
    list->search("");
    for (const auto& item : list->items()) EXPECT_EQ(item.localFile, file) << item.id;
    EXPECT_EQ(filesIn(audioFolder), juce::StringArray(file.getFileName()));
}

TEST_F(Downloads, MidiIsSavedButNotPlayed) {
    // Audio bytes behind the MIDI type: saved as ".mid" and not played.
    auto midi = add("m", "Groove", "mm", "audio/midi");
    // add() stores every item as "Sound". Writing it again under the same id changes the kind and
    // leaves a single row.
    midi.kind = "MIDI";
    ASSERT_TRUE(index.applyRefresh({midi}, nullptr));
    download("m");
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, "Saved to Audio/Groove - mm.mid");
    EXPECT_FALSE(shown[0].error);
    EXPECT_EQ(audition.currentFile(), "");

    // Clicked once saved, it only says how to use it.
    shown.clear();
    // The row now has a local file, so the click starts no download. An audio row would play here;
    // a MIDI row shows the hint instead.
    list->click(row("m"));
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, oqhost::kMidiDragHint);
    EXPECT_FALSE(shown[0].error);
    EXPECT_EQ(audition.currentFile(), "");
}

TEST_F(Downloads, ClickingThePlayingRowStopsIt) {
    add("a", "Take", "h", "audio/wav");
    download("a");
    // Read after row() has searched again, since only a fresh search brings the path that the
    // download recorded.
    const auto file = list->items().at(static_cast<size_t>(row("a"))).localFile;
    ASSERT_EQ(audition.currentFile(), file.getFullPathName());
    shown.clear();
    // The file is playing since its download ended, so this click stops it, and the next one
    // starts it again without a request.
    list->click(row("a"));
    EXPECT_EQ(audition.currentFile(), "");
    list->click(row("a"));
    EXPECT_EQ(audition.currentFile(), file.getFullPathName()) << "plays again";
    list->stop();
    EXPECT_EQ(audition.currentFile(), "");
    EXPECT_TRUE(shown.empty());
    EXPECT_TRUE(account.fake.requestsTo(kMintUrlPath).size() == 1u) << "saved rows never download again";

    // A saved file no reader takes.
    const auto broken = audioFolder.getChildFile("broken.wav");
    // The extension is right but the content isn't audio, so the failure comes from opening the
    // file and not from its name.
    broken.replaceWithText("not audio");
    add("z", "Broken", "hz", "audio/wav");
    index.setLocal("z", broken);
    // The list works on the rows of its last search, so it has to search again before clickId can
    // find the new item with its path.
    list->search("");
    list->clickId("z");
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, "Couldn't play broken.wav");
    EXPECT_TRUE(shown[0].error);
}

TEST_F(Downloads, PageRowsAndDraggedFiles) {
    const AudioItem wav = audioItem("w", "Loop")
                              .kind("Loop")
                              .blob("hw")
                              .mime("audio/wav")
                              .prompt(juce::String::repeatedString("ab\r\ncd", 40)) // 240 characters
                              .created("2026-02-02");
    // Copies `wav` with its hash and its MIME type, and changes only the title, prompt and date.
    // The two rows differ in `dawFile` below because of their local files, not because of their
    // types.
    const AudioItem mp3 = audioItem("m", wav).title("Song").prompt("short").created("2026-02-01");
    // Has the hash of the two saved items but no path of its own. The page still shows it as not
    // local: a search doesn't look for twins, a download does.
    const AudioItem online = audioItem("o", wav).created("2026-01-01");
    ASSERT_TRUE(index.applyRefresh({wav, mp3, online}, nullptr));
    const auto wavFile = audioFolder.getChildFile("Loop - hw.wav");
    const auto mp3File = audioFolder.getChildFile("Song - hw.mp3");
    ASSERT_TRUE(audioFolder.createDirectory());
    const auto wavData = wavBytes();
    wavFile.replaceWithData(wavData.data(), wavData.size());
    // Real MP3 data is needed, because preparing the drag has to decode it.
    const auto encoded =
        oqtest::encodeWithSndfile(SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 1, 48000, std::vector<float>(9600, 0.25f));
    ASSERT_FALSE(encoded.empty());
    mp3File.replaceWithData(encoded.data(), encoded.size());
    index.setLocal("w", wavFile);
    index.setLocal("m", mp3File);
    // Marks the first row as playing, so the rows below cover one that plays and two that don't.
    ASSERT_TRUE(audition.play(wavFile));

    const auto rows = list->search("");
    ASSERT_EQ(rows.size(), 3);
    auto* first = rows[0].getDynamicObject();
    juce::StringArray keys;
    for (const auto& p : first->getProperties()) keys.add(p.name.toString());
    // Compares the names and their order, so a renamed, missing or extra property for the page
    // fails here.
    EXPECT_EQ(keys,
              juce::StringArray({"id", "title", "detail", "prompt", "local", "playing", "downloading", "dawFile"}));
    EXPECT_EQ(rows[0]["id"].toString(), "w");
    EXPECT_EQ(rows[0]["detail"].toString(), list->items()[0].detail());
    // The line break has two characters and each becomes a space, so the length stays 240 before
    // the cut at 160 characters.
    EXPECT_EQ(rows[0]["prompt"].toString(), juce::String::repeatedString("ab  cd", 40).substring(0, 160));
    EXPECT_EQ(rows[1]["prompt"].toString(), "short");
    const struct {
        bool local, playing;
        juce::String dawFile;
    } expected[] = {{true, true, wavFile.getFullPathName()}, {true, false, ""}, {false, false, ""}};
    // Only the WAV can be given to the DAW as it is. The MP3 is local but has no `dawFile` until
    // its WAV has been made.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(static_cast<bool>(rows[i]["local"]), expected[i].local) << i;
        EXPECT_EQ(static_cast<bool>(rows[i]["playing"]), expected[i].playing) << i;
        EXPECT_FALSE(static_cast<bool>(rows[i]["downloading"])) << i;
        EXPECT_EQ(rows[i]["dawFile"].toString(), expected[i].dawFile) << i;
    }

    // Dragging the MP3 from the page prepares the WAV beside it, then the
    // page is told to search again and finds it ready.
    EXPECT_FALSE(list->prepareDrag("o")) << "not local: nothing to prepare";
    EXPECT_TRUE(list->prepareDrag("m"));
    // Nothing was downloaded in this test, so the counter is still 0, and the first libraryChanged
    // call is the one for the finished WAV.
    ASSERT_TRUE(messages().runUntil([&] { return changed == 1; }));
    const auto again = list->search("");
    EXPECT_EQ(again[1]["dawFile"].toString(), mp3File.withFileExtension(".wav").getFullPathName());
    // A plain WAV header takes 44 bytes, so a larger file holds samples too.
    EXPECT_GT(mp3File.withFileExtension(".wav").getSize(), 44);

    // Ready files need no work and no announcement.
    EXPECT_TRUE(list->prepareDrag("m"));
    EXPECT_TRUE(list->prepareDrag("w"));
    list.reset(); // joins the worker
    // Had either call started new work, its announcement would be waiting here after the join.
    EXPECT_EQ(messages().drain(), 0);
    EXPECT_EQ(changed, 1);
}

} // namespace
