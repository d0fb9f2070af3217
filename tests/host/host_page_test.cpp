// The host page's natives and the timer's events, with a real host and
// packages, through the face the editor was given.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <regex>
#include <set>

#include "editor_fixture.h"
#include "host/core/slot_parameter.h"
#include "support/audio_fixtures.h"

using namespace oqhosttest;

namespace {

// Written over the fixture's own id, so the id that comes back from oqInit must have been read
// from the loaded manifest.
const juce::String kRichId = "oqp_test0001";

// Prints on one line so a whole payload can be compared as text; property order and spacing
// therefore count in the expectations.
juce::String json(const juce::var& v) {
    return juce::JSON::toString(v, true);
}

// Returns a copy made while the host's lock is held, so the caller may compare it freely after the
// guard has gone.
juce::String presetId(oqhost::Host& host) {
    const juce::ScopedLock guard(host.lock);
    return host.presetId;
}

// Counts the DAW gestures one parameter announces.
struct GestureCounter : juce::AudioProcessorParameter::Listener {
    // Value changes are counted apart from gestures, because one drag makes several changes inside
    // a single begin and end.
    int begins = 0, ends = 0, changes = 0;
    void parameterValueChanged(int, float) override { ++changes; }
    // The flag picks the counter: true opens a gesture, false closes it.
    void parameterGestureChanged(int, bool starting) override { ++(starting ? begins : ends); }
};

} // namespace

TEST(HostPage, RegistersTheSixteenNativesInOrderAndLoadsTheRoot) {
    EditorRig rig;
    rig.open();
    // The checks below read through the face, so a missing one has to end the test here.
    ASSERT_NE(rig.face, nullptr);
    EXPECT_EQ(rig.face->navigations, 1);
    EXPECT_TRUE(rig.face->options.isNativeIntegrationEnabled());
    // The options still hold the literal {nonce} placeholder, so this matches the template of the
    // policy and not a filled-in value.
    EXPECT_TRUE(rig.face->options.getContentSecurityPolicy().contains("'nonce-{nonce}'"));
    juce::StringArray names;
    for (const auto& [name, fn] : rig.face->options.getNativeFunctions()) names.add(name.toString());
    // Joining the names makes spelling, number and order count together: a native added, dropped
    // or moved breaks this one comparison.
    EXPECT_EQ(names.joinIntoString(","),
              "oqInit,oqSet,oqBypass,oqPreset,oqView,oqLibrary,oqLoadFile,oqPickFile,oqOpenFolder,oqAccountAction,"
              "oqAudioSearch,oqAudioClick,oqAudioStop,oqAudioDrag,oqNoteOn,oqNoteOff");
    // The provider answers with an optional, so its presence is asserted before the page is read
    // through it.
    const auto page = rig.face->options.getResourceProvider()("/");
    ASSERT_TRUE(page.has_value());
    EXPECT_EQ(page->mimeType, "text/html; charset=utf-8");
}

// The page compiled into the plug-in calls exactly the natives the editor
// registers: a name on one side only is a call that never answers or a
// native nothing reaches.
TEST(HostPage, ThePageCallsExactlyTheRegisteredNatives) {
    EditorRig rig;
    rig.open();
    ASSERT_NE(rig.face, nullptr);
    // Sets drop order and repeats, so a native the page calls from several places still counts
    // once.
    std::set<juce::String> registered;
    for (const auto& [name, fn] : rig.face->options.getNativeFunctions()) registered.insert(name.toString());

    const auto page = rig.face->options.getResourceProvider()("/host.html");
    ASSERT_TRUE(page.has_value());
    // The resource is a run of bytes, so its length is passed along instead of relying on a
    // terminating zero.
    const std::string text(reinterpret_cast<const char*>(page->data.data()), page->data.size());
    std::set<juce::String> called;
    // Finds only names written as double-quoted literals right after call( and made of letters. A
    // name built at run time, or put in single quotes, would be missed and the comparison below
    // would fail.
    const std::regex call(R"re(\bcall\(\s*"([A-Za-z]+)")re");
    // The iterator refers to both text and call, so the two must outlive the loop; group 1 is the
    // name without its quotes.
    for (auto it = std::sregex_iterator(text.begin(), text.end(), call); it != std::sregex_iterator(); ++it)
        called.insert(juce::String((*it)[1].str()));
    EXPECT_EQ(called, registered);
    // Equal sets could both have lost the same name, so the number is pinned as well.
    EXPECT_EQ(called.size(), 16u);
}

