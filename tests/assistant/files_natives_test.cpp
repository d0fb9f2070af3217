// files_pick, files_import, drops and files_renderMidiTone through a
// recording page on the real processor and bridge: the items of every
// variant with their keys in order, session copies under free names, what
// the allow-list lets in (and what a page cannot add to it), a drop in
// order, the chooser, tone renders and their three refusals, and full disks
// that leave nothing behind.
#include "bridge_rig.h"
#include "natives/imported_items.h"
#include "scripted_chooser.h"

#include "files/paths.h"
#include "files/prepared_files.h"
#include "support/encoded_audio.h"
#include "support/file_size_limit.h"

#include <regex>

namespace {

using oqtest::BridgeRig;
using oqtest::keysOf;
using oqtest::RecordingPage;

// A bridge of the test's own on the rig's processor, with a scripted
// chooser, attached to a recording page.
class FileNatives : public ::testing::Test {
  protected:
    FileNatives() : bridge(*rig.processor, withChooser(rig.bridgeServices)), page(bridge.addTo({})) {
        bridge.attach(page, {});
    }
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
    juce::var answer() {
        std::vector<juce::var> got;
        EXPECT_TRUE(rig.messages.runUntil([&] {
            for (auto& a : page.takeAnswers()) got.push_back(a);
            return !got.empty();
        }));
        EXPECT_LE(got.size(), 1u);
        return got.empty() ? juce::var() : got.front();
    }
    juce::var import(const juce::File& file) {
        return call("files_import", juce::Array<juce::var>{file.getFullPathName()});
    }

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
        track.addEvent(juce::MidiMessage::noteOff(1, 60), 960.0);
        juce::MidiFile file;
        file.setTicksPerQuarterNote(960);
        file.addTrack(track);
        f.getParentDirectory().createDirectory();
        juce::FileOutputStream out(f);
        EXPECT_TRUE(out.openedOk() && file.writeTo(out));
        return f;
    }
    // The user gave the file (picked or dropped it).
    static juce::File given(const juce::File& f) {
        oq::paths::allowUserFile(f);
        return f;
    }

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

const juce::StringArray kFileKeys = keys({"id", "path", "name", "fileName", "kind", "size", "mime", "modified"});

juce::StringArray fileKeysAnd(std::initializer_list<const char*> more) {
    auto out = kFileKeys;
    for (const char* n : more) out.add(n);
    return out;
}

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
    const auto tool = outside("Tool.exe");
    ASSERT_TRUE(tool.replaceWithText("MZ"));
    const auto givenTool = given(outside("Given.exe"));
    ASSERT_TRUE(givenTool.replaceWithText("MZ"));
    const auto secret = wav(outside("Secret.wav"));
    const auto folder = given(outside("Folder.wav"));
    ASSERT_TRUE(folder.createDirectory());
    const auto inPlace = wav(sessionFiles().getChildFile("In Place.wav"));
    const auto dragged = oq::paths::dragOut().getChildFile("s1/Kick \xe2\x80\x94 C.xyz");
    ASSERT_TRUE(dragged.create());
    oq::PreparedFiles::get().add(dragged, "asset-42");

