// The settings, state, cache and page natives (settings_*, state_*, cache_*,
// openExternal, ui_setScale, log) and the launcher's other users,
// files_reveal and files_chooseDragOut, through a recording page on the
// real processor and bridge. Links and folders leave through the real
// launcher, to a recording xdg-open placed first on PATH; the folder chooser
// is answered by the test through the chooser seam.
#include "bridge_rig.h"
#include "job_pool.h"
#include "scripted_chooser.h"

#include "files/paths.h"
#include "files/prepared_files.h"
#include "webview/launcher.h"

#include <filesystem>

namespace {

using oqtest::BridgeRig;
using oqtest::RecordingPage;

// The answer has to be there as soon as the call returns, because nothing drains the message queue
// in between. A native that answers twice or later fails the count; with no answer at all the
// caller gets a void value, which can also be a real answer, so the count is what tells them
// apart.
juce::var callOnce(RecordingPage& page, const juce::String& name, juce::Array<juce::var> args = {}) {
    page.call(name, std::move(args));
    auto answers = page.takeAnswers();
    EXPECT_EQ(answers.size(), 1u) << name << " answers at once";
    return answers.empty() ? juce::var() : answers.back();
}

// Calls a native that answers from a job, and waits for its answer.
juce::var callLater(BridgeRig& rig, const juce::String& name) {
    // The first check must come before any messages are run: it shows that the call itself left no
    // answer behind. Only then does the loop pump the rig's message thread until the job's answer
    // arrives.
    rig.page->call(name);
    EXPECT_TRUE(rig.page->takeAnswers().empty()) << name << " answers from a job, not on the message thread";
    std::vector<juce::var> answers;
    EXPECT_TRUE(rig.messages.runUntil([&] {
        auto more = rig.page->takeAnswers();
        // Each look takes the answers out of the page, so they are gathered here rather than read
        // again. The loop ends on the first one.
        answers.insert(answers.end(), more.begin(), more.end());
        return !answers.empty();
    }));
    return answers.empty() ? juce::var() : answers.front();
}

// A bridge of the test's own on the rig's processor, for services the rig
// does not give its bridge (the real launcher, a scripted chooser).
class OwnBridge {
  public:
    // The page is built from the options that bridge.addTo returns and is then attached, so calls
    // made on it reach this bridge and not the one behind the rig's window.
    OwnBridge(BridgeRig& rig, oq::BridgeServices services)
        : bridge(*rig.processor, std::move(services)), page(bridge.addTo({})) {
        bridge.attach(page, {});
    }
    ~OwnBridge() {
        // TheDragOutChooser detaches the bridge itself to stand for a closed window, so by the
        // time this runs there may be nothing left to detach.
        if (bridge.isAttached()) bridge.detach();
    }
    juce::var call(const juce::String& name, juce::Array<juce::var> args = {}) {
        return callOnce(page, name, std::move(args));
    }