// Asks the same editor twice, first empty and then with a package and a selected preset. Without a
// package the plugin field is void, while the values are still an object and the product and
// account are still filled in.
TEST(HostPage, InitWithoutAndWithAPackage) {
    EditorRig rig;
    rig.open();
    juce::var init = rig.call("oqInit");
    EXPECT_TRUE(init["plugin"].isVoid());
    EXPECT_EQ(json(init["values"]), "{}");
    EXPECT_EQ(init["preset"].toString(), "");
    EXPECT_FALSE(static_cast<bool>(init["bypassed"]));
    EXPECT_EQ(init["product"].toString(), "Orquilo Instrument");
    EXPECT_TRUE(static_cast<bool>(init["instrument"]));
    EXPECT_EQ(init["account"]["state"].toString(), "signed-out");

    // The fixture is changed before it is zipped: it gets the known id, and a layout document with
    // no rows, which is what makes the layout property appear below.
    PackageFixture f = richInstrument();
    f.set("manifest.json", "/id", kRichId.toStdString());
    f.setDocument("ui/layout.json", Json{{"rows", Json::array()}});
    // An empty string means the package loaded; any other text is the error, which the assertion
    // then prints.
    ASSERT_EQ(rig.host().loadPlugin(zipOf(f), false), "");
    // Presets are numbered from 0 in the order of the presets list, so 1 is the one with the id
    // bright.
    rig.host().selectPreset(1);
    init = rig.call("oqInit");
    const juce::var plugin = init["plugin"];
    EXPECT_EQ(plugin["id"].toString(), kRichId);
    EXPECT_EQ(plugin["kind"].toString(), "instrument");
    EXPECT_EQ(plugin["parameters"].size(), 4);
    EXPECT_EQ(plugin["parameters"][1]["id"].toString(), "wave");
    EXPECT_EQ(json(plugin["presets"]), R"([{"id": "init", "name": "Init"}, {"id": "bright", "name": "Bright"}])");
    EXPECT_TRUE(plugin.hasProperty("layout"));
    EXPECT_FALSE(plugin.hasProperty("skin")) << "only a package with a skin has one";
    // Compared with the host's own answer instead of fixed numbers, so the check does not depend
    // on the fixture's default values.
    EXPECT_EQ(json(init["values"]), json(rig.host().faceplateValues()));
    EXPECT_EQ(init["preset"].toString(), "bright");

    // The page knows everything now: a tick sends only the level.
    EXPECT_EQ(namesOf(rig.tick()).joinIntoString(","), "oqLevel");
}

