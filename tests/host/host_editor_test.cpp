// The host window itself: its size, file drops, the key velocities it
// records for the page, messages to the user and the account panel.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "editor_fixture.h"
#include "support/alloc_guard.h"
#include "support/audio_fixtures.h"

using namespace oqhosttest;

namespace {

// The instrument with one sample slot "pad" played by a sampler.
PackageFixture samplerInstrument() {
    PackageFixture f = richInstrument();
    f.set("manifest.json", "/samples", Json::parse(R"([{"id": "pad", "name": "Pad"}])"));
    f.set("dsp/graph.json", "/voice/nodes/-",
          Json::parse(R"({"id": "smp", "type": "sampler@1", "params": {"slot": "pad", "root": 48}})"));
    return f;
}

juce::File writeWav(const juce::File& file) {
    const auto wav = oqtest::wavFile({1, 48000, 16, false}, std::vector<double>(4800, 0.25));
    return writeFile(file, juce::MemoryBlock(wav.data(), wav.size()));
}

juce::String lastError(oqhost::Host& host) {
    const juce::ScopedLock guard(host.lock);
    return host.lastError;
}

} // namespace

TEST(HostEditorWindow, OpensAtTheSavedSizeWithinTheLimitsAndWritesResizesBack) {
    struct Case {
        int savedWidth, savedHeight, width, height;
    };
    for (const Case c : {Case{760, 640, 760, 640}, Case{500, 300, 600, 420}, Case{3000, 2000, 2400, 1600},
                         Case{1200, 419, 1200, 420}}) {
        EditorRig rig;
        rig.host().editorWidth = c.savedWidth;
        rig.host().editorHeight = c.savedHeight;
        auto& editor = rig.open();
        EXPECT_EQ(editor.getWidth(), c.width) << c.savedWidth;
        EXPECT_EQ(editor.getHeight(), c.height) << c.savedHeight;
        // The face takes the whole window, whatever its size.
        EXPECT_EQ(rig.face->getBounds(), editor.getLocalBounds());
        editor.setSize(900, 700);
        for (juce::Component* child : editor.getChildren()) {
            if (child->isVisible() && child != rig.face) {
                EXPECT_NE(dynamic_cast<juce::ResizableCornerComponent*>(child), nullptr)
                    << "with a face only the corner resizer shows beside it";
            }
        }
        EXPECT_EQ(rig.host().editorWidth.load(), 900);
        EXPECT_EQ(rig.host().editorHeight.load(), 700);
        EXPECT_EQ(rig.face->getBounds(), juce::Rectangle<int>(0, 0, 900, 700));
    }
    EditorRig fresh;
    EXPECT_EQ(fresh.open().getBounds().getWidth(), 760) << "a new host opens at 760 x 640";
}

TEST(HostEditorWindow, InterestedOnlyInPackagesAndSamples) {
    EditorRig rig;
    auto& editor = rig.open();
    const std::vector<std::pair<juce::StringArray, bool>> cases = {
        {{}, false},         {{"/a/b.mp3"}, false}, {{"/a/b.mp3", "/a/c.WAV"}, true},
        {{"/a/p.OQ"}, true}, {{"/a/s.Flac"}, true}, {{"/a/oq"}, false},
    };
    for (const auto& [paths, interested] : cases)
        EXPECT_EQ(editor.isInterestedInFileDrag(paths), interested) << paths.joinIntoString(",");
}