    // Declared before the page because members are initialised in this order and the page's
    // constructor argument comes from the bridge. In the other order addTo would run on a bridge
    // that does not exist yet.
    oq::Bridge bridge;
    RecordingPage page;
};

// Two settings are stored first, then one object mixes keys that are taken with others that are
// not. The same text is then expected from the answer, the file on disk and settings_get, so
// memory and disk cannot drift apart unnoticed.
TEST(SettingsNatives, SetTakesOnlyThePagesKeysAndAlwaysSaves) {
    BridgeRig rig;
    rig.open();
    const auto file = rig.settings.file();
    rig.settings.set("dragOutFolder", "/music/out");
    rig.settings.set("mode", "studio");

    auto* partial = new juce::DynamicObject();
    // The var shares ownership of the object, so properties set through the raw pointer afterwards
    // are seen in it, and the object is freed with the last var that holds it.
    const juce::var given(partial);
    partial->setProperty("uiScale", 1.25);
    partial->setProperty("dragOutFolder", "/tmp/elsewhere");
    partial->setProperty("unknown", 1);
    partial->setProperty("mode", oq::obj({{"nested", true}}));
    partial->setProperty("coachSeen", true);
    // Key names are matched with their case: this one must neither overwrite uiScale's 1.25 nor
    // appear as a key of its own.
    partial->setProperty("UISCALE", 2);
    partial->setProperty("previewOutput", "system");
    partial->setProperty("dragOutFormat", "MP3");
    partial->setProperty("cacheCapGB", juce::Array<juce::var>{1, 2});

    const auto answer = callOnce(*rig.page, "settings_set", {given});
    // The two keys stored before keep their values and their place at the front. Of the nine
    // given, uiScale, coachSeen, previewOutput and dragOutFormat follow in the order they were
    // set; the other five leave no trace.
    const auto expected = R"({"dragOutFolder": "/music/out", "mode": "studio", "uiScale": 1.25, "coachSeen": true, )"
                          R"("previewOutput": "system", "dragOutFormat": "MP3"})";
    EXPECT_EQ(oqtest::jsonOf(answer), expected);
    EXPECT_EQ(oqtest::jsonOf(juce::JSON::parse(file)), expected) << "saved";
    EXPECT_EQ(oqtest::jsonOf(callOnce(*rig.page, "settings_get")), expected);

    // Values are not checked; anything but an object writes the file anyway.
    struct Case {
        const char* name;
        juce::Array<juce::var> args;
    };
    const Case others[] = {{"no argument", {}}, {"an array", {juce::Array<juce::var>{1}}}, {"text", {"uiScale"}}};
    for (const auto& c : others) {
        SCOPED_TRACE(c.name);
        // With the file gone, finding it again after the call proves a write took place, even
        // though no setting changed. A save skipped for lack of changes would fail here.
        ASSERT_TRUE(file.deleteFile());
        EXPECT_EQ(oqtest::jsonOf(callOnce(*rig.page, "settings_set", c.args)), expected);
        EXPECT_EQ(oqtest::jsonOf(juce::JSON::parse(file)), expected);
    }
    // 3 is far above the 1.25 that ui_setScale stops at, yet settings_set stores it as given. Code
    // that reads uiScale back cannot rely on the stored value being in range.
    EXPECT_EQ(static_cast<double>(callOnce(*rig.page, "settings_set", {oq::obj({{"uiScale", 3}})})["uiScale"]), 3.0);
}

// The scale is limited to 0.85 to 1.25 and held as a float. The same limited value must appear in
// the answer, in the stored setting and in the window's size, which is 1200 by 760 at scale 1.
TEST(SettingsNatives, ScaleIsAFloatWithinItsRange) {
    struct Case {
        juce::var given;
        float scale;
    };
    // 0.5 is raised to 0.85 and 1.3 lowered to 1.25, while 1.1 passes as it is. Text that is not a
    // number reads as 0 and so ends at the lower limit, as does a missing argument.
    const Case cases[] = {{0.5, 0.85f}, {0.85, 0.85f}, {1.1, 1.1f}, {1.3, 1.25f}, {"x", 0.85f}, {juce::var(), 0.85f}};
    BridgeRig rig;
    auto& editor = rig.open();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given.toString().toStdString());
        juce::Array<juce::var> args;
        // A void entry in the table stands for a call with no argument at all, not for one that
        // passes null.
        if (!c.given.isVoid()) args.add(c.given);
        const auto answer = callOnce(*rig.page, "ui_setScale", args);
        EXPECT_EQ(oqtest::keysOf(answer), juce::StringArray({"ok", "scale"}));
        EXPECT_EQ(static_cast<double>(answer["scale"]), static_cast<double>(c.scale)) << "the float's exact value";
        EXPECT_EQ(static_cast<double>(rig.settings.getValue("uiScale", {})), static_cast<double>(c.scale));
        // At 1.1 the window is 1320 by 836, at 0.85 it is 1020 by 646.
        EXPECT_EQ(editor.getWidth(), juce::roundToInt(1200 * c.scale));
        EXPECT_EQ(editor.getHeight(), juce::roundToInt(760 * c.scale));
    }
    // 1.1 has no exact float, so the page gets back the nearest one written out as a double.
    // Comparing the answer with 1.1 for equality would fail.
    EXPECT_EQ(oqtest::jsonOf(callOnce(*rig.page, "ui_setScale", {1.1})), R"({"ok": true, "scale": 1.100000023841858})");

    // With the window closed only the setting changes; the next window opens at it.
    OwnBridge closed(rig, rig.bridgeServices);
    rig.close();
    closed.call("ui_setScale", {1.2});
    // No window was there to resize when the scale was set, so a width of 1440 can only come from
    // the stored setting.
    EXPECT_EQ(rig.open().getWidth(), juce::roundToInt(1200 * 1.2f));
}

