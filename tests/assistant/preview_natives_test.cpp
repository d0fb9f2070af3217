// The preview natives through a recording page, against the loopback account
// service: which files and addresses play, the cache of downloads, an MP3
// that starts from its head and takes the whole file later, the length
// limits, the size cap, names that try to leave the cache, preview_set and
// preview_stop, and the extension guessed from an address.
#include "media_natives_rig.h"

#include "files/file_names.h"
#include "net/download.h"

namespace {

using oqtest::errorOf;
using oqtest::MediaRig;
using oqtest::object;

// The reference points into the processor that the rig owns, so it must not outlive the rig. Tests
// read the engine through it to check what really plays, not just what the page was told.
oq::PreviewEngine& engineOf(MediaRig& m) {
    return m.rig.processor->previewEngine();
}

TEST(PreviewNatives, WhichFilesAndAddressesPlay) {
    MediaRig m;
    // This file is placed in a session's own folder and is not passed to allowUserFile, so its
    // location alone has to make it playable.
    const auto owned = oq::paths::session("s1").getChildFile("files").getChildFile("owned.wav");
    owned.getParentDirectory().createDirectory();
    ASSERT_TRUE(m.wav("tone.wav", 1.0).copyFileTo(owned));
    const auto picked = m.wav("picked.wav", 0.5);
    oq::paths::allowUserFile(picked);
    // The file exists but is not registered as picked, so its refusal below comes from the missing
    // permission and not from a missing file.
    const auto outside = m.wav("outside.wav", 0.5);
    const auto gone = m.wav("gone.wav", 0.5);
    oq::paths::allowUserFile(gone);
    // Deleting after the permission was given shows that existence is checked when the preview is
    // asked for. A remembered permission is not enough.
    ASSERT_TRUE(gone.deleteFile());
    const auto remote = m.served("remote.wav", m.wav("remote.wav", 0.25));

    struct Case {
        const char* name;
        juce::var asset;
        juce::String error; // empty: plays
        double duration;
    };
    // A refused path answers "That file isn't available." and a refused or missing address answers
    // "Nothing to play.", so the text shows which check stopped the request. The duration in
    // refused rows is not read. The rows share one rig, so each needs its own id for the currentId
    // checks to mean anything.
    const Case cases[] = {
        {"a file of a session", object({{"id", "a"}, {"path", owned.getFullPathName()}}), {}, 1.0},
        {"a file the user picked", object({{"id", "b"}, {"path", picked.getFullPathName()}}), {}, 0.5},
        {"a file elsewhere", object({{"id", "c"}, {"path", outside.getFullPathName()}}), "That file isn't available.",
         0},
        {"a picked file deleted since", object({{"id", "d"}, {"path", gone.getFullPathName()}}),
         "That file isn't available.", 0},
        {"a folder of the assistant's", object({{"id", "e"}, {"path", owned.getParentDirectory().getFullPathName()}}),
         "That file isn't available.", 0},
        {"a relative path", object({{"id", "f"}, {"path", "fixtures/picked.wav"}}), "That file isn't available.", 0},
        {"http to another host", object({{"id", "g"}, {"url", "http://media.example/x.wav"}}), "Nothing to play.", 0},
        {"another scheme", object({{"id", "h"}, {"url", "file:///etc/passwd"}}), "Nothing to play.", 0},
        {"neither path nor address", object({{"id", "i"}}), "Nothing to play.", 0},
        {"a download (loopback http stands in for https)", object({{"id", "j"}, {"url", remote}}), {}, 0.25},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto answer = m.played(c.asset);
        if (c.error.isNotEmpty()) {
            EXPECT_EQ(oqtest::jsonOf(answer), oqtest::jsonOf(oq::errorVar(c.error)));
            // An earlier row may still be playing here: after "b" plays, the refusal of "c" must
            // not make "c" the current preview.
            EXPECT_NE(engineOf(m).currentId(), c.asset["id"].toString());
            continue;
        }
        EXPECT_EQ(oqtest::keysOf(answer), juce::StringArray({"ok", "duration"}));
        EXPECT_NEAR(static_cast<double>(answer["duration"]), c.duration, 1e-3);
        EXPECT_EQ(engineOf(m).currentId(), c.asset["id"].toString());
        EXPECT_TRUE(engineOf(m).playing.load());
    }
}

TEST(PreviewNatives, AnHttpsAddressIsFetched) {
    // No such host: the answer is the download's own failure, not the
    // refusal of an address that is not secure.
    MediaRig m;
    // The upper-case scheme has to be accepted like the lower-case one. The .invalid domain is
    // reserved and does not resolve, so the failure doesn't depend on a real server.
    const auto answer = m.played(object({{"id", "s"}, {"url", "HTTPS://media.invalid/take.wav"}}));
    EXPECT_EQ(errorOf(answer), oq::net::kDownloadNoConnection);
}

TEST(PreviewNatives, ADownloadIsCachedUnderItsIdAndPlaysFromTheCacheAfterwards) {
    MediaRig m;
    const auto url = m.served("loop.wav", m.wav("loop.wav", 0.5));
    const auto asset = object({{"id", "gen-1"}, {"url", url}, {"shape", "loop"}, {"bpm", 120}});
    EXPECT_TRUE(static_cast<bool>(m.played(asset)["ok"]));
    // The count after the first play is a baseline, not fixed at one, because a download may take
    // more than one request. What matters is that the second play adds none.
    const auto requests = m.requestsFor("loop.wav");
    EXPECT_GE(requests, 1u);
    // The cached name is the asset's id plus the extension taken from the address: "gen-1" and
    // loop.wav give gen-1.wav.
    const auto cached = m.cache("previews").getChildFile("gen-1.wav");
    EXPECT_TRUE(cached.existsAsFile());

    EXPECT_TRUE(static_cast<bool>(m.played(asset)["ok"]));
    EXPECT_EQ(m.requestsFor("loop.wav"), requests) << "played again from the cache";
    EXPECT_EQ(m.cache("previews").getNumberOfChildFiles(juce::File::findFiles), 1) << "no temporary file is left";
}

TEST(PreviewNatives, NamesFromThePageStayInThePreviewsFolder) {
    MediaRig m;
    const auto url = m.served("t.wav", m.wav("t.wav", 0.25));
    const auto previews = m.cache("previews");
    struct Case {
        const char* name;
        juce::String id;
        juce::String ext;
        // Left empty where the id yields no usable name; then only the folder of the new file is
        // checked, not what it is called.
        juce::String file; // expected in the previews folder
    };
    // In the first row the slashes are dropped and the dots stay: four ".." give eight dots, the
    // one before "bashrc" makes nine, and ".wav" is appended. In the third row the unusable
    // extension gives way to wav, which the address t.wav also carries.
    const Case cases[] = {
        {"an id climbing out", "../../../../.bashrc", "wav", ".........bashrc.wav"},
        {"an id of dots", "..", "wav", ""},
        {"an extension climbing out", "x", "x/../../../../.bashrc", "x.wav"},
        {"an id naming the home folder", "~", "wav", ""},
        {"no id", "", "wav", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The listing is taken again for each case, so the loop below looks only at files this one
        // request added, wherever in the rig's tree they landed.
        const auto before = m.allFiles();
        const auto answer = m.played(object({{"id", c.id}, {"url", url}, {"ext", c.ext}}));
        EXPECT_TRUE(static_cast<bool>(answer["ok"])) << oqtest::jsonOf(answer);
        for (const auto& path : m.allFiles()) {
            if (before.count(path) != 0) continue;
            const juce::File added(juce::String::fromUTF8(path.c_str()));
            EXPECT_EQ(added.getParentDirectory(), previews) << path;
            if (c.file.isNotEmpty()) {
                EXPECT_EQ(added.getFileName(), c.file);
            }
        }
        EXPECT_FALSE(m.rig.home.home().getChildFile(".bashrc").exists());
    }
    // Ids that leave no usable name get names of their own, not a shared one.
    EXPECT_EQ(previews.getNumberOfChildFiles(juce::File::findFiles), 5);
}

TEST(PreviewNatives, AnMp3StartsFromItsHeadAndTakesTheWholeFileWhenItArrives) {
    MediaRig m;
    const auto url = m.served("song.mp3", m.mp3("song", 30.0)); // about 1.2 MB
    const auto answer = m.played(object({{"id", "song-1"}, {"url", url}}), object({{"sync", false}}));
    ASSERT_TRUE(static_cast<bool>(answer["ok"])) << oqtest::jsonOf(answer);
    // At 320 kbit/s a second takes 40,000 bytes, so the head's 786,432 bytes hold about 19.7 s.
    // The bounds of 15 and 25 s leave room for the decoder while still excluding the full 30 s.
    const double headSeconds = answer["duration"];
    EXPECT_GT(headSeconds, 15.0) << "768 KiB at 320 kbit/s";
    EXPECT_LT(headSeconds, 25.0);
    // The first request has to be the ranged one. Range ends are inclusive, so 0-786431 is exactly
    // 768 KiB. A missing header reads as an empty string and fails the comparison.
    const auto first = m.fake.requestsTo("/served/song.mp3").front();
    EXPECT_EQ(first.header("Range").value_or(""), "bytes=0-786431");

    auto& engine = engineOf(m);
    ASSERT_NE(engine.currentVoice(), nullptr);
    EXPECT_TRUE(engine.currentVoice()->partial.load());

    const auto previews = m.cache("previews");
    const auto head = previews.getChildFile("song-1.head.mp3");
    // The limit of 29 s lies above the longest head accepted earlier and below the full 30 s, so
    // the wait can end only on the whole file's duration.
    ASSERT_TRUE(m.rig.messages.runUntil([&] { return engine.duration.load() > 29.0; })) << "the whole file handed over";
    EXPECT_NEAR(engine.duration.load(), 30.0, 0.2);
    // The test runs no audio block, so the new audio is still waiting here although the duration
    // has already changed. Running a block before this check could empty the pointer.
    EXPECT_NE(engine.currentVoice()->pendingAudio.load(), nullptr) << "taken by the audio thread at its next block";
    EXPECT_FALSE(head.exists()) << "the head file goes once the whole file is there";
    EXPECT_TRUE(previews.getChildFile("song-1.mp3").existsAsFile());
    EXPECT_EQ(previews.getNumberOfChildFiles(juce::File::findFiles), 1);
}

TEST(PreviewNatives, AShortMp3IsFetchedWholeAndLeavesNoHead) {
    MediaRig m;
    // Three seconds at 40,000 bytes each are far below the 786,432 bytes of the head range, so the
    // first answer already is the complete file and the voice must not be marked partial.
    const auto url = m.served("hit.mp3", m.mp3("hit", 3.0)); // about 120 KB: the range holds it all
    const auto answer = m.played(object({{"id", "hit"}, {"url", url}, {"kind", "audio"}}));
    ASSERT_TRUE(static_cast<bool>(answer["ok"])) << oqtest::jsonOf(answer);
    EXPECT_NEAR(static_cast<double>(answer["duration"]), 3.0, 0.1);
    EXPECT_FALSE(engineOf(m).currentVoice()->partial.load());
    const auto previews = m.cache("previews");
    EXPECT_FALSE(previews.getChildFile("hit.head.mp3").exists());
    EXPECT_TRUE(previews.getChildFile("hit.mp3").existsAsFile());
}

TEST(PreviewNatives, LongFiles) {
    // At 8 kHz a ten-minute decode stays small.
    MediaRig m;
    // In JUCE the host sets the rate and block size on the processor before prepareToPlay, which
    // does not store them itself. Without this line getSampleRate would not report 8000.
    m.rig.processor->setRateAndBufferSizeDetails(8000.0, 512);
    m.rig.processor->prepareToPlay(8000.0, 512);
    const auto longWav = m.wav("long.wav", 601.0, 8000.0, 1);
    oq::paths::allowUserFile(longWav);
    const auto wavAnswer = m.played(object({{"id", "w"}, {"path", longWav.getFullPathName()}}));
    // Audio one second over the limit is cut to 600 s and still plays, whereas the MIDI file of
    // the same length below is refused.
    EXPECT_NEAR(static_cast<double>(wavAnswer["duration"]), 600.0, 1e-6) << "its first ten minutes play";

    const auto longMidi = m.midi("long.mid", 601.0);
    const auto shortMidi = m.midi("short.mid", 2.0);
    oq::paths::allowUserFile(longMidi);
    oq::paths::allowUserFile(shortMidi);
    EXPECT_EQ(errorOf(m.played(object({{"id", "m"}, {"path", longMidi.getFullPathName()}, {"kind", "midi"}}))),
              "This file can't be played.");
    const auto tones = m.played(object({{"id", "n"}, {"path", shortMidi.getFullPathName()}, {"kind", "midi"}}));
    EXPECT_GT(static_cast<double>(tones["duration"]), 2.0) << "rendered to tones";
    auto* voice = engineOf(m).currentVoice();
    ASSERT_NE(voice, nullptr);
    EXPECT_EQ(voice->shape, oq::AssetShape::loop) << "MIDI defaults to a loop";
    EXPECT_DOUBLE_EQ(voice->bpm.value_or(0.0), 120.0) << "the host reports no tempo";

    // The name ends in .wav and the file is allowed, so neither the extension nor the permission
    // can cause the refusal; only decoding the contents can.
    const auto text = m.rig.home.root().getChildFile("fixtures").getChildFile("notes.wav");
    ASSERT_TRUE(text.replaceWithText("not audio"));
    oq::paths::allowUserFile(text);
    EXPECT_EQ(errorOf(m.played(object({{"id", "t"}, {"path", text.getFullPathName()}}))), "This file can't be played.");
}

TEST(PreviewNatives, DownloadsAreCapped) {
    MediaRig m;
    // 200 << 20 is 209,715,200 bytes, so this asks for one byte more than 200 MiB. The address
    // carries no extension, which leaves "ext" to choose between the plain wav download and the
    // mp3 one that starts from a head.
    const auto over = juce::String(m.fake.baseUrl() + "/files/" + std::to_string((200 << 20) + 1));
    for (const char* ext : {"wav", "mp3"}) {
        SCOPED_TRACE(ext);
        const auto answer = m.played(object({{"id", juce::String("big-") + ext}, {"url", over}, {"ext", ext}}));
        EXPECT_EQ(errorOf(answer), oq::net::kDownloadTooLarge);
        // A refused download must leave neither a partial nor a temporary file. Both passes share
        // the folder, so a leftover from wav would also fail the mp3 pass.
        EXPECT_EQ(m.cache("previews").getNumberOfChildFiles(juce::File::findFiles), 0);
    }
}

TEST(PreviewNatives, SetAndStop) {
    MediaRig m;
    auto& engine = engineOf(m);
    struct Case {
        juce::var options;
        int semitones;
        bool sync;
    };
    // The rows run in order on one engine and build on each other: 3.9 is truncated to 3, and the
    // next three rows expect that 3 to survive because they don't name semitones. Values outside
    // -12 to 12 are clamped, even 1e12, which doesn't fit a 32-bit int. Reordering the rows
    // changes the expected results.
    const Case cases[] = {
        {object({{"semitones", 30}}), 12, true},   {object({{"semitones", -30}}), -12, true},
        {object({{"semitones", 1e12}}), 12, true}, {object({{"semitones", 3.9}}), 3, true},
        {object({{"sync", false}}), 3, false},     {object({}), 3, false},
        {juce::var("not an object"), 3, false},    {object({{"sync", true}, {"semitones", 0}}), 0, true},
    };
    // Only semitones is reset. The first rows expect sync to be true without setting it, so they
    // rely on the engine's starting value.
    engine.semitones.store(0);
    for (const auto& c : cases) {
        SCOPED_TRACE(oqtest::jsonOf(c.options));
        EXPECT_EQ(oqtest::jsonOf(m.call("preview_set", {c.options})), R"({"ok": true})");
        EXPECT_EQ(engine.semitones.load(), c.semitones);
        EXPECT_EQ(engine.sync.load(), c.sync);
    }

    EXPECT_EQ(oqtest::jsonOf(m.call("preview_stop")), R"({"ok": true})") << "nothing playing";
    const auto tone = m.wav("tone.wav", 0.5);
    oq::paths::allowUserFile(tone);
    ASSERT_TRUE(static_cast<bool>(m.played(object({{"id", "p"}, {"path", tone.getFullPathName()}}))["ok"]));
    EXPECT_TRUE(engine.playing.load());
    EXPECT_EQ(oqtest::jsonOf(m.call("preview_stop")), R"({"ok": true})");
    EXPECT_FALSE(engine.playing.load());
    EXPECT_EQ(engine.currentId(), "");
    EXPECT_EQ(engine.currentVoice(), nullptr);
}

TEST(PreviewNatives, AnAnswerAfterTheWindowClosedIsDroppedButThePreviewPlays) {
    MediaRig m;
    const auto tone = m.wav("tone.wav", 0.5);
    oq::paths::allowUserFile(tone);
    // The page is called directly because m.played returns the answer, and this test has to close
    // the window before one arrives.
    m.rig.page->call("preview_play", {object({{"id", "late"}, {"path", tone.getFullPathName()}})});
    auto answers = m.rig.page->answers;
    m.rig.close();
    // Waiting for the engine to take the id proves that the request ran to its end. Without it, an
    // empty list of answers could simply mean that the check came too early.
    ASSERT_TRUE(m.rig.messages.runUntil([&] { return engineOf(m).currentId() == "late"; }));
    const std::lock_guard<std::mutex> lock(answers->mutex);
    EXPECT_TRUE(answers->values.empty());
}

TEST(PreviewNatives, ExtensionsGuessedFromAnAddress) {
    struct Case {
        const char* url;
        const char* kind;
        const char* fallback;
        const char* ext;
    };
    // An extension in the last part of the path counts, in any case; the query, the folders and
    // the host name do not, so track.WAV?sig=x.mp3 gives wav and a.b/abc gives nothing. An unknown
    // one such as "backup" is passed over for the fallback, and an unusable fallback such as
    // "audio/mpeg" for the kind's default. For kind "text" the fallback must be exactly "md": "MD"
    // gives txt, although "FLAC" is accepted for audio.
    const Case cases[] = {
        {"https://cdn.example/a/track.WAV?sig=x.mp3", "audio", "", "wav"},
        {"https://cdn.example/a/abc", "audio", "", "mp3"},
        {"https://cdn.example/a.b/abc", "audio", "", "mp3"},
        {"https://cdn.example/take.backup", "audio", "", "mp3"},
        {"https://cdn.example/take.backup", "audio", "FLAC", "flac"},
        {"https://cdn.example/x#frag.mid", "midi", "", "mid"},
        {"https://cdn.example", "video", "", "mp4"},
        {"https://cdn.example/img", "image", "", "png"},
        {"https://cdn.example/notes", "text", "md", "md"},
        {"https://cdn.example/notes", "text", "MD", "txt"},
        {"https://cdn.example/notes", "text", "text", "txt"},
        {"https://cdn.example/notes", "text", "", "txt"},
        {"https://cdn.example/notes", "Text", "md", "md"},
        {"https://cdn.example/file", "audio", "x/../../../../.bashrc", "mp3"},
        {"https://cdn.example/file", "audio", "audio/mpeg", "mp3"},
        {"https://cdn.example/file.x/../../y", "audio", "ogg", "ogg"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(oq::guessExtension(c.url, c.kind, c.fallback), c.ext) << c.url << " " << c.kind << " " << c.fallback;
}

} // namespace