TEST(HostEditorWindow, DroppedFilesReportThroughTheStatusLine) {
    EditorRig rig;
    auto& editor = rig.open();
    const juce::File dir = rig.scratch.dir;

    // Ignored: nothing shown, nothing stored.
    writeFile(dir.getChildFile("song.mp3"), juce::MemoryBlock("x", 1));
    editor.filesDropped({dir.getChildFile("song.mp3").getFullPathName()}, 0, 0);
    EXPECT_EQ(editor.getStatusText(), "");

    // A sample before any package, named in capitals.
    const juce::File wav = writeWav(dir.getChildFile("KICK.WAV"));
    editor.filesDropped({wav.getFullPathName()}, 0, 0);
    EXPECT_EQ(editor.getStatusText(), "Load a .oq first.");
    EXPECT_EQ(editor.getStatusColour(), oqhost::kWarn);
    EXPECT_EQ(lastError(rig.host()), "Load a .oq first.");

    // Two packages: both load in order, the line shows the second outcome.
    const juce::File first = writeFile(dir.getChildFile("first.oq"), zipOf(richInstrument()));
    const juce::File effect = writeFile(dir.getChildFile("fx.oq"), zipOf(PackageFixture::effect()));
    editor.filesDropped({first.getFullPathName(), effect.getFullPathName()}, 0, 0);
    EXPECT_EQ(rig.host().view().id, juce::String(richInstrument().doc("manifest.json")["id"].get<std::string>()));
    EXPECT_EQ(editor.getStatusText(), "This is an effect. Load it in Orquilo FX.");
    editor.filesDropped({first.getFullPathName()}, 0, 0);
    EXPECT_EQ(editor.getStatusText(), "") << "a successful load clears the line";

    // The loaded package has no sample slot.
    const juce::File flac = writeFile(dir.getChildFile("pad.flac"), [] {
        const auto bytes = oqtest::silentFlac(1, 48000, 4800);
        return juce::MemoryBlock(bytes.data(), bytes.size());
    }());
    editor.filesDropped({flac.getFullPathName()}, 0, 0);
    EXPECT_EQ(editor.getStatusText(), "This plugin has no sample slot.");

    // With a slot the sample is kept for the plug-in state.
    ASSERT_EQ(rig.host().loadPlugin(zipOf(samplerInstrument()), false), "");
    editor.filesDropped({wav.getFullPathName()}, 0, 0);
    EXPECT_EQ(editor.getStatusText(), "Sample: KICK.WAV");
    EXPECT_EQ(editor.getStatusColour(), oqhost::kDim);
    {
        const juce::ScopedLock guard(rig.host().lock);
        ASSERT_EQ(rig.host().userSamples.count("pad"), 1u);
        EXPECT_EQ(rig.host().userSamples["pad"].fileName, "KICK.WAV");
    }

    // A file the engine cannot decode is an error, never a success.
    const juce::File junk = writeFile(dir.getChildFile("junk.wav"), juce::MemoryBlock("not audio", 9));
    editor.filesDropped({junk.getFullPathName()}, 0, 0);
    EXPECT_NE(editor.getStatusText(), "");
    EXPECT_FALSE(editor.getStatusText().startsWith("Sample: "));
    EXPECT_EQ(editor.getStatusColour(), oqhost::kWarn);
}

// Devices and pipes named like packages or samples are refused before they
// are read (reading them would hang the DAW).
TEST(HostEditorWindow, DropsOfDevicesAndPipesAreRefused) {
    EditorRig rig;
    auto& editor = rig.open();
    ASSERT_EQ(rig.host().loadPlugin(zipOf(samplerInstrument()), false), "");
    const juce::File fifo = rig.scratch.dir.getChildFile("pipe.oq");
    ASSERT_EQ(::mkfifo(fifo.getFullPathName().toRawUTF8(), 0600), 0);
    const juce::File zero = rig.scratch.dir.getChildFile("zero.wav");
    ASSERT_EQ(::symlink("/dev/zero", zero.getFullPathName().toRawUTF8()), 0);
    for (const juce::File& f : {fifo, zero}) {
        editor.filesDropped({f.getFullPathName()}, 0, 0);
        EXPECT_EQ(editor.getStatusText(), "Could not read " + f.getFullPathName() + ": it is not a regular file.");
        EXPECT_EQ(editor.getStatusColour(), oqhost::kWarn);
    }
}