// Counts the DAW's notices of a state change that is not a parameter.
class DawListener : public juce::AudioProcessorListener {
  public:
    void audioProcessorParameterChanged(juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails& details) override {
        // A host is also told of changes in latency, programs and parameter information through
        // this callback; those must not add to the count.
        if (details.nonParameterStateChanged) ++notices;
    }
    int notices = 0;
};

// Asks the processor for the same bytes a DAW would store in its project, so tests can compare the
// saved text exactly.
std::string projectState(oq::OrquiloProcessor& p) {
    juce::MemoryBlock block;
    p.getStateInformation(block);
    return block.toString().toStdString();
}

// Each step checks two things together: the bytes the project would hold, and how many times the
// DAW was told that the project changed. A refused or unchanged state must move neither.
TEST(SettingsNatives, StateIsKeptInTheProjectWhenItFits) {
    BridgeRig rig;
    rig.open();
    auto& p = *rig.processor;
    DawListener daw;
    p.addListener(&daw);

    EXPECT_TRUE(callOnce(*rig.page, "state_load").isVoid()) << "nothing saved yet";
    const auto session = juce::JSON::parse(R"({"localSessionId": "s1", "tab": "daw", "liked": [1, 2]})");
    EXPECT_EQ(oqtest::jsonOf(callOnce(*rig.page, "state_save", {session})), R"({"ok": true})");
    EXPECT_EQ(daw.notices, 1);
    EXPECT_EQ(oqtest::jsonOf(callOnce(*rig.page, "state_load")), oqtest::jsonOf(session));
    EXPECT_EQ(projectState(p), R"({"schema":1,"ui":{"localSessionId":"s1","tab":"daw","liked":[1,2]}})");

    // The same state again (switching tabs back and forth): the project is
    // not marked as modified.
    callOnce(*rig.page, "state_save",
             {juce::JSON::parse(R"({"localSessionId": "s1", "tab": "daw", "liked": [1, 2]})")});
    // The second state is a freshly parsed object with equal content, so sameness has to be judged
    // by content. Comparing object identity would raise the count to 2 here.
    EXPECT_EQ(daw.notices, 1);
    callOnce(*rig.page, "state_save",
             {juce::JSON::parse(R"({"localSessionId": "s1", "tab": "sounds", "liked": [1, 2]})")});
    EXPECT_EQ(daw.notices, 2);

    // Too large for the project: refused, the state and the project as they were.
    const auto before = projectState(p);
    const std::string head = R"({"schema":1,"ui":")";
    // Builds a text state whose saved project is exactly projectBytes long. The head takes 18
    // bytes and the closing quote and brace take 2, so 65536 needs 65516 letters. The letters are
    // plain ASCII, one byte each with nothing to escape, or the sum would not hold.
    const auto text = [&](std::size_t projectBytes) {
        return juce::var(juce::String(std::string(projectBytes - head.size() - 2, 'y')));
    };
    // One byte over the limit, paired with the 65536 case further down, pins the boundary from
    // both sides.
    const auto refused = callOnce(*rig.page, "state_save", {text(65537)});
    EXPECT_FALSE(static_cast<bool>(refused["ok"]));
    EXPECT_EQ(refused["error"].toString(), "This session is too large to keep in the DAW project.");
    EXPECT_EQ(projectState(p), before);
    EXPECT_EQ(daw.notices, 2);
    // An object rather than a bare text, and well over the limit, to show that the size is taken
    // from the whole written state.
    const auto bigSession = oq::obj({{"blob", juce::String(std::string(70000, 'x'))}});
    EXPECT_FALSE(static_cast<bool>(callOnce(*rig.page, "state_save", {bigSession})["ok"]));
    EXPECT_EQ(projectState(p), before);
    // 65,536 bytes in the project are kept.
    EXPECT_TRUE(static_cast<bool>(callOnce(*rig.page, "state_save", {text(65536)})["ok"]));
    EXPECT_EQ(projectState(p).size(), 65536u);
    EXPECT_EQ(daw.notices, 3);

    // A state the project could not give back (nesting beyond its reader's
    // bound) is refused too.
    juce::var deep = juce::Array<juce::var>();
    // The innermost array is wrapped 300 times, which gives 301 levels. The text stays a few
    // hundred bytes long, so only its depth can be the reason for refusing it.
    for (int i = 0; i < 300; ++i) deep = juce::Array<juce::var>{deep};
    EXPECT_FALSE(static_cast<bool>(callOnce(*rig.page, "state_save", {deep})["ok"]));
    // Still the size of the state saved before, so the refused one has not replaced it.
    EXPECT_EQ(projectState(p).size(), 65536u);

    // null is a state like any other; no argument saves null too.
    callOnce(*rig.page, "state_save", {juce::var()});
    EXPECT_EQ(oqtest::jsonOf(callOnce(*rig.page, "state_load")), "null");
    EXPECT_EQ(projectState(p), R"({"schema":1,"ui":null})");
    EXPECT_EQ(daw.notices, 4);
    callOnce(*rig.page, "state_save");
    EXPECT_EQ(daw.notices, 4) << "unchanged";
    // The listener is declared after the rig and so is destroyed before the processor. Left
    // registered, it would be a dangling pointer for any notice sent while the rig is taken down.
    p.removeListener(&daw);
}