// Sends oqSet one value per case and compares the DAW slot with the engine's own normalised form
// of the value expected, so a wrong slot, a wrong index and a wrong conversion all show.
TEST(HostPage, SetConvertsByKindThroughTheDawSlot) {
    EditorRig rig;
    rig.open();
    ASSERT_EQ(rig.host().loadPlugin(zipOf(richInstrument()), false), "");
    auto& host = rig.host();
    // Lets the engine work out the expected position, so no parameter range is repeated here; the
    // lock is held while the engine is in use.
    auto normalised = [&](int index, double real) {
        const juce::ScopedLock guard(host.lock);
        return static_cast<float>(oq_param_to_normalized(host.engine.get(), index, real));
    };
    // Numbers may arrive as text, so "440" gives 440. A choice is matched by its id with case:
    // square gives 1, while Square and sine end at 0, like saw. For steps, 2.6 must land where the
    // engine's conversion puts 2.6.
    struct Case {
        juce::var id, value;
        // The DAW's slot number and the engine's index are different counts: wave is slot 3 but
        // index 1.
        int slot, index;
        double real;
    };
    // Engine indexes follow the manifest: cutoff, wave, boost, steps.
    for (const Case& c :
         {Case{"cutoff", 1000.0, 1, 0, 1000.0}, Case{"cutoff", "440", 1, 0, 440.0}, Case{"wave", "square", 3, 1, 1.0},
          Case{"wave", "saw", 3, 1, 0.0}, Case{"wave", "Square", 3, 1, 0.0}, Case{"wave", "sine", 3, 1, 0.0},
          Case{"boost", true, 5, 2, 1.0}, Case{"boost", 0, 5, 2, 0.0}, Case{"boost", "true", 5, 2, 1.0},
          Case{"steps", 5, 6, 3, 5.0}, Case{"steps", 2.6, 6, 3, 2.6}}) {
        // Move the slot away first, so an unchanged slot cannot pass.
        host.slots.parameter(c.slot)->setValueNotifyingHost(0.37f);
        // Each case sends change on its own, so a value must arrive even when no begin came before
        // it.
        rig.call("oqSet", {c.id, c.value, "change"});
        EXPECT_FLOAT_EQ(slotValue(host, c.slot), normalised(c.index, c.real))
            << c.id.toString() << " = " << c.value.toString();
    }

    // Unknown ids and missing arguments change nothing.
    const float before = slotValue(host, 1);
    rig.call("oqSet", {"nope", 1.0, "change"});
    // The id and value are good but the third argument is missing, so the whole call must be
    // ignored.
    rig.call("oqSet", {"cutoff", 20000.0});
    EXPECT_FLOAT_EQ(slotValue(host, 1), before);
}

// Plays a drag as the page sends it, begin, two changes and end, after a preset was selected. The
// edit has to give up that preset, and the next tick has to tell the page.
TEST(HostPage, SetFromThePageIsOneDawGestureAndLeavesThePreset) {
    EditorRig rig;
    rig.open();
    ASSERT_EQ(rig.host().loadPlugin(zipOf(richInstrument()), false), "");
    rig.call("oqInit");
    rig.host().selectPreset(1);
    // Sends the selection out first, so the oqPreset event looked for at the end can only come
    // from the drag.
    EXPECT_EQ(namesOf(rig.tick()).contains("oqPreset"), true);

    GestureCounter counter;
    auto* slot = rig.host().slots.parameter(1);
    // Attached only for the drag, so nothing from the preset selection is counted, and taken off
    // again before the local counter goes out of scope.
    slot->addListener(&counter);
    rig.call("oqSet", {"cutoff", 500.0, "begin"});
    rig.call("oqSet", {"cutoff", 600.0, "change"});
    rig.call("oqSet", {"cutoff", 700.0, "change"});
    rig.call("oqSet", {"cutoff", 800.0, "end"});
    slot->removeListener(&counter);
    EXPECT_EQ(counter.begins, 1);
    EXPECT_EQ(counter.ends, 1);
    // begin and end carry values too: 500, 600, 700 and 800 make four changes.
    EXPECT_EQ(counter.changes, 4);

    // The id is already empty before the next tick runs, so the edit itself clears it and the
    // timer only reports it.
    EXPECT_EQ(presetId(rig.host()), "");
    // Stays false when no oqPreset arrives at all, so a missing event fails just as a wrong
    // payload does.
    bool sentEmptyPreset = false;
    for (const auto& [name, payload] : rig.tick())
        if (name == "oqPreset") sentEmptyPreset = payload.toString().isEmpty();
    EXPECT_TRUE(sentEmptyPreset) << "the page hears that no preset is selected any more";
}

