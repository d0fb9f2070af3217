// The files_* natives through a recording page on the real processor and
// bridge.
//
// files_pick, files_import, drops and files_renderMidiTone: the items of
// every variant with their keys in order, session copies under free names,
// what the allow-list lets in (and what a page cannot add to it), a drop in
// order, the chooser, tone renders and their three refusals, and full disks
// that leave nothing behind.
//
// files_upload and files_buildDataset, uploads against the loopback
// service: the form as the service received it, the tags, the size limit at
// exactly 100 MiB, flat memory while a large file goes out, one refresh
// after a 401, the log line, and the dataset answer.
//
// files_reveal and files_chooseDragOut are tested with the launcher's other
// users in settings_natives_test.cpp.
#include "account_rig.h"
#include "api_log_home.h"
#include "bridge_rig.h"
#include "natives/api_result.h"
#include "natives/imported_items.h"
#include "scripted_chooser.h"

#include "files/paths.h"
#include "files/prepared_files.h"
#include "support/encoded_audio.h"
#include "support/file_size_limit.h"
#include "support/peak_memory.h"

#include <fcntl.h>
#include <unistd.h>

#include <regex>

namespace {

using oqtest::BridgeRig;
using oqtest::keysOf;
using oqtest::RecordingPage;

// A bridge of the test's own on the rig's processor, with a scripted
// chooser, attached to a recording page.
class FileNatives : public ::testing::Test {
  protected:
    // Members are built in the order they are declared below, so rig and chooser exist when
    // withChooser runs, and the bridge exists when addTo is called on it for the page. The page is
    // attached last, once both are complete.
    FileNatives() : bridge(*rig.processor, withChooser(rig.bridgeServices)), page(bridge.addTo({})) {
        bridge.attach(page, {});
    }
    // Detaching comes first, then the queue is emptied while the page, the bridge and the chooser
    // are still alive, since members are destroyed only after this body. A message left queued
    // could otherwise reach an object that is gone.
    ~FileNatives() override {
        bridge.detach();
        rig.messages.drain();
    }

    oq::BridgeServices withChooser(oq::BridgeServices services) {
        services.openChooser = chooser.factory();
        return services;
    }

    // Calls a native and waits for its answer (the job's, through the
    // message thread).
    juce::var call(const char* name, juce::var argument) {
        page.call(name, {std::move(argument)});
        return answer();
    }
    // Runs the message thread until at least one answer is in, then returns it. On a timeout the
    // expectation fails and a void value comes back, so the caller goes on without reading from an
    // empty vector.
    juce::var answer() {
        std::vector<juce::var> got;
        EXPECT_TRUE(rig.messages.runUntil([&] {
            for (auto& a : page.takeAnswers()) got.push_back(a);
            return !got.empty();
        }));
        // Two answers collected in the same turn are an error here. One that comes later is not
        // noticed, which is why a test that must rule it out drains the messages and looks again.
        EXPECT_LE(got.size(), 1u);
        return got.empty() ? juce::var() : got.front();
    }
    juce::var import(const juce::File& file) {
        return call("files_import", juce::Array<juce::var>{file.getFullPathName()});
    }

    // A place in the rig's home but not in the session folder. The page may not use a file here
    // until given(), the chooser or a drop puts it on the allow-list.
    juce::File outside(const juce::String& name) const { return rig.home.root().getChildFile("outside/" + name); }
    juce::File sessionFiles() const { return oq::paths::session(rig.processor->sessionId()).getChildFile("files"); }

    // A 16-bit WAV of a sine: 1 s stereo at 44.1 kHz unless told.
    juce::File wav(const juce::File& f, const juce::StringPairArray& meta = {}, int samples = 44100) {
        f.getParentDirectory().createDirectory();
        juce::WavAudioFormat format;
        EXPECT_TRUE(oqtest::writeAudio(format, f, oqtest::sineBuffer(2, samples, 44100.0), 44100.0, 16, meta));
        return f;
    }
    // A MIDI file with one note from tick 0 to one quarter note (960 ticks).
    static juce::File midi(const juce::File& f) {
        juce::MidiMessageSequence track;
        track.addEvent(juce::MidiMessage::noteOn(1, 60, 0.8f), 0.0);
        // The track has no tempo event, so the file gives its length in beats only: 960 ticks at
        // 960 per quarter note. How many seconds that lasts depends on the tempo of the render.
        track.addEvent(juce::MidiMessage::noteOff(1, 60), 960.0);
        juce::MidiFile file;
        file.setTicksPerQuarterNote(960);
        file.addTrack(track);
        f.getParentDirectory().createDirectory();
        // A FileOutputStream appends to a file that is already there, so the path must be new.
        juce::FileOutputStream out(f);
        EXPECT_TRUE(out.openedOk() && file.writeTo(out));
        return f;
    }
    // The user gave the file (picked or dropped it).
    static juce::File given(const juce::File& f) {
        // The file need not exist yet: several tests call this on a name first and write the
        // contents afterwards.
        oq::paths::allowUserFile(f);
        return f;
    }