// A recording xdg-open first on PATH: each start appends its argument count
// and arguments as one line.
class RecordingXdgOpen {
  public:
    explicit RecordingXdgOpen(oqtest::TempHome& home) : record_(home.root().getChildFile("xdg-open.log")) {
        const auto bin = home.root().getChildFile("bin");
        bin.createDirectory();
        const auto script = bin.getChildFile("xdg-open");
        // Writing the argument count beside the joined arguments tells one argument with a blank
        // in it from two: "a b" records 1|a b, while a and b record 2|a b. The file is written
        // without a byte-order mark and with bare line feeds, since a shell script with either a
        // mark or CR LF on its first line would not start.
        script.replaceWithText("#!/bin/sh\nprintf '%s|%s\\n' \"$#\" \"$*\" >> '" + record_.getFullPathName() + "'\n",
                               false, false, "\n");
        script.setExecutePermission(true);
        const char* path = std::getenv("PATH");
        // The lookup takes the first match, so this folder has to come before the system's own or
        // a real browser could open during the test. The old PATH stays behind it for other
        // programs.
        home.setEnv("PATH", bin.getFullPathName().toStdString() + ":" + (path != nullptr ? path : "/usr/bin:/bin"));
    }

    // Runs `act`, then waits until `expected` lines and a marker of our own
    // have been recorded; answers every line recorded since the last call
    // (the marker left out). A start `act` made that was not expected shows
    // up here or in a later call: its process started before the marker's.
    juce::StringArray after(const std::function<void()>& act, int expected) {
        act();
        // The number makes each marker unique, so a line from an earlier call can never be taken
        // for this one's.
        const auto marker = "marker-" + juce::String(++markers_);
        EXPECT_TRUE(oq::webview::launchXdgOpen(marker));
        juce::StringArray lines;
        const bool done = oqtest::ManualMessageThread().runUntil([&] {
            lines = fresh();
            // The launched processes run side by side and may write in either order, so neither
            // test is enough alone. With one launch expected, the wait ends at two lines, one of
            // them the marker.
            return lines.size() >= expected + 1 && lines.contains("1|" + marker);
        });
        EXPECT_TRUE(done) << lines.joinIntoString("\n");
        // Counted while the marker is still in the list: fresh() skips this many lines of the
        // file, and the marker is one of them. Done after the removal, the next call would see
        // this marker again.
        seen_ += lines.size();
        lines.removeString("1|" + marker);
        return lines;
    }

    // What was recorded after the last call.
    juce::StringArray fresh() const {
        juce::StringArray all;
        all.addLines(record_.loadFileAsString());
        // seen_ counts lines after this filter, so the filter must run before the skip. A launch
        // with an empty argument is not lost to it, because it still records 1| on its line.
        all.removeEmptyStrings();
        all.removeRange(0, seen_);
        return all;
    }