    struct Case {
        const char* name;
        juce::File file;
        std::function<void(const juce::var& item)> check; // null: no item
    };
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
             EXPECT_TRUE(oq::paths::isUserFile(clip));
         }},
        {"text is cut at 20,000 characters", notes,
         [&](const juce::var& item) {
             EXPECT_EQ(keysOf(item), fileKeysAnd({"text"}));
             const auto text = item["text"].toString();
             // Compared whole but reported short: a wrong decoding would fill the log.
             EXPECT_TRUE(text == juce::String::repeatedString(juce::CharPointer_UTF8("\xf0\x9f\x8e\xb9"), 20000))
                 << text.length() << " characters beginning " << text.substring(0, 4);
             EXPECT_EQ(juce::File(item["path"].toString()), sessionFiles().getChildFile("Notes.txt"));
         }},
        {"audio that cannot be read", broken,
         [&](const juce::var& item) {
             EXPECT_EQ(keysOf(item), fileKeysAnd({"duration", "sampleRate", "channels", "peaks", "unreadable"}));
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
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(items[0]["fileName"].toString(), "Clip.mov");
    EXPECT_EQ(items[1]["fileName"].toString(), "In Place.wav");
    EXPECT_EQ(oqtest::jsonOf(call("files_import", "not a list")), "[]");
}

TEST_F(FileNatives, ACopyThatDoesNotFitLeavesNothing) {
    const auto loop = given(wav(outside("Big.wav"), {}, 44100 * 4));
    juce::var items;
    {
        oqtest::FileSizeLimit full(64 * 1024);
        ASSERT_TRUE(full.applied());
        items = import(loop);
    }
    EXPECT_EQ(oqtest::jsonOf(items), R"([{"error": "Not enough disk space to import this file.", "name": "Big.wav"}])");
    EXPECT_TRUE(sessionFiles().findChildFiles(juce::File::findFiles, false).isEmpty());
}

TEST_F(FileNatives, DroppedFilesArriveInOrderAfterTheHighlightEnds) {
    rig.open();
    const auto a = wav(outside("a.wav"));
    const auto b = outside("b.xyz");
    ASSERT_TRUE(b.replaceWithText("?"));
    const auto c = midi(outside("c.mid"));
    rig.page->takeEvents();
    rig.editor->filesDropped({b.getFullPathName(), a.getFullPathName(), c.getFullPathName()}, 10, 20);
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
    EXPECT_FALSE(oq::paths::isUserFile(one));
    chooser.answer({one, two});
    const auto items = answer();
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(juce::File(items[0]["path"].toString()), sessionFiles().getChildFile("one.wav"));
    EXPECT_EQ(items[1]["kind"].toString(), "midi");
    EXPECT_TRUE(oq::paths::isUserFile(one) && oq::paths::isUserFile(two)) << "chosen files are the user's";

    // Cancelled: an empty list.
    page.call("files_pick", {oq::obj({{"patterns", "*.wav"}, {"multiple", false}})});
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
    rig.messages.drain();
    EXPECT_TRUE(page.takeAnswers().empty()) << "one answer for two calls";
}

TEST_F(FileNatives, ToneRenderNamesItsFilesAndKeepsTheBeat) {
    const auto beat = given(midi(outside("Beat.mid")));
    const auto render = [&](juce::var bpm) {
        auto* options = new juce::DynamicObject();
        options->setProperty("path", beat.getFullPathName());
        if (!bpm.isVoid()) options->setProperty("bpm", bpm);
        return call("files_renderMidiTone", juce::var(options));
    };
    const auto first = render({});
    ASSERT_TRUE(static_cast<bool>(first["ok"])) << oqtest::jsonOf(first);
    const auto& item = first["item"];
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
    std::unique_ptr<juce::AudioFormatReader> reader(
        wavFormat.createReaderFor(file.createInputStream().release(), true));
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->sampleRate, 48000.0);
    EXPECT_EQ(reader->numChannels, 1u);
    EXPECT_EQ(reader->bitsPerSample, 16u);

    const auto second = render(60);
    EXPECT_EQ(second["item"]["fileName"].toString(), "Beat (tone) (2).wav");
    EXPECT_NEAR(static_cast<double>(second["item"]["duration"]), 1.07, 1e-4) << "a quarter note at 60 BPM";
}

TEST_F(FileNatives, ToneRenderRefusals) {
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
            std::optional<oqtest::FileSizeLimit> full;
            if (c.fileLimit > 0) full.emplace(c.fileLimit);
            got = call("files_renderMidiTone", oq::obj({{"path", c.path}}));
        }
        EXPECT_EQ(oqtest::jsonOf(got), oqtest::jsonOf(oq::errorVar(c.error)));
        EXPECT_TRUE(sessionFiles().findChildFiles(juce::File::findFiles, false).isEmpty()) << "nothing left";
    }
}

} // namespace