TEST(HostPage, BypassAndPresets) {
    EditorRig rig;
    rig.open();
    // (Two presets with one id never reach the editor: the package reader
    // refuses a preset whose id differs from its file name.)
    ASSERT_EQ(rig.host().loadPlugin(zipOf(richInstrument()), false), "");
    // Without this call a tick would hold the host's events back, and the check below that bypass
    // is not echoed would prove nothing.
    rig.call("oqInit");
    rig.call("oqPreset", {"bright"});
    // No audio block runs in this test, so the index stays in pendingPreset where it can be read,
    // while the preset's id has changed already.
    EXPECT_EQ(rig.host().pendingPreset.load(), 1);
    EXPECT_EQ(presetId(rig.host()), "bright");
    rig.call("oqPreset", {"init"});
    EXPECT_EQ(rig.host().pendingPreset.load(), 0);
    // Put back to a number that is no preset's index, so any write caused by the unknown id would
    // show.
    rig.host().pendingPreset = -1;
    rig.call("oqPreset", {"unknown"});
    EXPECT_EQ(rig.host().pendingPreset.load(), -1);

    GestureCounter counter;
    rig.host().bypassParam->addListener(&counter);
    rig.call("oqBypass", {true});
    EXPECT_TRUE(rig.host().bypassParam->get());
    rig.call("oqBypass", {1}); // already on: no gesture
    rig.host().bypassParam->removeListener(&counter);
    EXPECT_EQ(counter.begins, 1);
    EXPECT_EQ(counter.ends, 1);
    EXPECT_FALSE(namesOf(rig.tick()).contains("oqBypass")) << "the page's own change is not echoed";

    rig.host().bypassParam->setValueNotifyingHost(0.0f); // from the DAW
    bool heard = false;
    // The same parameter changed from outside does reach the page: 0.0 means off, so the payload
    // must be false for heard to become true.
    for (const auto& [name, payload] : rig.tick())
        if (name == "oqBypass") heard = !static_cast<bool>(payload);
    EXPECT_TRUE(heard);
}

TEST(HostPage, ViewStopsTheAuditionAndStartsSyncsOnlyWhenSignedInAndDue) {
    {
        // The braces end this signed-out rig before the signed-in one is built, so the two never
        // run side by side.
        EditorRig rig;
        auto& editor = rig.open();
        // 48000 samples at a rate of 48000 make one second of sound. No block is rendered here, so
        // the audition ends because of the view change and not because the file ran out.
        const auto wav = oqtest::wavFile({1, 48000, 16, false}, std::vector<double>(48000, 0.1));
        const juce::File file =
            writeFile(rig.scratch.dir.getChildFile("a.wav"), juce::MemoryBlock(wav.data(), wav.size()));
        ASSERT_TRUE(rig.host().audition.play(file));
        rig.call("oqView", {"library"});
        EXPECT_TRUE(editor.isBrowsing());
        EXPECT_TRUE(rig.host().audition.isPlaying());
        EXPECT_FALSE(rig.sync->isRunning()) << "signed out: no sync";
        rig.call("oqView", {"plugin"});
        EXPECT_FALSE(editor.isBrowsing());
        EXPECT_FALSE(rig.host().audition.isPlaying());
    }
    // The argument signs the rig in, and a signed-in editor starts a sync of its own when it
    // opens.
    EditorRig rig(true);
    rig.open();
    // The editor's own start-up sync ends first.
    ASSERT_TRUE(rig.messages.runUntil([&] { return !rig.sync->isRunning(); }));
    // Delivers what the sync left in the queue, so the listing count taken next is settled.
    rig.messages.drain();
    const size_t listings = rig.account.listings();
    rig.call("oqView", {"library"});
    EXPECT_FALSE(rig.sync->isRunning()) << "the last sync ended less than a minute ago";
    // A sync that had started and ended within the call would not show in isRunning, but it would
    // have raised this count.
    EXPECT_EQ(rig.account.listings(), listings);
}