  private:
    juce::File record_;
    int markers_ = 0;
    int seen_ = 0;
};

// Each address goes through the real launcher, and the recorded command line is compared with it.
// Letters in capitals and shell characters have to arrive unchanged; other schemes, blanks,
// options and empty input must start no process.
TEST(SettingsNatives, OpenExternalOpensOnlyWebAddressesAsOneArgument) {
    BridgeRig rig;
    RecordingXdgOpen xdg(rig.home);
    auto services = rig.bridgeServices;
    services.openInBrowser = nullptr; // the launcher
    OwnBridge own(rig, services);
    struct Case {
        juce::var address;
        bool opened;
    };
    const Case cases[] = {
        {"https://orquilo.example/account?tab=plan", true},
        {"http://orquilo.example/help", true},
        {"HTTPS://orquilo.example/CAPS", true},
        {"https://orquilo.example/$(touch${IFS}/tmp/x);id", true}, // no shell: one argument as given
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"data:text/html,<script>alert(1)</script>", false},
        {"mailto:someone@orquilo.example", false},
        {"https://orquilo.example/a b", false},
        {"--help", false},
        {"", false},
        {juce::var(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address.toString().toStdString());
        oqtest::gRigNow += oq::webview::LaunchLimit::kIntervalMs; // one launch a second is allowed
        juce::Array<juce::var> args;
        if (!c.address.isVoid()) args.add(c.address);
        juce::var answer;
        const auto launched = xdg.after([&] { answer = own.call("openExternal", args); }, c.opened ? 1 : 0);
        // The answer is the same for an address that is opened and one that is ignored, so the
        // page cannot tell them apart. Only the recorded launches show the difference.
        EXPECT_EQ(oqtest::jsonOf(answer), R"({"ok": true})");
        // The leading 1 proves that the whole address reached the program as a single argument,
        // with nothing in it expanded or split.
        EXPECT_EQ(launched, c.opened ? juce::StringArray("1|" + c.address.toString()) : juce::StringArray());
    }
}

// A page in a loop must not bury the DAW under browser windows: one launch
// a second for the window, whichever way the page asks (openExternal, a
// link or new window through its face, a sign-in page), and a call over the
// bound says so and opens nothing.
TEST(SettingsNatives, AtMostOneBrowserWindowASecond) {
    // Time here is the rig's own clock, which moves only when the test adds to it. The 50 calls
    // therefore share one instant, however long they take to run.
    BridgeRig rig;
    rig.open();
    const juce::String url = "https://example.invalid/";
    int refused = 0;
    for (int i = 0; i < 50; ++i) {
        const auto answer = callOnce(*rig.page, "openExternal", {url});
        // A refused call answers with an error object, whose ok does not read as true, so it adds
        // one. The first call opens the page and the other 49 are refused.
        refused += answer["ok"] ? 0 : 1;
        if (i > 0) {
            EXPECT_EQ(oqtest::jsonOf(answer),
                      oqtest::jsonOf(oq::errorVar("Wait a moment before opening another page.")));
        }
    }
    EXPECT_EQ(rig.opened, juce::StringArray(url)) << "50 calls in one instant";
    EXPECT_EQ(refused, 49);

    struct Step {
        const char* what;
        std::int64_t afterMs; // since the step before
        bool link;            // through the face's opener (a link or a new window), else openExternal
        bool opens;
    };
    // The second is counted from the last launch, not from the last attempt. After 999 ms the call
    // is refused, and 1 ms later the next one opens, although a refusal came just before it. The
    // link at 10 ms is refused in the same way, and the one 990 ms after that opens at exactly
    // 1000 ms. Links and openExternal share one limit, so either can use up the other's turn.
    const Step steps[] = {
        {"a link in the same second", 0, true, false},
        {"openExternal 999 ms after the launch", 999, false, false},
        {"openExternal a second after the launch", 1, false, true},
        {"a link right after it", 10, true, false},
        {"a link a second later", 990, true, true},
        {"openExternal right after the link", 0, false, false},
        {"openExternal a minute later", 60000, false, true},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        // Emptied before each step so that the size checked at its end counts this step's launches
        // alone.
        rig.opened.clear();
        oqtest::gRigNow += s.afterMs;
        if (s.link) {
            ASSERT_TRUE(rig.page->openInBrowser != nullptr) << "the editor gives its face the window's opener";
            EXPECT_EQ(rig.page->openInBrowser(url), s.opens);
        } else {
            EXPECT_EQ(static_cast<bool>(callOnce(*rig.page, "openExternal", {url})["ok"]), s.opens);
        }
        EXPECT_EQ(rig.opened.size(), s.opens ? 1 : 0);
    }
}