TEST(HostEditorWindow, KeyVelocitiesFromTheKeyboardState) {
    EditorRig rig;
    auto& editor = rig.open();
    auto& state = rig.processor->keyboardState();
    struct Case {
        int note;
        float velocity;
        int recorded; // at `note`, after the note-on
    };
    for (const Case c :
         {Case{60, 0.001f, 1}, Case{61, 1.0f, 127}, Case{62, 0.5f, 64}, Case{0, 0.2f, 25}, Case{127, 0.0001f, 1}}) {
        state.noteOn(3, c.note, c.velocity); // any channel
        EXPECT_EQ(editor.keyVelocityOf(c.note), c.recorded) << c.note;
        state.noteOff(3, c.note, 0.0f);
        EXPECT_EQ(editor.keyVelocityOf(c.note), 0) << c.note;
    }
    {
        // The DAW's notes reach the listener on the audio thread.
        oqtest::RealtimeScope scope("key listener");
        editor.handleNoteOn(&state, 1, 70, 0.5f);
        editor.handleNoteOff(&state, 1, 70, 0.0f);
    }
    editor.handleNoteOn(&state, 1, 128, 1.0f);
    editor.handleNoteOn(&state, 1, -1, 1.0f);
    for (int n = 0; n < 128; ++n) ASSERT_EQ(editor.keyVelocityOf(n), 0) << "notes outside 0..127 change nothing";
}

TEST(HostEditorWindow, TheEffectHasNoKeyboard) {
    EditorRig rig;
    rig.keyboard = false;
    auto& editor = rig.open();
    EXPECT_FALSE(editor.hasKeyboard());
    rig.processor->keyboardState().noteOn(1, 60, 1.0f);
    EXPECT_EQ(editor.keyVelocityOf(60), 0);
    rig.call("oqNoteOn", {60, 100});
    EXPECT_FALSE(rig.processor->keyboardState().isNoteOn(1, 60 + 1));
}

TEST(HostEditorWindow, ShowMessageToastsOnThePageAndAlwaysSetsTheStatusLine) {
    struct Case {
        const char* text;
        bool isError;
        juce::Colour colour;
        bool toast;
    };
    EditorRig rig;
    auto& editor = rig.open();
    for (const Case c :
         {Case{"Could not read /x.oq", true, oqhost::kWarn, true}, Case{"Sample: a.wav", false, oqhost::kDim, true},
          Case{"", true, oqhost::kDim, false}, Case{"", false, oqhost::kDim, false}}) {
        rig.face->events.clear();
        editor.showMessage(c.text, c.isError);
        EXPECT_EQ(editor.getStatusText(), c.text);
        EXPECT_EQ(editor.getLastMessage(), c.text);
        EXPECT_EQ(editor.getStatusColour(), c.colour) << c.text;
        ASSERT_EQ(rig.face->events.size(), c.toast ? 1u : 0u) << c.text;
        if (c.toast) {
            EXPECT_EQ(rig.face->events[0].first, "oqMessage");
            EXPECT_EQ(
                juce::JSON::toString(rig.face->events[0].second, true),
                juce::JSON::toString(juce::JSON::parse(juce::String("{\"text\": ") + juce::JSON::toString(c.text) +
                                                       ", \"error\": " + (c.isError ? "true" : "false") + "}"),
                                     true));
        }
    }
    // Without a face the line still shows it.
    EditorRig fallback(false, false);
    auto& native = fallback.open();
    EXPECT_EQ(native.getFace(), nullptr);
    native.showMessage("Load a .oq first.", true);
    EXPECT_EQ(native.getStatusText(), "Load a .oq first.");
}