TEST(HostPage, LibraryRowsAndTheirReuse) {
    EditorRig rig;
    rig.open();
    EXPECT_EQ(json(rig.call("oqLibrary")), "[]");
    // Names run against files and ids: a.oq has the alpha id but is called Zeta, b.oq has the beta
    // id but is called Alpha. Only sorting by name puts b.oq in row 0.
    PackageFixture a = richInstrument();
    a.set("manifest.json", "/id", "oqp_alpha0001");
    a.set("manifest.json", "/name", "Zeta");
    PackageFixture b = richInstrument();
    b.set("manifest.json", "/id", "oqp_beta00001");
    b.set("manifest.json", "/name", "Alpha");
    const juce::File fa = rig.writePackage("a.oq", a);
    rig.writePackage("b.oq", b);
    rig.writePackage("fx.oq", PackageFixture::effect());
    const juce::var rows = rig.call("oqLibrary");
    ASSERT_EQ(rows.size(), 2) << "packages of the other kind are left out";
    EXPECT_EQ(rows[0]["name"].toString(), "Alpha");
    EXPECT_EQ(rows[1]["file"].toString(), fa.getFullPathName());
    EXPECT_EQ(rows[1]["version"].toString(), "1.0.0");
    // Read after the first listing has scanned the files. Nothing on disk changes before the next
    // call, so that one must be served from the cache and leave the count alone.
    const int scans = rig.editor->libraryScanCache().scansMade();
    rig.call("oqLibrary");
    EXPECT_EQ(rig.editor->libraryScanCache().scansMade(), scans);
}

TEST(HostPage, LoadFileChecksThePathAndTheNextTickAnnouncesThePackage) {
    EditorRig rig;
    rig.open();
    rig.call("oqInit");
    const juce::File fifo = rig.scratch.dir.getChildFile("pipe.oq");
    // Opening a pipe for reading waits for a writer, so the refusal has to come from looking at
    // the kind of file and not from trying to read it; otherwise this test would hang.
    ASSERT_EQ(::mkfifo(fifo.getFullPathName().toRawUTF8(), 0600), 0);
    EXPECT_EQ(rig.call("oqLoadFile", {fifo.getFullPathName()}).toString(),
              "Could not read " + fifo.getFullPathName() + ": it is not a regular file.");
    EXPECT_EQ(rig.call("oqLoadFile", {"relative.oq"}).toString(), "Could not read relative.oq");
    // This file is regular and readable, so the error must come from its four bytes and not from
    // its path.
    const juce::File bad = writeFile(rig.scratch.dir.getChildFile("bad.oq"), juce::MemoryBlock("nope", 4));
    EXPECT_TRUE(rig.call("oqLoadFile", {bad.getFullPathName()}).toString().startsWith("Not a .oq file"));
    const juce::File good = writeFile(rig.scratch.dir.getChildFile("good.oq"), zipOf(richInstrument()));
    EXPECT_EQ(rig.call("oqLoadFile", {good.getFullPathName()}).toString(), "");

    // A package change reaches the page as oqPlugin alone, even with a value
    // and a key changed in the same tick.
    rig.host().peakLevel.exchange(0.5f);
    // The key stays down over both ticks, so it is still there to be reported by the second one.
    rig.processor->keyboardState().noteOn(1, 60, 1.0f);
    EXPECT_EQ(namesOf(rig.tick()).joinIntoString(","), "oqPlugin");
    // The order of the names is part of the check: values, then level, then keys.
    EXPECT_EQ(namesOf(rig.tick()).joinIntoString(","), "oqValues,oqLevel,oqKeys")
        << "without a new oqInit the rest follows on the next tick";
}

TEST(HostPage, NothingButTheAuditionCheckBeforeTheFirstInit) {
    EditorRig rig;
    rig.open();
    // Leaves a level and a held key waiting, so the quiet ticks that follow show events being held
    // back and not a lack of them.
    rig.host().peakLevel.exchange(0.25f);
    rig.processor->keyboardState().noteOn(1, 64, 0.5f);
    std::vector<juce::String> sent;
    for (int i = 0; i < 8; ++i)
        for (const auto& e : rig.tick()) sent.push_back(e.first);
    EXPECT_TRUE(sent.empty()) << sent.size();

    const auto wav = oqtest::wavFile({1, 48000, 16, false}, std::vector<double>(48000, 0.1));
    const juce::File file = writeFile(rig.scratch.dir.getChildFile("b.wav"), juce::MemoryBlock(wav.data(), wav.size()));
    ASSERT_TRUE(rig.host().audition.play(file));
    juce::StringArray names;
    // Four ticks in a row take in exactly one round of the check, wherever its counter stood.
    for (int i = 0; i < 4; ++i) names.addArray(namesOf(rig.tick()));
    EXPECT_EQ(names.joinIntoString(","), "oqLibraryChanged") << "every 4th tick, without oqInit";
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(rig.tick().empty()) << "an unchanged file is not reported again";
}