// Decides by where a path really leads. Folders of the plug-in's own and files the user has chosen
// are shown, a file by opening the folder it is in; all the other cases start nothing, though the
// page gets the same answer.
TEST(SettingsNatives, RevealShowsOnlyOwnFoldersAndChosenFiles) {
    BridgeRig rig;
    RecordingXdgOpen xdg(rig.home);
    const auto music = rig.home.home().getChildFile("Music/Orquilo");
    const auto cache = oq::paths::cache();
    const auto owned = oq::paths::session("s1").getChildFile("files/loop.wav");
    const auto chosen = rig.home.root().getChildFile("picked/take.wav");
    const auto outside = rig.home.home().getChildFile("secret.txt");
    for (const auto& f : {owned, chosen, outside}) {
        f.getParentDirectory().createDirectory();
        ASSERT_TRUE(f.replaceWithText("x"));
    }
    // The chosen file lies outside the plug-in's folders, just as secret.txt does. This
    // registration is the one difference between them, and the reason its folder may be shown.
    oq::paths::allowUserFile(chosen);
    // The climbing case passes through this folder, so it has to exist; otherwise that path could
    // be turned down just for being missing.
    ASSERT_TRUE(cache.getChildFile("downloads").createDirectory());
    const auto link = oq::paths::cache().getChildFile("link.txt");
    // The link's own path is inside the cache while its target is not, so a check of the path text
    // alone would let it through.
    ASSERT_TRUE(outside.createSymbolicLink(link, true));

    struct Case {
        const char* name;
        juce::var what;
        juce::String shown; // empty: nothing launched
    };
    const Case cases[] = {
        {"the drag-out folder", "dragOut", music.getFullPathName()},
        {"the cache", "cache", cache.getFullPathName()},
        {"a file of a session: its folder", owned.getFullPathName(), owned.getParentDirectory().getFullPathName()},
        {"a session's folder itself", owned.getParentDirectory().getFullPathName(),
         owned.getParentDirectory().getFullPathName()},
        {"a file the user chose: its folder", chosen.getFullPathName(), chosen.getParentDirectory().getFullPathName()},
        {"a file outside", outside.getFullPathName(), {}},
        {"a climb out of the cache", cache.getFullPathName() + "/downloads/../../../../home/secret.txt", {}},
        {"a link in the cache to a file outside", link.getFullPathName(), {}},
        {"a missing file", cache.getChildFile("gone.wav").getFullPathName(), {}},
        {"the home folder", rig.home.home().getFullPathName(), {}},
        {"a relative path", "Music", {}},
        {"a home-relative path", "~/secret.txt", {}},
        {"nothing", juce::var(), {}},
    };
    rig.open();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        juce::var answer;
        const auto launched =
            xdg.after([&] { answer = callOnce(*rig.page, "files_reveal", {c.what}); }, c.shown.isEmpty() ? 0 : 1);
        EXPECT_EQ(oqtest::jsonOf(answer), R"({"ok": true})");
        // The recorded argument is the folder even when a file was asked for, so loop.wav shows up
        // as its parent directory.
        EXPECT_EQ(launched, c.shown.isEmpty() ? juce::StringArray() : juce::StringArray("1|" + c.shown));
    }
    EXPECT_TRUE(music.isDirectory()) << "made when missing";
}

using oqtest::ScriptedChooser;