TEST(HostEditorWindow, AccountPanelFollowsTheSignInState) {
    EditorRig out;
    auto& editor = out.open();
    EXPECT_EQ(editor.getSignInButtonText(), "Sign in");
    EXPECT_EQ(editor.getAccountText(), "Sign in to get the plugins you build on Orquilo.");
    const juce::var account = editor.accountVar();
    EXPECT_EQ(account["state"].toString(), "signed-out");
    EXPECT_EQ(account["who"].toString(), "");
    EXPECT_EQ(account["audioLine"].toString(), "0 audio files. Click to audition, drag a saved one into your DAW.");

    EditorRig in(true);
    auto& signedIn = in.open();
    EXPECT_EQ(signedIn.accountVar()["state"].toString(), "signed-in");
    // Opening while signed in starts a sync; the next refresh shows it and
    // the button waits for it.
    EXPECT_TRUE(in.sync->isRunning());
    signedIn.updateAccount();
    EXPECT_EQ(signedIn.getSignInButtonText(), "Syncing...");
    EXPECT_FALSE(signedIn.isSignInButtonEnabled());
    EXPECT_TRUE(signedIn.getAccountText().endsWith("Syncing..."));
    ASSERT_TRUE(in.messages.runUntil([&] { return !in.sync->isRunning(); }));
    in.messages.drain();
    EXPECT_EQ(signedIn.getSignInButtonText(), "Sync") << "the sync listener refreshes the panel";
    EXPECT_TRUE(signedIn.isSignInButtonEnabled());
    EXPECT_TRUE(namesOf(in.face->events).contains("oqLibraryChanged"))
        << "a sync whose audio refresh succeeded may have new audio rows";

    // Closing the last editor while a sync runs waits for the sync to end.
    EditorRig closing(true);
    closing.open();
    ASSERT_TRUE(closing.sync->isRunning());
    closing.editor.reset();
    EXPECT_FALSE(closing.sync->isRunning());
}

namespace {

TEST(HostEditorWindow, ASignInAnsweredAfterTheWindowClosedOpensNothing) {
    oqhosttest::EditorRig rig;
    // Both queues: the sign-in manager answers on its own, the editor's
    // answer is posted once more on the editor's.
    auto deliver = [&] {
        return rig.messages.runUntil([&] {
            rig.account.fx.messages.drain();
            return rig.account.auth->currentState() == oq::net::AuthManager::State::Pending &&
                   rig.account.fx.messages.drain() == 0 && rig.messages.drain() == 0;
        });
    };
    // Another window of the process keeps the sign-in going.
    rig.account.auth->addClient();
    auto& editor = rig.open();
    editor.onAccountClicked();
    rig.editor.reset();
    ASSERT_TRUE(deliver()) << "the identity provider answered";
    EXPECT_TRUE(rig.opened.isEmpty());

    // The same steps with the window open do open the verification page.
    rig.account.auth->cancelSignIn();
    rig.account.fx.messages.drain();
    auto& open = rig.open();
    open.onAccountClicked();
    ASSERT_TRUE(deliver());
    EXPECT_EQ(rig.opened.size(), 1);
    rig.editor.reset();
    rig.account.auth->removeClient();
}

// The window opens at most one browser window a second, whichever way it is
// asked: a link or new window of the page (through its face) or the
// sign-in page; one over the bound opens nothing.
TEST(HostEditorWindow, AtMostOneBrowserWindowASecond) {
    oqhosttest::EditorRig rig;
    auto& editor = rig.open();
    ASSERT_NE(rig.face, nullptr);
    ASSERT_TRUE(rig.face->openInBrowser != nullptr) << "the editor gives its face the window's opener";
    const juce::String url = "https://example.invalid/";
    int opened = 0;
    for (int i = 0; i < 50; ++i) opened += rig.face->openInBrowser(url) ? 1 : 0;
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(rig.opened, juce::StringArray(url)) << "50 links in one instant";

    struct Step {
        const char* what;
        std::int64_t afterMs; // since the step before
        bool link;            // through the face, else the sign-in page's way (the editor's opener)
        bool opens;
    };
    const Step steps[] = {
        {"the sign-in page in the same second", 0, false, false},
        {"a link 999 ms after the launch", 999, true, false},
        {"a link a second after the launch", 1, true, true},
        {"the sign-in page a second later", 1000, false, true},
        {"a link right after it", 1, true, false},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        rig.opened.clear();
        rig.nowMs += s.afterMs;
        EXPECT_EQ(s.link ? rig.face->openInBrowser(url) : editor.openInBrowser(url), s.opens);
        EXPECT_EQ(rig.opened.size(), s.opens ? 1 : 0);
    }
}

} // namespace