// A tick compares the keyboard with the state the last tick saw instead of queueing each note, so
// the payload is a difference and an unchanged keyboard sends nothing.
TEST(HostPage, KeysReportOnlyWhatChangedBetweenTicks) {
    EditorRig rig;
    rig.open();
    rig.call("oqInit");
    auto& state = rig.processor->keyboardState();
    // Runs one tick and returns its oqKeys payload as text, or an empty string when there was
    // none. Each call moves the timer on, so calling it twice compares two ticks.
    auto keys = [&] {
        for (const auto& [name, payload] : rig.tick())
            if (name == "oqKeys") return json(payload);
        return juce::String();
    };
    state.noteOn(1, 60, 0.5f);
    state.noteOff(1, 60, 0.0f);
    EXPECT_EQ(keys(), "") << "a press and release within one tick is not reported";

    state.noteOn(1, 62, 1.0f);
    state.noteOn(1, 48, 0.25f);
    // Notes are listed from low to high, not as they were pressed, with the velocity scaled to
    // 127: 0.25 gives 31.75, sent as 32, and 1.0 gives 127.
    EXPECT_EQ(keys(), R"({"on": [[48, 32], [62, 127]], "off": []})");
    EXPECT_EQ(keys(), "");
    state.noteOn(1, 62, 0.5f); // pressed again with another velocity
    state.noteOff(1, 48, 0.0f);
    // A held key struck again is listed as on because its velocity changed, 0.5 giving 63.5 and so
    // 64. Released keys are bare note numbers.
    EXPECT_EQ(keys(), R"({"on": [[62, 64]], "off": [48]})");

    // The page's keys clamp their arguments.
    rig.call("oqNoteOn", {200, 0});
    // 200 comes down to 127, the highest MIDI note. Velocity 0 goes up to 1, since MIDI reads a
    // note-on with velocity 0 as a release.
    EXPECT_TRUE(state.isNoteOn(1, 127));
    EXPECT_EQ(rig.editor->keyVelocityOf(127), 1);
    // 500 is clamped to the same 127, so it releases the key that the clamped press is holding.
    rig.call("oqNoteOff", {500});
    EXPECT_FALSE(state.isNoteOn(1, 127));
    rig.call("oqNoteOn", {60}); // one argument: nothing
    EXPECT_FALSE(state.isNoteOn(1, 60));
}

TEST(HostPage, LevelIsThePeakSinceTheLastTick) {
    EditorRig rig;
    rig.open();
    rig.call("oqInit");
    rig.host().peakLevel.exchange(0.75f);
    // No peak is negative, so a tick that sends no oqLevel fails the comparison below.
    double level = -1;
    for (const auto& [name, payload] : rig.tick())
        if (name == "oqLevel") level = payload;
    EXPECT_DOUBLE_EQ(level, 0.75);
    // The tick takes the peak and leaves 0 behind, so a loud moment is reported once and the next
    // tick starts afresh.
    EXPECT_FLOAT_EQ(rig.host().peakLevel.load(), 0.0f);
}

TEST(HostPage, HiddenFaceDropsEventsButKeepsTheRecords) {
    EditorRig rig;
    rig.open();
    rig.call("oqInit");
    ASSERT_EQ(rig.host().loadPlugin(zipOf(richInstrument()), false), "");
    // Hidden after the load with no tick in between, so it is the hidden tick that first notices
    // the new package.
    rig.face->setVisible(false);
    EXPECT_TRUE(rig.tick().empty());
    rig.face->setVisible(true);
    EXPECT_EQ(namesOf(rig.tick()).contains("oqPlugin"), false) << "the change was recorded while hidden";
}