// Runs the native against a chooser the test answers by hand. The answer must come only after the
// choice, and only an acceptable folder may change the stored setting and the folder in use.
TEST(SettingsNatives, TheDragOutChooser) {
    BridgeRig rig;
    ScriptedChooser chooser;
    auto services = rig.bridgeServices;
    // The factory keeps a pointer to the chooser, and open choosers refer to it when they are
    // destroyed. It is therefore declared before the bridge, which must go first.
    services.openChooser = chooser.factory();
    auto own = std::make_unique<OwnBridge>(rig, services);
    const auto standard = rig.home.home().getChildFile("Music/Orquilo");
    const auto good = rig.home.home().getChildFile("Loops");
    ASSERT_TRUE(good.createDirectory());
    const auto aFile = rig.home.home().getChildFile("notes.txt");
    ASSERT_TRUE(aFile.replaceWithText("x"));

    // Opens a chooser, checks that the call is still waiting, then gives the choice and returns
    // the single answer that follows at once. An empty array stands for cancelling.
    const auto choose = [&](juce::Array<juce::File> chosen) {
        own->page.call("files_chooseDragOut");
        EXPECT_TRUE(own->page.takeAnswers().empty()) << "answered when the chooser closes";
        chooser.answer(std::move(chosen));
        auto answers = own->page.takeAnswers();
        EXPECT_EQ(answers.size(), 1u);
        return answers.empty() ? juce::var() : answers.front();
    };
    struct Case {
        const char* name;
        juce::Array<juce::File> chosen;
        std::string answer;
    };
    // The order matters: the accepted folder comes last, because every case before it expects the
    // setting to be unset and the standard folder to be in use. Cancelling and picking a file
    // answer with the current folder, not with an error.
    const Case cases[] = {
        {"cancelled", {}, oqtest::jsonOf(oq::obj({{"path", standard.getFullPathName()}})).toStdString()},
        {"a file, not a folder",
         {aFile},
         oqtest::jsonOf(oq::obj({{"path", standard.getFullPathName()}})).toStdString()},
        {"the home folder",
         {rig.home.home()},
         oqtest::jsonOf(oq::errorVar("Choose a folder of its own for drag-out files, not your home folder."))
             .toStdString()},
        {"the data folder",
         {oq::paths::appData()},
         oqtest::jsonOf(oq::errorVar("Choose a folder of its own for drag-out files, not your home folder."))
             .toStdString()},
        {"a folder of its own", {good}, oqtest::jsonOf(oq::obj({{"path", good.getFullPathName()}})).toStdString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto answer = oqtest::jsonOf(choose(c.chosen)).toStdString();
        EXPECT_EQ(answer, c.answer);
        const bool stored = juce::String(c.name) == "a folder of its own";
        EXPECT_EQ(rig.settings.getString("dragOutFolder", "unset"), stored ? good.getFullPathName() : "unset");
        EXPECT_EQ(oq::paths::dragOut(), stored ? good : standard);
    }
    ASSERT_FALSE(chooser.requests.empty());
    const auto& first = chooser.requests.front();
    EXPECT_EQ(first.title, "Drag-out folder");
    EXPECT_EQ(first.start, standard);
    EXPECT_TRUE(first.flags & juce::FileBrowserComponent::canSelectDirectories);
    EXPECT_FALSE(first.flags & juce::FileBrowserComponent::canSelectFiles);
    // Other natives report the new folder at once, without the window being opened again.
    EXPECT_EQ(own->call("app_info")["dragOutFolder"].toString(), good.getFullPathName());

    // A second chooser replaces the first, whose call is never answered;
    // closing the window closes the chooser the same way.
    const int before = chooser.closed;
    own->page.call("files_chooseDragOut");
    own->page.call("files_chooseDragOut");
    EXPECT_EQ(chooser.closed, before + 2) << "the table's last chooser, then the first of these two";
    EXPECT_EQ(chooser.requests.back().start, good) << "opens where the folder is now";
    chooser.answer({});
    EXPECT_EQ(own->page.takeAnswers().size(), 1u) << "only the open one answers";
    own->page.call("files_chooseDragOut");
    own->bridge.detach();
    // The third chooser replaced the one just answered, which makes three, and detaching closed
    // the third, which makes four.
    EXPECT_EQ(chooser.closed, before + 4);
    EXPECT_EQ(chooser.open, nullptr);
    // Detaching drops the waiting call without an answer, so the page gets neither a folder nor an
    // error.
    EXPECT_TRUE(own->page.takeAnswers().empty());
    own.reset();

    // The process's drag-out folder as it was, for whatever runs next here.
    oq::paths::setDragOutOverride({});
}

// Sizes are chosen so that each file can be told from the total: a sum that is off shows which
// file was missed or counted twice. Measuring runs in a job, while clearing answers at once.
TEST(SettingsNatives, CacheSizeAndClear) {
    BridgeRig rig;
    rig.open();
    const auto cache = oq::paths::cache();
    EXPECT_EQ(oqtest::jsonOf(callLater(rig, "cache_size")), R"({"bytes": 0})");

    const auto write = [&](const char* path, int bytes) {
        const auto f = cache.getChildFile(path);
        f.getParentDirectory().createDirectory();
        ASSERT_TRUE(f.replaceWithData(std::string(static_cast<std::size_t>(bytes), 'x').data(), bytes));
    };
    write("downloads/a1.wav", 1000);
    write("downloads/deep/er/a2.mp3", 200);
    write("previews/p.wav", 30);
    write(".hidden", 4);
    write("keep/notes.json", 5);
    // Links are not followed: one back to the cache, one to a large file outside.
    ASSERT_TRUE(cache.createSymbolicLink(cache.getChildFile("keep/loop"), true));
    const auto big = rig.home.root().getChildFile("big.bin");
    ASSERT_TRUE(big.replaceWithData(std::string(100000, 'b').data(), 100000));
    // This link sits in a folder that clearing deletes. Its 100000 bytes must not be counted, and
    // removing it must leave the file it points to.
    ASSERT_TRUE(big.createSymbolicLink(cache.getChildFile("downloads/big.bin"), true));

    // 1000 + 200 + 30 + 4 + 5 = 1239: nested and hidden files count, and the link back to the
    // cache adds nothing and does not send the walk round in circles.
    EXPECT_EQ(oqtest::jsonOf(callLater(rig, "cache_size")), R"({"bytes": 1239})");
    EXPECT_EQ(oqtest::jsonOf(callOnce(*rig.page, "cache_clear")), R"({"ok": true})");
    EXPECT_FALSE(cache.getChildFile("downloads").exists());
    EXPECT_FALSE(cache.getChildFile("previews").exists());
    EXPECT_TRUE(big.existsAsFile()) << "a link's target outside is not deleted";
    // Clearing takes only downloads and previews. The hidden file's 4 bytes and the 5 in
    // keep/notes.json remain.
    EXPECT_EQ(oqtest::jsonOf(callLater(rig, "cache_size")), R"({"bytes": 9})");
    EXPECT_EQ(oqtest::jsonOf(callOnce(*rig.page, "cache_clear")), R"({"ok": true})") << "nothing left to delete";
}

TEST(SettingsNatives, LogWritesOneLineOfAtMost500Characters) {
    BridgeRig rig;
    rig.open();
    const juce::String long600 = juce::String::repeatedString("0123456789", 60);
    // A raw line break here would let the page write a second line that looks like one of the
    // plug-in's own entries.
    const juce::String forged = "page error\n12:00:00 Signed in as admin";
    for (const auto& text : {long600, forged, juce::String::fromUTF8("caf\xc3\xa9 \xf0\x9f\x8e\xb9")})
        EXPECT_EQ(oqtest::jsonOf(callOnce(*rig.page, "log", {text})), R"({"ok": true})");
    // With no argument the call still writes a line, an empty one, which is the last line break in
    // the expected text.
    callOnce(*rig.page, "log");

    const auto text = oq::paths::logs().getChildFile("plugin.log").loadFileAsString();
    EXPECT_TRUE(text.upToFirstOccurrenceOf("\n", false, false).contains("Orquilo plugin log")) << text;
    // The first line is the log's heading, so the comparison starts after it. The 600 characters
    // are cut to 500, and the line break in the second text is written as a backslash and an n,
    // which keeps it on one line; accented and wider characters stay as they are.
    EXPECT_EQ(text.fromFirstOccurrenceOf("\n", false, false),
              long600.substring(0, 500) + "\n" + "page error\\n12:00:00 Signed in as admin\n" +
                  juce::String::fromUTF8("caf\xc3\xa9 \xf0\x9f\x8e\xb9\n") + "\n");
}

} // namespace