    // The order of these four matters: the bridge is built from the rig's processor and the
    // chooser's factory, and the page from the bridge. Destruction runs the other way, so each
    // goes before what it was built from.
    BridgeRig rig;
    oqtest::ScriptedChooser chooser;
    oq::Bridge bridge;
    RecordingPage page;
};

juce::StringArray keys(std::initializer_list<const char*> names) {
    juce::StringArray out;
    for (const char* n : names) out.add(n);
    return out;
}

// StringArray equality compares position by position, so a check against this list also fixes the
// order of the keys.
const juce::StringArray kFileKeys = keys({"id", "path", "name", "fileName", "kind", "size", "mime", "modified"});

juce::StringArray fileKeysAnd(std::initializer_list<const char*> more) {
    auto out = kFileKeys;
    for (const char* n : more) out.add(n);
    return out;
}

// regex_match needs the whole string to fit, so a longer id or an upper-case digit fails.
bool isLocalId(const juce::var& id) {
    return std::regex_match(id.toString().toStdString(), std::regex("local-[0-9a-f]{12}"));
}

TEST_F(FileNatives, ImportGivesOneItemPerUsableFile) {
    const auto loop = given(wav(outside("Loop.wav")));
    const auto groove = given(wav(outside("Groove.wav"), [] {
        juce::StringPairArray meta;
        meta.set(juce::WavAudioFormat::acidTempo, "128");
        meta.set(juce::WavAudioFormat::acidBeats, "4");
        return meta;
    }()));
    const auto clip = given(outside("Clip.mov"));
    ASSERT_TRUE(clip.replaceWithText("not really a film"));
    const auto notes = given(outside("Notes.txt"));
    // 50,000 characters of four bytes each: the cut must fall between them.
    ASSERT_TRUE(notes.replaceWithText(juce::String::repeatedString(juce::CharPointer_UTF8("\xf0\x9f\x8e\xb9"), 50000)));
    const auto broken = given(outside("Broken.wav"));
    ASSERT_TRUE(broken.replaceWithText("RIFF but no audio"));
    // This .exe is not given and the next one is. The first leaves no item at all while the second
    // gets an error item, so the page is not even told the type of a file it may not use.
    const auto tool = outside("Tool.exe");
    ASSERT_TRUE(tool.replaceWithText("MZ"));
    const auto givenTool = given(outside("Given.exe"));
    ASSERT_TRUE(givenTool.replaceWithText("MZ"));
    const auto secret = wav(outside("Secret.wav"));
    // Given by the user and named like audio, so being a folder is the one thing left that can
    // rule it out.
    const auto folder = given(outside("Folder.wav"));
    ASSERT_TRUE(folder.createDirectory());
    // Not passed to given(): lying in the session folder is enough to be let in.
    const auto inPlace = wav(sessionFiles().getChildFile("In Place.wav"));
    // The name has an em dash in UTF-8 and a type that an import refuses, so a good item can only
    // come from the record added below.
    const auto dragged = oq::paths::dragOut().getChildFile("s1/Kick \xe2\x80\x94 C.xyz");
    ASSERT_TRUE(dragged.create());
    oq::PreparedFiles::get().add(dragged, "asset-42");

    struct Case {
        const char* name;
        juce::File file;
        std::function<void(const juce::var& item)> check; // null: no item
    };
    // The cases run in this order against one session folder. The second import of Loop.wav
    // becomes "Loop (2).wav" only because the case before it left a Loop.wav there, so those two
    // must keep their order.
    const Case cases[] = {
        {"missing", outside("missing.wav"), nullptr},
        {"a folder", folder, nullptr},
        {"an outside file the user never gave", secret, nullptr},
        {"an outside .exe", tool, nullptr},
        {"an outside audio file is copied into the session", loop,
         [&](const juce::var& item) {
             EXPECT_EQ(keysOf(item), fileKeysAnd({"duration", "sampleRate", "channels", "peaks"}));
             EXPECT_TRUE(isLocalId(item["id"])) << item["id"].toString();
             const juce::File copy(item["path"].toString());
             EXPECT_EQ(copy, sessionFiles().getChildFile("Loop.wav"));
             EXPECT_TRUE(copy.hasIdenticalContentTo(loop));
             EXPECT_EQ(item["name"].toString(), "Loop");
             EXPECT_EQ(item["fileName"].toString(), "Loop.wav");
             EXPECT_EQ(item["kind"].toString(), "audio");
             EXPECT_EQ(static_cast<juce::int64>(item["size"]), loop.getSize());
             EXPECT_EQ(item["mime"].toString(), "audio/wav");
             // The time is that of the file the user gave, not of the copy in the session.
             EXPECT_EQ(static_cast<juce::int64>(item["modified"]), loop.getLastModificationTime().toMilliseconds());
             EXPECT_DOUBLE_EQ(static_cast<double>(item["duration"]), 1.0);
             EXPECT_EQ(static_cast<double>(item["sampleRate"]), 44100.0);
             EXPECT_EQ(static_cast<int>(item["channels"]), 2);
             EXPECT_EQ(item["peaks"].size(), 96);
         }},
        {"the same file again gets a free name", loop,
         [&](const juce::var& item) {
             EXPECT_EQ(juce::File(item["path"].toString()), sessionFiles().getChildFile("Loop (2).wav"));
             EXPECT_EQ(item["fileName"].toString(), "Loop.wav") << "the file as given";
         }},
        {"a tempo in the file's metadata", groove,
         [&](const juce::var& item) {
             // The tempo key is there only when the file has one: the item for Loop.wav above has
             // no such key.
             EXPECT_EQ(keysOf(item), fileKeysAnd({"duration", "sampleRate", "channels", "peaks", "tempo"}));
             EXPECT_EQ(static_cast<double>(item["tempo"]), 128.0);
         }},
        {"a file of the session is used in place", inPlace,
         [&](const juce::var& item) {
             EXPECT_EQ(item["path"].toString(), inPlace.getFullPathName());
             EXPECT_FALSE(sessionFiles().getChildFile("In Place (2).wav").exists());
         }},
        {"a video is used where it is", clip,
         [&](const juce::var& item) {
             EXPECT_EQ(keysOf(item), kFileKeys);
             EXPECT_EQ(item["path"].toString(), clip.getFullPathName());
             EXPECT_EQ(item["kind"].toString(), "video");
             EXPECT_EQ(item["mime"].toString(), "video/quicktime");
             EXPECT_FALSE(sessionFiles().getChildFile("Clip.mov").exists());
             // The page goes on using the original path, so the import must leave it on the
             // allow-list.
             EXPECT_TRUE(oq::paths::isUserFile(clip));
         }},
        {"text is cut at 20,000 characters", notes,
         [&](const juce::var& item) {
             EXPECT_EQ(keysOf(item), fileKeysAnd({"text"}));
             // The file holds 200,000 bytes. The 20,000 characters kept are 80,000 of them; a
             // limit counted in bytes would keep just 5,000 characters and fail the comparison.
             const auto text = item["text"].toString();
             // Compared whole but reported short: a wrong decoding would fill the log.
             EXPECT_TRUE(text == juce::String::repeatedString(juce::CharPointer_UTF8("\xf0\x9f\x8e\xb9"), 20000))
                 << text.length() << " characters beginning " << text.substring(0, 4);
             EXPECT_EQ(juce::File(item["path"].toString()), sessionFiles().getChildFile("Notes.txt"));
         }},
        {"audio that cannot be read", broken,
         [&](const juce::var& item) {
             EXPECT_EQ(keysOf(item), fileKeysAnd({"duration", "sampleRate", "channels", "peaks", "unreadable"}));
             // These five are picked out because values such as the path and the time differ from
             // run to run. The audio keys are present even though nothing could be read, so the
             // page finds the same fields as for good audio.
             EXPECT_EQ(oqtest::jsonOf(oq::obj({{"duration", item["duration"]},
                                               {"sampleRate", item["sampleRate"]},
                                               {"channels", item["channels"]},
                                               {"peaks", item["peaks"]},
                                               {"unreadable", item["unreadable"]}})),
                       R"({"duration": 0.0, "sampleRate": 0.0, "channels": 0, "peaks": [], "unreadable": true})");
         }},
        {"an unsupported file the user gave is refused", givenTool,
         [&](const juce::var& item) {
             EXPECT_EQ(oqtest::jsonOf(item),
                       R"({"error": "Orquilo can't use .exe files. Drop audio, MIDI, video, images or text.", )"
                       R"("name": "Given.exe"})");
         }},
        {"a drag-out file the plug-in wrote is known by its asset, whatever its type", dragged,
         [&](const juce::var& item) {
             // The expected text is built here because the path depends on the run. The .xyz type
             // raises no error: the record wins over the type.
             EXPECT_EQ(oqtest::jsonOf(item),
                       oqtest::jsonOf(oq::obj({{"existingAssetId", "asset-42"},
                                               {"path", dragged.getFullPathName()},
                                               {"name", dragged.getFileNameWithoutExtension()}})));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto items = import(c.file);
        ASSERT_TRUE(items.isArray());
        // A null check means the file leaves no trace in the result: an empty list, not an error
        // item.
        if (!c.check) {
            EXPECT_EQ(items.size(), 0);
            continue;
        }
        ASSERT_EQ(items.size(), 1);
        c.check(items[0]);
    }
    EXPECT_FALSE(oq::paths::isUserFile(secret)) << "naming a file does not let the page in";
    EXPECT_FALSE(oq::paths::isUserFile(tool));

    // Several paths in one call: the items keep their order; skipped paths leave none.
    const auto items = call("files_import", juce::Array<juce::var>{clip.getFullPathName(), secret.getFullPathName(),
                                                                   "relative/Loop.wav", 7, inPlace.getFullPathName()});
    // Five entries give two items. The file not given, the relative path and the number are
    // dropped without an error. Clip.mov and In Place.wav were imported before, but neither is
    // copied, so no free name is needed.
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(items[0]["fileName"].toString(), "Clip.mov");
    EXPECT_EQ(items[1]["fileName"].toString(), "In Place.wav");
    EXPECT_EQ(oqtest::jsonOf(call("files_import", "not a list")), "[]");
}

TEST_F(FileNatives, ACopyThatDoesNotFitLeavesNothing) {
    // Four seconds of 16-bit stereo are 44,100 x 4 x 2 x 2 = 705,600 bytes, far over the 65,536
    // allowed below, so the copy has to fail. The source is written before the limit is set
    // because it would not fit either.
    const auto loop = given(wav(outside("Big.wav"), {}, 44100 * 4));
    juce::var items;
    {
        oqtest::FileSizeLimit full(64 * 1024);
        ASSERT_TRUE(full.applied());
        // The import waits for its answer, so the limit is in force while the copy runs and is
        // lifted before the checks.
        items = import(loop);
    }
    EXPECT_EQ(oqtest::jsonOf(items), R"([{"error": "Not enough disk space to import this file.", "name": "Big.wav"}])");
    EXPECT_TRUE(sessionFiles().findChildFiles(juce::File::findFiles, false).isEmpty());
}

TEST_F(FileNatives, DroppedFilesArriveInOrderAfterTheHighlightEnds) {
    // This test uses the rig's own editor and page, not the fixture's page, because the drop
    // enters through the editor.
    rig.open();
    // None of the three files is passed to given(): the drop itself is what lets the page have
    // them.
    const auto a = wav(outside("a.wav"));
    const auto b = outside("b.xyz");
    ASSERT_TRUE(b.replaceWithText("?"));
    const auto c = midi(outside("c.mid"));
    rig.page->takeEvents();
    // The order b, a, c is not alphabetical, so a sorted result would be noticed.
    rig.editor->filesDropped({b.getFullPathName(), a.getFullPathName(), c.getFullPathName()}, 10, 20);
    // Taken before the test runs any message: the highlight ends at once, while the items follow
    // only after the message thread has had its turn.
    auto events = rig.page->takeEvents();
    ASSERT_EQ(oqtest::namesOf(events), juce::StringArray({"dragOver"}));
    EXPECT_FALSE(static_cast<bool>(events[0].second["active"]));
    ASSERT_TRUE(rig.messages.runUntil([&] {
        for (auto& e : rig.page->takeEvents()) events.push_back(e);
        return events.size() > 1;
    }));
    ASSERT_EQ(oqtest::namesOf(events), juce::StringArray({"dragOver", "drop"}));
    const auto& drop = events[1].second;
    EXPECT_EQ(keysOf(drop), keys({"items", "x", "y"}));
    EXPECT_EQ(static_cast<int>(drop["x"]), 10);
    ASSERT_EQ(drop["items"].size(), 3);
    EXPECT_EQ(
        oqtest::jsonOf(drop["items"][0]),
        R"({"error": "Orquilo can't use .xyz files. Drop audio, MIDI, video, images or text.", "name": "b.xyz"})");
    EXPECT_EQ(drop["items"][1]["fileName"].toString(), "a.wav");
    EXPECT_EQ(drop["items"][1]["peaks"].size(), 96);
    EXPECT_EQ(drop["items"][2]["kind"].toString(), "midi");
    EXPECT_EQ(keysOf(drop["items"][2]), kFileKeys);
}

TEST_F(FileNatives, PickOpensTheChooserAndImportsWhatWasChosen) {
    const auto one = wav(outside("one.wav"));
    const auto two = midi(outside("two.mid"));

    page.call("files_pick", {});
    ASSERT_EQ(chooser.requests.size(), 1u);
    const auto& request = chooser.requests.back();
    EXPECT_EQ(request.title, "Add to Orquilo");
    EXPECT_EQ(request.start, juce::File());
    EXPECT_EQ(request.patterns, "*.wav;*.aif;*.aiff;*.flac;*.mp3;*.m4a;*.aac;*.ogg;*.mid;*.midi;*.mp4;*.mov;*.webm;"
                                "*.png;*.jpg;*.jpeg;*.webp;*.gif;*.txt");
    using Browser = juce::FileBrowserComponent;
    EXPECT_EQ(request.flags, Browser::openMode | Browser::canSelectFiles | Browser::canSelectMultipleItems);
    // Opening the chooser grants nothing. The files become the user's only once the chooser
    // answers with them.
    EXPECT_FALSE(oq::paths::isUserFile(one));
    chooser.answer({one, two});
    const auto items = answer();
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(juce::File(items[0]["path"].toString()), sessionFiles().getChildFile("one.wav"));
    EXPECT_EQ(items[1]["kind"].toString(), "midi");
    EXPECT_TRUE(oq::paths::isUserFile(one) && oq::paths::isUserFile(two)) << "chosen files are the user's";

    // Cancelled: an empty list.
    page.call("files_pick", {oq::obj({{"patterns", "*.wav"}, {"multiple", false}})});
    // The options replace the defaults: the caller's patterns stand alone, and multiple set to
    // false takes the multi-select flag away.
    EXPECT_EQ(chooser.requests.back().patterns, "*.wav");
    EXPECT_EQ(chooser.requests.back().flags, Browser::openMode | Browser::canSelectFiles);
    chooser.answer({});
    EXPECT_EQ(oqtest::jsonOf(answer()), "[]");

    // A second pick while one is open closes the first, which never answers.
    page.call("files_pick", {});
    const int closedBefore = chooser.closed;
    page.call("files_pick", {});
    EXPECT_EQ(chooser.closed, closedBefore + 1);
    chooser.answer({one});
    EXPECT_EQ(answer().size(), 1);
    // If the first call were to answer after all, this drain would run its message and the answer
    // would show up in the take below.
    rig.messages.drain();
    EXPECT_TRUE(page.takeAnswers().empty()) << "one answer for two calls";
}

TEST_F(FileNatives, ToneRenderNamesItsFilesAndKeepsTheBeat) {
    const auto beat = given(midi(outside("Beat.mid")));
    // A void bpm leaves the property out altogether, so render({}) exercises the default tempo
    // rather than a null value.
    const auto render = [&](juce::var bpm) {
        auto* options = new juce::DynamicObject();
        options->setProperty("path", beat.getFullPathName());
        if (!bpm.isVoid()) options->setProperty("bpm", bpm);
        return call("files_renderMidiTone", juce::var(options));
    };
    const auto first = render({});
    ASSERT_TRUE(static_cast<bool>(first["ok"])) << oqtest::jsonOf(first);
    const auto& item = first["item"];
    // This is not kFileKeys with more added: mime comes before size, and there is no modified,
    // sampleRate or channels.
    EXPECT_EQ(keysOf(item), keys({"id", "path", "name", "fileName", "kind", "mime", "size", "duration", "peaks"}));
    EXPECT_TRUE(isLocalId(item["id"]));
    const juce::File file(item["path"].toString());
    EXPECT_EQ(file, sessionFiles().getChildFile("Beat (tone).wav"));
    EXPECT_EQ(item["name"].toString(), "Beat (tone)");
    EXPECT_EQ(item["mime"].toString(), "audio/wav");
    EXPECT_EQ(static_cast<juce::int64>(item["size"]), file.getSize());
    EXPECT_EQ(item["peaks"].size(), 96);
    // A quarter note at 120 BPM, its release and the tail: 0.57 s.
    EXPECT_NEAR(static_cast<double>(item["duration"]), 0.57, 1e-4);
    juce::WavAudioFormat wavFormat;
    // The reader owns the released stream, and the true argument has the format delete it if no
    // reader can be made.
    std::unique_ptr<juce::AudioFormatReader> reader(
        wavFormat.createReaderFor(file.createInputStream().release(), true));
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->sampleRate, 48000.0);
    EXPECT_EQ(reader->numChannels, 1u);
    EXPECT_EQ(reader->bitsPerSample, 16u);

    const auto second = render(60);
    EXPECT_EQ(second["item"]["fileName"].toString(), "Beat (tone) (2).wav");
    // The beat grows from 0.5 s to 1 s while the 0.07 s of release and tail stays the same, so the
    // tail does not follow the tempo.
    EXPECT_NEAR(static_cast<double>(second["item"]["duration"]), 1.07, 1e-4) << "a quarter note at 60 BPM";
}

TEST_F(FileNatives, ToneRenderRefusals) {
    // Given by the user, so it passes the allow-list and is refused for its contents, with a
    // message of its own.
    const auto notMidi = given(wav(outside("Pad.wav")));
    const auto secret = midi(outside("Secret.mid"));
    const auto folder = given(outside("Folder.mid"));
    ASSERT_TRUE(folder.createDirectory());
    const auto beat = given(midi(outside("Beat.mid")));
    struct Case {
        const char* name;
        juce::var path;
        const char* error;
        rlim_t fileLimit = 0;
    };
    // The first four share one message, so the page cannot tell a file that is not there from one
    // it may not use. The render of Beat.mid needs about 0.57 x 48,000 x 2 = 54,720 bytes, well
    // over 4,096, so writing it has to fail.
    const Case cases[] = {
        {"no path", {}, "That MIDI file isn't available."},
        {"missing", outside("missing.mid").getFullPathName(), "That MIDI file isn't available."},
        {"a folder", folder.getFullPathName(), "That MIDI file isn't available."},
        {"not given by the user", secret.getFullPathName(), "That MIDI file isn't available."},
        {"a WAV file", notMidi.getFullPathName(), "This MIDI file has no notes to play."},
        {"the disk is full", beat.getFullPathName(), "Not enough disk space to render this MIDI file.", 4096},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        juce::var got;
        {
            // The optional sets a limit only for the case that asks for one and lifts it at the
            // end of the block, before the folder is examined.
            std::optional<oqtest::FileSizeLimit> full;
            if (c.fileLimit > 0) full.emplace(c.fileLimit);
            got = call("files_renderMidiTone", oq::obj({{"path", c.path}}));
        }
        EXPECT_EQ(oqtest::jsonOf(got), oqtest::jsonOf(oq::errorVar(c.error)));
        EXPECT_TRUE(sessionFiles().findChildFiles(juce::File::findFiles, false).isEmpty()) << "nothing left";
    }
}

} // namespace

namespace {

using oqtest::keysOf;

// The initialiser is there for its effect: it registers the environment before main runs the
// tests. GoogleTest takes ownership, so nothing here deletes it.
[[maybe_unused]] const auto* const kApiLogFolder = ::testing::AddGlobalTestEnvironment(new oqtest::ApiLogHome);

// The account rig with the files an upload is given.
struct Upload : oqtest::AccountRig {
    using AccountRig::AccountRig;

    juce::var call(const char* name, juce::var argument) { return AccountRig::call(name, {std::move(argument)}); }

    // Allows the path and makes its parent folder, but not the file: the caller puts text, a
    // sparse file or a directory there.
    juce::File userFile(const juce::String& name) const {
        const auto f = rig->home.root().getChildFile("outside/" + name);
        f.getParentDirectory().createDirectory();
        oq::paths::allowUserFile(f);
        return f;
    }
    // A file of `bytes` that takes no room on disk and reads as zeros.
    juce::File sparse(const juce::String& name, off_t bytes) const {
        const auto f = userFile(name);
        const int fd = ::open(f.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(::ftruncate(fd, bytes), 0);
        ::close(fd);
        return f;
    }
};

juce::var options(std::initializer_list<std::pair<const char*, juce::var>> pairs) {
    return oq::obj(pairs);
}

// name=value of each part but the file, in order.
std::vector<std::string> fields(const oqtest::LoggedRequest& request) {
    std::vector<std::string> out;
    for (const auto& part : request.parts)
        if (part.name != "file") out.push_back(part.name + "=" + part.data);
    return out;
}

TEST(UploadNatives, TheFormAsTheServiceReceivedIt) {
    Upload u;
    const auto take = u.userFile("Take one.wav");
    // These are 14 bytes, the number the service reports back and the log line shows.
    ASSERT_TRUE(take.replaceWithText("RIFF-take-data"));
    const std::string zeros = "workspaceId=00000000-0000-0000-0000-000000000000";
    const auto tags = [](std::initializer_list<const char*> names) {
        juce::Array<juce::var> out;
        for (const char* n : names) out.add(n);
        return juce::var(out);
    };
    struct Case {
        const char* name;
        juce::var given;
        std::vector<std::string> fields;
    };
    // What was not given leaves no field, except the workspace and the library tag, which have
    // defaults. Metadata given as an object is written out as JSON text; a string goes through
    // unchanged. The library tag is added at the end unless the tags already hold exactly that
    // spelling, so the first case has it once and "Orquilo-Plugin" does not count.
    const Case cases[] = {
        {"every field",
         options({{"path", take.getFullPathName()},
                  {"workspaceId", "ws-1"},
                  {"projectId", "p-9"},
                  {"metadataJson", options({{"bpm", 120}, {"key", "C"}})},
                  {"tags", tags({"drums", "orquilo-plugin"})}}),
         {"workspaceId=ws-1", "projectId=p-9", R"(metadataJson={"bpm": 120, "key": "C"})", "tags=drums",
          "tags=orquilo-plugin"}},
        {"defaults: the all-zero workspace and the library tag",
         options({{"path", take.getFullPathName()}}),
         {zeros, "tags=orquilo-plugin"}},
        {"an empty workspace is sent empty, metadata text as it stands",
         options(
             {{"path", take.getFullPathName()}, {"workspaceId", ""}, {"projectId", ""}, {"metadataJson", "{\"a\":1}"}}),
         {"workspaceId=", "metadataJson={\"a\":1}", "tags=orquilo-plugin"}},
        {"the library tag is compared with letter case",
         options({{"path", take.getFullPathName()}, {"tags", tags({"Orquilo-Plugin", "loop"})}}),
         {zeros, "tags=Orquilo-Plugin", "tags=loop", "tags=orquilo-plugin"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        u.fake.clearLog();
        const auto answer = u.call("files_upload", c.given);
        EXPECT_EQ(oqtest::jsonOf(answer),
                  R"({"status": 200, "ok": true, "body": {"id": "item-1", "bytes": 14}, "error": ""})");
        const auto sent = u.fake.requestsTo("/api/library/upload");
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(fields(sent[0]), c.fields);
        // fields() skips the file wherever it stands, so this is the check that the file comes
        // last, after the other parts.
        const auto& file = sent[0].parts.back();
        EXPECT_EQ(file.name, "file");
        EXPECT_EQ(file.filename, "Take one.wav");
        EXPECT_EQ(file.contentType, "audio/wav");
        EXPECT_EQ(file.data, "RIFF-take-data");
        EXPECT_EQ(sent[0].method, "POST");
        EXPECT_EQ(sent[0].header("Authorization"), "Bearer " + u.auth->accessToken(false).toStdString());
        EXPECT_EQ(sent[0].header("X-Orquilo-Client"), "plugin");
        EXPECT_EQ(sent[0].header("Accept"), "application/json");
    }
    // The log may hold earlier lines, so only its end is compared. The line has the size sent and
    // the size received: the reply {"id":"item-1","bytes":14} without spaces is 26 bytes.
    const auto log = oq::apiLogFile().getFile().loadFileAsString();
    EXPECT_TRUE(log.trimEnd().endsWith("UPLOAD 14B -> 200 26B")) << log;
}

TEST(UploadNatives, OnlyUsableFilesUpToOneHundredMebibytes) {
    Upload u;
    // The fake service still counts the whole part, as the bytes in the last answer show, but need
    // not keep 100 MiB of zeros.
    u.fake.setPartKeepBytes(64);
    const auto exact = u.sparse("exact.bin", 100 * 1024 * 1024);
    const auto over = u.sparse("over.bin", 100 * 1024 * 1024 + 1);
    const auto folder = u.userFile("folder.wav");
    ASSERT_TRUE(folder.createDirectory());
    const auto secret = u.rig->home.root().getChildFile("secret.wav");
    ASSERT_TRUE(secret.replaceWithText("x"));
    const char* unavailable = R"({"ok": false, "error": "That file isn't available to upload."})";
    struct Case {
        const char* name;
        juce::var path;
        std::string answer;
    };
    // The relative path names exact.bin, which is allowed under its full path, so only being
    // relative can rule it out. The 100 MiB upload has to stay last: the log is cleared before
    // each case, and the check after the loop reads that one request.
    const Case cases[] = {
        {"no path", {}, unavailable},
        {"missing", u.rig->home.root().getChildFile("none.wav").getFullPathName(), unavailable},
        {"a folder", folder.getFullPathName(), unavailable},
        {"not given by the user", secret.getFullPathName(), unavailable},
        {"relative", "outside/exact.bin", unavailable},
        {"one byte over 100 MiB", over.getFullPathName(),
         R"({"ok": false, "error": "Files over 100 MB can't be uploaded from the plugin yet. Add it on orquilo.com."})"},
        {"exactly 100 MiB", exact.getFullPathName(),
         R"({"status": 200, "ok": true, "body": {"id": "item-1", "bytes": 104857600}, "error": ""})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        u.fake.clearLog();
        EXPECT_EQ(oqtest::jsonOf(u.call("files_upload", options({{"path", c.path}}))).toStdString(), c.answer);
        // Whether an upload is expected is read from the answer text: "200" stands only in the
        // successful one. A new refusal whose text contains 200 would be counted as an upload.
        EXPECT_EQ(u.fake.requestsTo("/api/library/upload").size(), c.answer.find("200") != std::string::npos ? 1u : 0u);
    }
    const auto sent = u.fake.requestsTo("/api/library/upload");
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back().parts.back().contentType, "application/octet-stream");
}

TEST(UploadNatives, ALargeFileGoesOutWithoutBeingHeld) {
    Upload u;
    u.fake.setPartKeepBytes(64);
    const auto big = u.sparse("big.wav", 90 * 1024 * 1024);
    // Made after the rig and the file are ready, so that what they use belongs to the start value.
    const oqtest::PeakMemory memory;
    if (!memory.available()) GTEST_SKIP() << "no peak memory count here";
    const auto answer = u.call("files_upload", options({{"path", big.getFullPathName()}}));
    EXPECT_EQ(static_cast<juce::int64>(answer["body"]["bytes"]), 90 * 1024 * 1024) << oqtest::jsonOf(answer);
    // 32 MiB leaves room for buffers, but holding the 90 MiB file even once would go well past it.
    EXPECT_LT(memory.peakAboveStartMiB(), 32);
}

TEST(UploadNatives, ARefusedTokenIsRefreshedOnce) {
    struct Case {
        const char* name;
        std::vector<oqtest::ScriptedReply> replies;
        const char* answer;
        size_t uploads;
    };
    // The scripted replies are used up in order, after which the service answers normally. One 401
    // therefore ends in success on the second upload. Two 401s end the attempt: a third upload
    // would be accepted, and the count of 2 rules it out.
    const Case cases[] = {
        {"refreshed, then accepted",
         {oqtest::reply(401, "{}")},
         R"({"status": 200, "ok": true, "body": {"id": "item-1", "bytes": 1}, "error": ""})",
         2},
        {"refused twice",
         {oqtest::reply(401, "{\"e\":1}"), oqtest::reply(401, "{\"e\":2}")},
         R"({"status": 401, "ok": false, "body": "", "error": ""})",
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new rig for each case, so that the refreshed token and the replies of one do not reach
        // the next.
        Upload u;
        const auto file = u.userFile("a.wav");
        ASSERT_TRUE(file.replaceWithText("x"));
        u.fake.script("/api/library/upload", c.replies);
        const auto before = u.fake.requestsTo("/oidc/token").size();
        EXPECT_EQ(oqtest::jsonOf(u.call("files_upload", options({{"path", file.getFullPathName()}}))), c.answer);
        const auto sent = u.fake.requestsTo("/api/library/upload");
        ASSERT_EQ(sent.size(), c.uploads);
        EXPECT_NE(sent[0].header("Authorization"), sent[1].header("Authorization")) << "a new token the second time";
        EXPECT_EQ(u.fake.requestsTo("/oidc/token").size(), before + 1) << "one forced refresh";
    }

    // The file exists and is allowed, so only the lack of a token can stop it. The answer has the
    // same form as a second 401, so the page can treat both alike.
    Upload signedOut(false);
    const auto file = signedOut.userFile("a.wav");
    ASSERT_TRUE(file.replaceWithText("x"));
    EXPECT_EQ(oqtest::jsonOf(signedOut.call("files_upload", options({{"path", file.getFullPathName()}}))),
              R"({"status": 401, "ok": false, "body": "", "error": ""})");
    EXPECT_TRUE(signedOut.fake.requestsTo("/api/library/upload").empty()) << "nothing sent without a token";
}

TEST(UploadNatives, DatasetAnswerAndItsArchive) {
    Upload u;
    const auto take = u.userFile("take.wav");
    juce::WavAudioFormat wav;
    ASSERT_TRUE(oqtest::writeAudio(wav, take, oqtest::sineBuffer(1, 48000 * 12, 48000.0), 48000.0, 16));
    const auto secret = u.rig->home.root().getChildFile("secret.wav");
    // A copy of the take, so its sound would do for a dataset; only the allow-list keeps it out.
    ASSERT_TRUE(take.copyFileTo(secret));
    const auto paths = [](std::initializer_list<juce::File> files) {
        juce::Array<juce::var> out;
        for (const auto& f : files) out.add(f.getFullPathName());
        return juce::var(out);
    };

    EXPECT_EQ(oqtest::jsonOf(u.call("files_buildDataset", options({{"paths", paths({secret})}}))),
              R"({"ok": false, "error": "Add recordings first."})")
        << "only files the page may use";
    EXPECT_EQ(oqtest::jsonOf(u.call("files_buildDataset", options({}))),
              R"({"ok": false, "error": "Add recordings first."})");

    const auto first =
        u.call("files_buildDataset",
               options({{"paths", paths({take, secret})}, {"modelName", "My Voice"}, {"splitSeconds", 5}}));
    EXPECT_EQ(keysOf(first), juce::StringArray({"ok", "path", "item", "splits"}));
    EXPECT_EQ(static_cast<int>(first["splits"]), 3) << "5 s, 5 s and 2 s of the one usable take";
    const juce::File zip(first["path"].toString());
    const auto datasets = oq::paths::session(u.rig->processor->sessionId()).getChildFile("datasets");
    // The space in the model name becomes an underscore, both here and in the folder inside the
    // archive.
    EXPECT_EQ(zip, datasets.getChildFile("My_Voice-dataset.zip"));
    const auto& item = first["item"];
    EXPECT_EQ(keysOf(item), juce::StringArray({"id", "path", "name", "fileName", "kind", "mime", "size"}));
    EXPECT_TRUE(std::regex_match(item["id"].toString().toStdString(), std::regex("local-[0-9a-f]{12}")));
    EXPECT_EQ(item["name"].toString(), "My_Voice-dataset");
    EXPECT_EQ(item["kind"].toString(), "file");
    EXPECT_EQ(item["mime"].toString(), "application/zip");
    EXPECT_EQ(static_cast<juce::int64>(item["size"]), zip.getSize());
    juce::ZipFile archive(zip);
    // Three entries for three splits, so the archive holds nothing else, and the numbering starts
    // at 000.
    EXPECT_EQ(archive.getNumEntries(), 3);
    EXPECT_EQ(archive.getEntry(0)->filename, "dataset/My_Voice/split_000.wav");

    const auto second = u.call("files_buildDataset", options({{"paths", paths({take})}, {"modelName", "My Voice"}}));
    // The number follows the name without a space, unlike the "Loop (2).wav" of an import.
    EXPECT_EQ(juce::File(second["path"].toString()).getFileName(), "My_Voice-dataset(2).zip");
    EXPECT_EQ(static_cast<int>(second["splits"]), 2) << "the default 10 s pieces";
    EXPECT_EQ(datasets.findChildFiles(juce::File::findDirectories, false).size(), 0) << "no build folder is left";
}

} // namespace