// The native answers at once with no value, and the choice comes later through the chooser's
// callback. The outcome therefore goes to the editor's status line and not back to the page's
// call.
TEST(HostPage, PickFileAnswersFirstAndLoadsOnlyPlainFiles) {
    EditorRig rig;
    auto& editor = rig.open();
    EXPECT_TRUE(rig.call("oqPickFile").isVoid());
    // The lines below run this callback to stand for the user's pick, so an empty one has to end
    // the test here.
    ASSERT_TRUE(static_cast<bool>(rig.choose)) << "the chooser is open after the answer";
    EXPECT_EQ(rig.chooserStart, rig.library.plugins());

    rig.choose(rig.scratch.dir); // a folder: nothing
    // A folder is passed over in silence, not reported as an error.
    EXPECT_EQ(editor.getStatusText(), "");
    EXPECT_EQ(rig.host().view().id, "");

    const juce::File bad = writeFile(rig.scratch.dir.getChildFile("bad.oq"), juce::MemoryBlock("nope", 4));
    rig.choose(bad);
    EXPECT_TRUE(editor.getStatusText().startsWith("Not a .oq file"));
    EXPECT_EQ(editor.getStatusColour(), oqhost::kWarn);

    const juce::File good = writeFile(rig.scratch.dir.getChildFile("good.oq"), zipOf(richInstrument()));
    rig.choose(good);
    // The good file also clears the warning the bad one left behind.
    EXPECT_EQ(editor.getStatusText(), "");
    EXPECT_NE(rig.host().view().id, "");
}

TEST(HostPage, OpenFolderCreatesAndRevealsThePluginsFolder) {
    EditorRig rig;
    rig.open();
    // Has to hold first, or finding the folder afterwards would not show that the native created
    // it.
    ASSERT_FALSE(rig.library.plugins().exists());
    rig.call("oqOpenFolder");
    EXPECT_TRUE(rig.library.plugins().isDirectory());
    // The rig records each revealed path; a single path with no separator means one reveal.
    EXPECT_EQ(rig.revealed.joinIntoString("|"), rig.library.plugins().getFullPathName());
}

TEST(HostPage, NativesOfAClosedEditorAnswerWithNoValue) {
    EditorRig rig;
    rig.open();
    const oq::webview::Options options = rig.face->options; // the bridge keeps its copy
    rig.editor.reset();
    // The editor that used this face is gone, so the rig must not keep pointing at it.
    rig.face = nullptr;
    for (const auto& [name, fn] : options.getNativeFunctions()) {
        if (name.toString() == "oqOpenFolder") continue; // needs no editor
        int answers = 0;
        // Starts as text, which is neither void nor an array, so a native that never answers
        // cannot pass for one that answered with nothing.
        juce::var answer = "unset";
        // Three arguments are as many as oqSet needs, so the calls are not turned away for being
        // too short before they look for the editor.
        fn({"a", "b", "c"}, [&](juce::var v) {
            ++answers;
            answer = v;
        });
        EXPECT_EQ(answers, 1) << name.toString();
        if (name.toString() == "oqLibrary")
            EXPECT_EQ(json(answer), "[]");
        else
            EXPECT_TRUE(answer.isVoid()) << name.toString();
    }
}

TEST(HostPage, WithoutAFaceTheTimerStillSyncsSlots) {
    // The second argument leaves the face out, so the tick is made by calling timerCallback
    // directly.
    EditorRig rig(false, false);
    auto& editor = rig.open();
    EXPECT_EQ(editor.getFace(), nullptr);
    ASSERT_EQ(rig.host().loadPlugin(zipOf(richInstrument()), false), "");
    rig.host().slots.parameter(1)->setValueNotifyingHost(0.9f);
    rig.host().selectPreset(1);
    // The engine applies the preset on the audio thread; the tick then
    // brings the slot back to the engine's value.
    juce::MidiBuffer midi;
    Rendered out;
    runBlock(*rig.processor, 256, midi, out);
    editor.timerCallback();
    // The slot moves off 0.9 only if the block applied the preset and the tick then copied the
    // engine's value back. The preset's own cutoff must therefore not lie at 0.9.
    EXPECT_NE(slotValue(rig.host(), 1), 0.9f);
}

// The account listener and the account action: a pending sign-in shows its
// code and is cancelled by the action; a signed-in user gets a sync at once.
// While browsing, the 8th tick refreshes the account, and the page hears of
// it only when the object changed.
TEST(HostPage, AccountListenerActionAndRefreshWhileBrowsing) {
    EditorRig rig;
    auto& editor = rig.open();
    auto& auth = *rig.account.auth;
    // Keeps only the oqAccount payloads, as text, so other events in the same tick do not disturb
    // the counts.
    auto accountEvents = [&](const std::vector<std::pair<juce::String, juce::var>>& events) {
        juce::StringArray payloads;
        for (const auto& [name, payload] : events)
            if (name == "oqAccount") payloads.add(json(payload));
        return payloads;
    };
    auto setPending = [&] {
        // The var made from this pointer shares ownership of the object, so it is not deleted by
        // hand.
        auto* pending = new juce::DynamicObject();
        pending->setProperty("code", "WXYZ-1234");
        pending->setProperty("url", "https://id.orquilo.test/device");
        auth.setState(oq::net::AuthManager::State::Pending, juce::var(pending));
    };

    setPending();
    // Drops what opening the editor sent, so only the event of this state change is counted.
    rig.face->events.clear();
    rig.account.fx.messages.drain(); // the manager tells its listeners
    EXPECT_EQ(editor.getSignInButtonText(), "Cancel");
    EXPECT_EQ(editor.getAccountText(), "Finish signing in in your browser. Code: WXYZ-1234");
    const auto heard = accountEvents(rig.face->events);
    ASSERT_EQ(heard.size(), 1);
    EXPECT_TRUE(heard[0].contains(R"("state": "pending", "code": "WXYZ-1234", "who": "")")) << heard[0];

    rig.call("oqView", {"library"});
    auto ticks = [&](int n) {
        juce::StringArray payloads;
        for (int i = 0; i < n; ++i) payloads.addArray(accountEvents(rig.tick()));
        return payloads;
    };
    // Sixteen ticks take in two refreshes, and neither may send anything.
    EXPECT_TRUE(ticks(16).isEmpty()) << "an unchanged account is not sent again";
    // A change the listener has not delivered yet: the refresh finds it.
    auth.setState(oq::net::AuthManager::State::SignedOut, {});
    const auto refreshed = ticks(8);
    ASSERT_EQ(refreshed.size(), 1);
    EXPECT_TRUE(refreshed[0].contains(R"("state": "signed-out")"));
    rig.face->events.clear();
    // The late delivery brings the state the refresh has already sent, so it must not produce a
    // second event.
    rig.account.fx.messages.drain();
    EXPECT_TRUE(accountEvents(rig.face->events).isEmpty());

    // Pending once more and delivered this time, so the action finds a sign-in it has to cancel.
    setPending();
    rig.account.fx.messages.drain();
    EXPECT_TRUE(rig.call("oqAccountAction").isVoid());
    EXPECT_EQ(auth.currentState(), oq::net::AuthManager::State::SignedOut);
    EXPECT_EQ(editor.getSignInButtonText(), "Sign in");
    EXPECT_EQ(editor.getAccountText(), "Sign in to get the plugins you build on Orquilo.");

    EditorRig in(true);
    in.open();
    // The start-up sync must be over first, or the running sync seen after the action could be
    // that one.
    ASSERT_TRUE(in.messages.runUntil([&] { return !in.sync->isRunning(); }));
    in.messages.drain();
    const size_t listings = in.account.listings();
    in.call("oqAccountAction");
    EXPECT_TRUE(in.sync->isRunning()) << "sync now, whatever the interval";
    ASSERT_TRUE(in.messages.runUntil([&] { return !in.sync->isRunning(); }));
    in.messages.drain();
    EXPECT_GT(in.account.listings(), listings);
}
