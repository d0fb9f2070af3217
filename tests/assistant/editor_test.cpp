// The assistant's window with a recording page in place of the web view: its
// size from the stored scale and the page's scale, the 30 Hz timer's events,
// file drags and drops, the navigation rule, and the plain message shown when
// no web view can be.
#include "bridge_rig.h"
#include "job_pool.h"

#include "files/paths.h"
#include "support/scoped_env.h"
#include "webview/web_view_support.h"

#include <optional>

namespace {

using oq::OrquiloEditor;
using oqtest::BridgeRig;
using oqtest::namesOf;

TEST(AssistantEditor, OpensAtTheStoredScale) {
    // The expected size is 1200 x 760 times the scale: 1.25 gives 1500 x 950 and 0.85 gives 1020 x
    // 646, both ends being accepted. The expected scale is what the editor should end up using,
    // not what was stored.
    struct Case {
        const char* name;
        juce::var stored; // void: no setting
        int width, height;
        float scale;
    };
    // A value out of range falls back to 1: clamping 1.3 would give 1.25 and a width of 1500
    // instead of 1200. The text "1.1" lies within the range as a number, so its row shows that
    // texts are not converted.
    const Case cases[] = {
        {"no setting", {}, 1200, 760, 1.0f},
        {"1.25", 1.25, 1500, 950, 1.25f},
        {"0.85", 0.85, 1020, 646, 0.85f},
        {"1.3 is outside, not clamped", 1.3, 1200, 760, 1.0f},
        {"0.5", 0.5, 1200, 760, 1.0f},
        {"a text", "1.1", 1200, 760, 1.0f},
        {"a truth value", true, 1200, 760, 1.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BridgeRig rig;
        // The setting is left out altogether for a void value, so the first row tests an absent
        // key rather than one that is stored empty. It has to be set before the window opens,
        // which is when it is read.
        if (!c.stored.isVoid()) rig.settings.set("uiScale", c.stored);
        auto& editor = rig.open();
        EXPECT_EQ(editor.getWidth(), c.width);
        EXPECT_EQ(editor.getHeight(), c.height);
        EXPECT_FLOAT_EQ(editor.getScale(), c.scale);
        ASSERT_NE(rig.page, nullptr);
        EXPECT_EQ(rig.page->getBounds(), editor.getLocalBounds()) << "the page fills the window";
        // One load for one opening; setting the size from the stored scale must not make the page
        // load a second time.
        EXPECT_EQ(rig.page->navigations, 1);
        EXPECT_TRUE(editor.isResizable());
        const auto* limits = editor.getConstrainer();
        ASSERT_NE(limits, nullptr);
        // The limits are the same in all rows, so they do not follow the scale.
        EXPECT_EQ(limits->getMinimumWidth(), 850);
        EXPECT_EQ(limits->getMinimumHeight(), 578);
        EXPECT_EQ(limits->getMaximumWidth(), 2400);
        EXPECT_EQ(limits->getMaximumHeight(), 1600);
    }
}

TEST(AssistantEditor, ThePageScalesTheWindowWhileItIsOpen) {
    BridgeRig rig;
    // The bridge exists without a window, so a scale request can arrive when there is nothing to
    // resize. It has to pass without a crash, and the window opened next still starts at its
    // stored size.
    rig.bridge().scaleWindow(1.2f) /* no window: nothing to resize */;
    auto& editor = rig.open();
    // Moved away from the origin first, because a resize that also reset the position could go
    // unnoticed at 0, 0.
    editor.setTopLeftPosition(40, 30);
    rig.bridge().scaleWindow(1.1f);
    EXPECT_EQ(editor.getWidth(), 1320);
    EXPECT_EQ(editor.getHeight(), 836);
    EXPECT_EQ(editor.getPosition(), juce::Point<int>(40, 30)) << "its position is kept";
    EXPECT_FLOAT_EQ(editor.getScale(), 1.1f);
    rig.close();
    // The bridge outlives the window, so whatever link it used for resizing must be cut on close.
    // Otherwise this call would reach a window that is no longer there.
    rig.bridge().scaleWindow(0.9f);
    EXPECT_FALSE(rig.bridge().isAttached());
}

TEST(AssistantEditor, AttachesWhileOpenAndANewWindowIsANewGeneration) {
    BridgeRig rig;
    auto& bridge = rig.bridge();
    // Read first and compared relatively, so the test does not depend on the number a new bridge
    // starts with. Opening and closing both count: the open, close and open below give +1, +2 and
    // +3.
    const int before = bridge.generation();
    rig.open();
    EXPECT_TRUE(bridge.isAttached());
    EXPECT_EQ(bridge.generation(), before + 1);
    rig.close();
    EXPECT_FALSE(bridge.isAttached());
    EXPECT_EQ(bridge.generation(), before + 2);
    rig.open();
    EXPECT_EQ(bridge.generation(), before + 3);
}

// A DAW's play head whose report the test sets.
struct DawPlayHead : juce::AudioPlayHead {
    // The report is returned by value at each call, so a test can change `info` between two blocks
    // and the next block sees the new state.
    juce::Optional<PositionInfo> getPosition() const override { return info; }
    PositionInfo info;
};

// The timer's events, tick by tick, from what the processor's blocks and
// capture operations leave.
TEST(AssistantEditor, TheTimerSendsWhatChanged) {
    BridgeRig rig;
    auto& p = *rig.processor;
    DawPlayHead head;
    head.info.setIsPlaying(true);
    p.setPlayHead(&head);
    // One block of the DAW's with `level` on the left input.
    const auto block = [&](float level = 0.0f) {
        juce::AudioBuffer<float> b(2, 480);
        juce::MidiBuffer midi;
        b.clear();
        b.setSample(0, 0, level);
        p.processBlock(b, midi);
    };
    // The request is only prepared here; the "armed" step hands it to the processor, after the
    // idle ticks have been checked.
    oq::OrquiloProcessor::CaptureRequest request;
    request.file = rig.home.root().getChildFile("captures/take.wav");
    request.name = "take";
    request.seconds = 2.0;
    rig.open();
    // `before` runs ahead of the tick, `events` is the complete list of names in the order sent,
    // and `check` looks at the payloads. Either function may be empty.
    struct Step {
        const char* name;
        std::function<void()> before;
        juce::StringArray events;
        std::function<void(const std::vector<oqtest::Event>&)> check;
    };
    // Returns the first event of that name, or a void value when there is none. Reading a property
    // of a void value gives void again, so a missing event fails the comparison rather than
    // crashing.
    const auto payload = [](const std::vector<oqtest::Event>& events, const juce::String& name) {
        for (const auto& e : events)
            if (e.first == name) return e.second;
        return juce::var();
    };
    // No file is made at this path. The bars and the tempo can therefore only come from this
    // record, while the duration and the peaks, which are read from the file, stay empty in the
    // item sent.
    oq::FinishedCapture kept;
    kept.path = rig.home.root().getChildFile("take 1.wav").getFullPathName();
    kept.name = "take 1";
    kept.bars = 2;
    kept.seconds = 4.0;
    kept.bpm = 120.0;
    kept.sampleRate = 48000.0;
    kept.channels = 2;
    oq::FinishedCapture discarded;
    discarded.discarded = true;

    // The steps build on one another and cannot be reordered. Each makes one tick, and the context
    // goes out on even ticks only: the tempo changes on the fifth and is sent on the sixth. A step
    // added or removed ahead of these would swap odd and even.
    const Step steps[] = {
        {"first tick: the meter and the idle capture",
         [&] { block(0.5f); },
         {"meter", "capture"},
         [&](const auto& e) {
             EXPECT_DOUBLE_EQ(static_cast<double>(payload(e, "meter")["peak"]), 0.5);
             EXPECT_FALSE(static_cast<bool>(payload(e, "meter")["rec"]));
             EXPECT_EQ(oqtest::jsonOf(payload(e, "capture")),
                       R"({"state": "idle", "bars": 4, "barsMode": true, "done": 0.0})");
             // Taking the peak clears it, so the next tick reports 0 unless a new block arrived in
             // between. Without the reset one loud sample would hold the meter up for good.
             EXPECT_EQ(p.inputPeak(), 0.0f) << "taken and reset";
         }},
        {"first even tick: the context",
         {},
         {"meter", "context"},
         [&](const auto& e) {
             EXPECT_DOUBLE_EQ(static_cast<double>(payload(e, "meter")["peak"]), 0.0);
             EXPECT_EQ(oqtest::jsonOf(payload(e, "context")), oqtest::jsonOf(p.context().toVar()));
         }},
        {"odd tick", {}, {"meter"}, {}},
        {"unchanged context", {}, {"meter"}, {}},
        {"a tempo change waits for an even tick",
         [&] {
             // The play head alone changes nothing for the window. The block after it is what lets
             // the processor read the new tempo, so both lines are needed, in this order.
             head.info.setBpm(97.0);
             block();
         },
         {"meter"},
         {}},
        {"and is sent there",
         {},
         {"meter", "context"},
         [&](const auto& e) { EXPECT_DOUBLE_EQ(static_cast<double>(payload(e, "context")["tempo"]), 97.0); }},
        {"armed",
         [&] { ASSERT_EQ(p.armCapture(request), oq::OrquiloProcessor::ArmResult::armed); },
         {"meter", "capture"},
         [&](const auto& e) { EXPECT_EQ(payload(e, "capture")["state"].toString(), "armed"); }},
        {"recording",
         [&] { block(); },
         {"meter", "capture"},
         [&](const auto& e) {
             // Arming alone does not record: the state was "armed" on the tick before and turns to
             // "recording" once a block has come in. The meter's flag has to agree with it.
             EXPECT_EQ(payload(e, "capture")["state"].toString(), "recording");
             EXPECT_TRUE(static_cast<bool>(payload(e, "meter")["rec"]));
         }},
        {"progress",
         [&] { block(); },
         {"meter", "capture"},
         [&](const auto& e) {
             // Two blocks of 480 samples have been recorded by now, the one that started the
             // capture included: 960 / 48000 = 0.02 s.
             EXPECT_DOUBLE_EQ(static_cast<double>(payload(e, "capture")["done"]), 0.02) << "seconds recorded";
         }},
        {"same progress", {}, {"meter"}, {}},
        {"cancelled: idle again, its record still to come",
         [&] {
             p.endCapture(oq::OrquiloProcessor::cancel);
             block();
         },
         {"meter", "capture"},
         [&](const auto& e) {
             EXPECT_EQ(payload(e, "capture")["state"].toString(), "idle");
             EXPECT_FALSE(static_cast<bool>(payload(e, "meter")["rec"]));
         }},
        {"two finished captures: the first",
         [&] {
             // Both records are queued before a single tick, to show that one is taken per tick
             // and that they go out in order. The discarded one has no file to look at, so its
             // event can be sent straight from the timer.
             p.queueFinished(discarded);
             p.queueFinished(kept);
         },
         {"meter", "capture"},
         [&](const auto& e) {
             EXPECT_EQ(oqtest::jsonOf(payload(e, "capture")), R"({"state": "idle", "discarded": true})");
             EXPECT_EQ(p.finishedCaptures().size(), 1u);
         }},
        {"the second on the next tick, once its file was looked at on the job pool",
         {},
         {"meter"},
         [&](const auto&) {
             // The tick itself returned only the meter, because the item is built on another
             // thread and its answer is posted back. Running the messages until an event shows up
             // is what delivers it; a fixed wait would be slow or unreliable.
             ASSERT_TRUE(rig.messages.runUntil([&] { return !rig.page->events.empty(); }));
             const auto later = rig.page->takeEvents();
             ASSERT_EQ(namesOf(later), juce::StringArray({"capture"}));
             const auto capture = later[0].second;
             EXPECT_EQ(capture["state"].toString(), "done");
             const auto item = capture["item"];
             EXPECT_TRUE(item["id"].toString().startsWith("cap-"));
             // "cap-" followed by twelve more characters. The length is checked and not the text,
             // which this test does not try to predict.
             EXPECT_EQ(item["id"].toString().length(), 16);
             EXPECT_EQ(item["path"].toString(), kept.path);
             EXPECT_EQ(item["fileName"].toString(), "take 1.wav");
             EXPECT_EQ(item["kind"].toString(), "audio");
             EXPECT_EQ(static_cast<int>(item["bars"]), 2);
             EXPECT_DOUBLE_EQ(static_cast<double>(item["tempo"]), 120.0);
             EXPECT_EQ(item["mime"].toString(), "audio/wav");
             EXPECT_EQ(oqtest::jsonOf(item["peaks"]), "[]") << "a file that cannot be read has none";
             EXPECT_EQ(static_cast<double>(item["duration"]), 0.0);
             EXPECT_TRUE(p.finishedCaptures().empty());
         }},
        {"a preview plays while the DAW does not call the processor",
         [&] {
             // The clock is moved by hand, so the silence takes no real time. Past this limit the
             // processor counts as no longer called, and the preview reports that it plays through
             // the system's output instead of the track.
             oqtest::gRigNow += oq::kHostSilenceMs;
             // The engine's fields are set directly, so no audio file has to be loaded and the
             // position does not move between ticks. That keeps the JSON below exact.
             p.previewEngine().playing = true;
             p.previewEngine().position = 1.5;
             p.previewEngine().duration = 8.0;
         },
         {"meter", "preview"},
         [&](const auto& e) {
             EXPECT_EQ(oqtest::jsonOf(payload(e, "preview")),
                       R"({"id": "", "pos": 1.5, "dur": 8.0, "state": "playing", "systemOutput": true})");
         }},
        {"the DAW calls it: the track plays it",
         [&] { block(); },
         {"meter", "preview"},
         [&](const auto& e) { EXPECT_FALSE(static_cast<bool>(payload(e, "preview")["systemOutput"])); }},
        {"stopped: sent once",
         [&] { p.previewEngine().playing = false; },
         {"meter", "preview"},
         [&](const auto& e) { EXPECT_EQ(payload(e, "preview")["state"].toString(), "stopped"); }},
        {"and not again", {}, {"meter"}, {}},
    };
    // The checks are EXPECTs, and a failed ASSERT inside a step only leaves its own lambda. Each
    // step thus still makes its tick, and the odd and even count stays right for those that
    // follow.
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        if (step.before) step.before();
        const auto events = rig.tick();
        EXPECT_EQ(namesOf(events), step.events);
        if (step.check) step.check(events);
    }
}

TEST(AssistantEditor, ChangesWhileHiddenAreNotSentWhenShownAgain) {
    BridgeRig rig;
    auto& p = *rig.processor;
    rig.open();
    // The first tick is odd and does not carry the context, so a second one is needed to get it
    // sent before the page is hidden.
    rig.tick();
    EXPECT_EQ(namesOf(rig.tick()), juce::StringArray({"meter", "context"}));
    rig.page->setVisible(false);
    DawPlayHead head;
    head.info.setBpm(140.0);
    p.setPlayHead(&head);
    // The new tempo reaches the processor through this block while the page is hidden, so there is
    // a real change that the coming ticks could send.
    juce::AudioBuffer<float> b(2, 64);
    juce::MidiBuffer midi;
    b.clear();
    p.processBlock(b, midi);
    // Two ticks again, so that one of them is even. An odd tick alone would prove nothing about
    // the context, which is not due then.
    rig.tick();
    EXPECT_TRUE(rig.tick().empty()) << "hidden: nothing reaches the page";
    rig.page->setVisible(true);
    // The window still compares with the last context it took while hidden, not the last one the
    // page received. A page that needs the current tempo after being shown has to get it another
    // way.
    rig.tick();
    EXPECT_EQ(namesOf(rig.tick()), juce::StringArray({"meter"})) << "the context is the one already taken";
    // A window opened afresh hears the context and the capture again.
    rig.close();
    rig.open();
    EXPECT_EQ(namesOf(rig.tick()), juce::StringArray({"meter", "capture"}));
    EXPECT_EQ(namesOf(rig.tick()), juce::StringArray({"meter", "context"}));
}

TEST(AssistantEditor, FileDragsReachThePageScaledAndThrottled) {
    BridgeRig rig;
    rig.settings.set("uiScale", 1.25);
    auto& editor = rig.open();
    const juce::StringArray files{rig.home.root().getChildFile("loop.wav").getFullPathName()};
    struct Step {
        const char* name;
        std::int64_t now;
        std::function<void()> act;
        const char* event; // one-line JSON of the "dragOver" payload, or "" for none
    };
    // Positions are divided by the scale of 1.25 and rounded: 600, 380 becomes 480, 304, and 101 /
    // 1.25 = 80.8 becomes 81. Moves are held back until 33 ms after the last one sent, at 2000, so
    // the skipped moves at 2020 and 2032 do not restart the wait.
    const Step steps[] = {
        {"enter", 1000, [&] { editor.fileDragEnter(files, 600, 380); }, R"({"x": 480, "y": 304, "active": true})"},
        {"first move", 2000, [&] { editor.fileDragMove(files, 100, 100); }, R"({"x": 80, "y": 80, "active": true})"},
        {"20 ms later", 2020, [&] { editor.fileDragMove(files, 110, 100); }, ""},
        {"32 ms after the last sent", 2032, [&] { editor.fileDragMove(files, 120, 100); }, ""},
        {"33 ms after", 2033, [&] { editor.fileDragMove(files, 125, 101); }, R"({"x": 100, "y": 81, "active": true})"},
        {"leave", 2034, [&] { editor.fileDragExit(files); }, R"({"x": 0, "y": 0, "active": false})"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        // The editor reads this clock when it decides on holding a move back, so it must be set
        // before the drag call. The leave comes 1 ms after a sent move and still goes out; were it
        // held back, the page would keep its highlight.
        oqtest::gRigNow = step.now;
        step.act();
        const auto events = rig.page->takeEvents();
        if (juce::String(step.event).isEmpty()) {
            EXPECT_TRUE(events.empty());
            continue;
        }
        // This has to stop the test on failure, as the next line reads the first event.
        ASSERT_EQ(namesOf(events), juce::StringArray({"dragOver"}));
        EXPECT_EQ(oqtest::jsonOf(events[0].second), step.event);
    }
}

TEST(AssistantEditor, ADropEndsTheHighlightThenAnnouncesTheImport) {
    BridgeRig rig;
    rig.settings.set("uiScale", 1.25);
    auto& editor = rig.open();
    const auto file = rig.home.root().getChildFile("dropped.wav");
    file.replaceWithText("not really audio");
    // Checked before the drop as well, so that the later check proves the drop itself made the
    // difference and the file was not permitted from the start.
    EXPECT_FALSE(oq::paths::isUserFile(file));
    editor.filesDropped({file.getFullPathName()}, 600, 380);
    EXPECT_TRUE(oq::paths::isUserFile(file)) << "a dropped file may be named by the page";
    // Only the end of the highlight has been sent when filesDropped returns, so the page is not
    // left highlighted while a slow import runs.
    auto events = rig.page->takeEvents();
    ASSERT_EQ(namesOf(events), juce::StringArray({"dragOver"}));
    EXPECT_EQ(oqtest::jsonOf(events[0].second), R"({"x": 0, "y": 0, "active": false})");
    // The import runs as a job; its items come with "drop".
    ASSERT_TRUE(rig.messages.runUntil([&] {
        events = rig.page->takeEvents();
        return !events.empty();
    }));
    ASSERT_EQ(namesOf(events), juce::StringArray({"drop"}));
    const auto& drop = events[0].second;
    // The file holds plain text and is still announced, so its content is not judged at this
    // point. The position is the one of the drop, scaled as for drags: 600 / 1.25 = 480.
    EXPECT_EQ(drop["items"].size(), 1);
    EXPECT_EQ(drop["items"][0]["fileName"].toString(), "dropped.wav");
    EXPECT_EQ(static_cast<int>(drop["x"]), 480);
    EXPECT_EQ(static_cast<int>(drop["y"]), 304);

    // An import that answers after the window closed announces nothing.
    editor.filesDropped({file.getFullPathName()}, 10, 10);
    rig.close();
    rig.processor.reset();
    // The import still runs; it must be done before the rig's message
    // queue, which its answer is posted to, goes away.
    EXPECT_TRUE(
        rig.messages.runUntil([] { return oq::JobPool::shared().running() + oq::JobPool::shared().waiting() == 0; }));
}

TEST(AssistantEditor, NavigationKeepsThePageAndSendsWebAddressesOut) {
    const juce::String root = "http://127.0.0.1:4000/0123456789abcdef0123456789abcdef/";
    struct Case {
        // `loads` is what navigate returns: whether the view may go to the address in place.
        // `opened` says whether the address was handed to the browser instead; with both false it
        // is dropped.
        juce::String url;
        bool loads;
        bool opened;    // in the browser, the page staying
        bool newWindow; // a new window asked for it: opened in the browser
    };
    // The address under the root with its last path character changed has the same host and port
    // but no longer matches, so it leaves for the browser. The scheme is matched in any case of
    // letters. "about:blank" loads only when exact, and web addresses with no host or with a space
    // go nowhere.
    const Case cases[] = {
        {root, true, false, true},
        {root + "index.html?x=1", true, false, true},
        {"about:blank", true, false, false},
        {"https://orquilo.com/help", false, true, true},
        {"HTTPS://Orquilo.com/", false, true, true},
        {"http://example.com/page", false, true, true},
        {"HtTp://example.com", false, true, true},
        {"http://127.0.0.1:4000/0123456789abcdef0123456789abcdeX/", false, true, true},
        {"mailto:help@orquilo.com", false, false, false},
        {"javascript:alert(1)", false, false, false},
        {"file:///etc/passwd", false, false, false},
        {"data:text/html,<b>x</b>", false, false, false},
        {"about:blank#x", false, false, false},
        {"https://", false, false, false},
        {"https://a b.com", false, false, false},
        {"ftp://example.com", false, false, false},
    };
    for (const auto& c : cases) {
        juce::StringArray opened;
        const auto open = [&](const juce::String& url) {
            opened.add(url);
            return true;
        };
        EXPECT_EQ(OrquiloEditor::navigate(root, c.url, open), c.loads) << c.url;
        EXPECT_EQ(opened, c.opened ? juce::StringArray(c.url) : juce::StringArray()) << c.url;

        opened.clear();
        // A new window is never a place for the page, so here even addresses under the root go to
        // the browser. "about:blank", which loads in place, opens nothing.
        OrquiloEditor::openNewWindow(c.url, open);
        EXPECT_EQ(opened, c.newWindow ? juce::StringArray(c.url) : juce::StringArray()) << "new window: " << c.url;
    }
    // Any address starts with an empty text, so a plain prefix test would let everything load
    // while the page has no root. The empty root has to be refused on its own.
    juce::StringArray opened;
    EXPECT_FALSE(OrquiloEditor::navigate({}, "http://127.0.0.1:4000/", [&](const juce::String& u) {
        opened.add(u);
        return true;
    })) << "no root: the page never loads in place";
}

// Sampled pixels of the window that are not its background: its message.
int drawnText(OrquiloEditor& editor) {
    // Drawn at scale 1, so a pixel of the image is a point of the window whatever the screen's own
    // scale. Every second row and column is looked at, about a quarter of the pixels.
    const auto image = editor.createComponentSnapshot(editor.getLocalBounds(), true, 1.0f);
    int text = 0;
    for (int y = 0; y < image.getHeight(); y += 2)
        for (int x = 0; x < image.getWidth(); x += 2)
            if (image.getPixelAt(x, y) != juce::Colour(OrquiloEditor::kBackground)) ++text;
    return text;
}

bool near(juce::Colour a, juce::Colour b, int tolerance) {
    // The differences of the three channels are added up and alpha is left out. With a tolerance
    // of 24, a colour that is 8 off in each of red, green and blue still matches.
    return std::abs(a.getRed() - b.getRed()) + std::abs(a.getGreen() - b.getGreen()) +
               std::abs(a.getBlue() - b.getBlue()) <=
           tolerance;
}

// The plain window as drawn: its card, where text of a colour lies (the
// bands of rows holding it, and whether any lies outside the card), and
// whether the mark's colours show above the heading.
struct PlainShot {
    juce::Image image;
    juce::Rectangle<int> card;
    // Bands of rows from `fromY` down holding the colour; `last` the last such row.
    int bands(juce::Colour colour, int fromY, int* last = nullptr) const {
        int count = 0;
        bool inBand = false;
        for (int y = fromY; y < card.getBottom(); ++y) {
            bool any = false;
            for (int x = card.getX(); x < card.getRight() && !any; ++x) any = near(image.getPixelAt(x, y), colour, 24);
            if (any && !inBand) ++count;
            if (any && last != nullptr) *last = y;
            inBand = any;
        }
        return count;
    }
    // Nothing but the background around the card (the resize corner aside).
    bool outsideCardOnlyBackground() const {
        // The window can be resized, so its corner handle is drawn over the background and has to
        // be left out. The card is widened by 2 pixels for its smoothed edge.
        const juce::Rectangle<int> corner(image.getWidth() - 24, image.getHeight() - 24, 24, 24);
        for (int y = 0; y < image.getHeight(); y += 3)
            for (int x = 0; x < image.getWidth(); x += 3)
                if (!card.expanded(2).contains(x, y) && !corner.contains(x, y) &&
                    image.getPixelAt(x, y) != juce::Colour(OrquiloEditor::kBackground))
                    return false;
        return true;
    }
    bool markShows() const {
        // Only the top 100 rows of the card are searched. The tolerance is much wider than for
        // text, so shades near this colour count as the mark too.
        for (int y = card.getY(); y < card.getY() + 100; ++y)
            for (int x = card.getX(); x < card.getRight(); ++x)
                if (near(image.getPixelAt(x, y), juce::Colour(0xffeb5d84), 90)) return true;
        return false;
    }
};

PlainShot plainShot(OrquiloEditor& editor) {
    // The card's bounds are relative to the plain view, while the picture is of the whole editor.
    // Adding the view's position brings both into the same coordinates.
    const auto& view = editor.getPlainView();
    return {editor.createComponentSnapshot(editor.getLocalBounds(), true, 1.0f),
            view.cardBounds() + view.getPosition()};
}

// The review picture of one plain window, beside the pages' pictures (or in
// OQ_SCREENSHOT_DIR when it is set).
void savePlainShot(const juce::Image& image, const char* name) {
    // The environment variable is read at run time and wins over the folder fixed when the tests
    // were built.
    const juce::File dir(juce::SystemStats::getEnvironmentVariable("OQ_SCREENSHOT_DIR", OQ_REVIEW_PICTURES));
    ASSERT_TRUE(dir.createDirectory());
    const juce::File file = dir.getChildFile(juce::String("assistant-plain-") + name + ".png");
    // A FileOutputStream on an existing file continues at its end. Without the deletion a second
    // run would append its picture to the old one, and viewers would go on showing the first.
    file.deleteFile();
    juce::FileOutputStream out(file);
    ASSERT_TRUE(out.openedOk()) << file.getFullPathName();
    EXPECT_TRUE(juce::PNGImageFormat().writeImageToStream(image, out)) << name;
}

// Each reason the window shows no page, as the window meets it: at opening
// (no face: switched off, no helper, no server) or from its face giving up
// with the web view's own reason. Each says what happened and what to do,
// names WebKitGTK's package only when WebKitGTK is missing, and is drawn as
// a card: the mark, a heading, the text wrapped to the card, nothing
// outside it.
TEST(AssistantEditor, WithoutAPageTheWindowSaysWhyAndWhatToDo) {
    using oq::NoPage;
    // With `atOpening` set the window opens without a face; without it a working face is opened
    // first and then made to fail. `why` is the reason the window should settle on from the text
    // it was given.
    struct Case {
        const char* name;
        std::optional<NoPage> atOpening; // else the face gives up with `reason`
        const char* reason;
        NoPage why;
        const char* says; // in the heading or the text
    };
    // The names are used in the pictures' file names, so they have no spaces. The two rows ending
    // in helperEnded have different texts, one for a helper that died and one for a helper that
    // went quiet, and both must lead to the same message.
    const Case cases[] = {
        {"switched-off", NoPage::switchedOff, "", NoPage::switchedOff, "OQ_HOST_NO_WEBVIEW=1"},
        {"no-helper", NoPage::helperMissing, "", NoPage::helperMissing, "Orquilo Plugin.vst3"},
        {"no-server", NoPage::serverFailed, "", NoPage::serverFailed, "could not start"},
        {"no-webkit", std::nullopt,
         "the helper exited with status 127 (a library it needs is missing: is WebKitGTK installed?)",
         NoPage::webKitMissing, "sudo apt install libwebkit2gtk-4.0-37"},
        {"helper-ended", std::nullopt, "the helper was ended by signal KILL", NoPage::helperEnded,
         "ended unexpectedly"},
        {"helper-silent", std::nullopt, "its helper stopped answering", NoPage::helperEnded, "ended unexpectedly"},
        {"page-silent", std::nullopt, "the page made no call within 10.0 s", NoPage::pageSilent,
         "did not start in time"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BridgeRig rig;
        // Both have to be set before the window is opened, which is when the rig decides whether
        // to supply a face.
        rig.withFace = c.atOpening.has_value() ? false : true;
        rig.noFaceBecause = c.atOpening;
        auto& editor = rig.open();
        if (!c.atOpening) {
            ASSERT_NE(rig.page, nullptr);
            // The failure makes the window delete its face, and the callback is a member of that
            // face. The copy keeps the function alive while it runs, and the rig's pointer is
            // cleared first so that it never points to a deleted page.
            const auto failed = rig.page->onFailure;
            rig.page = nullptr;
            failed(c.reason);
        }
        EXPECT_EQ(editor.getFace(), nullptr);
        EXPECT_FALSE(rig.bridge().isAttached()) << "no page to answer or tell";
        EXPECT_FALSE(editor.isTimerRunning());

        const auto& message = editor.getPlainView().message();
        // The heading is compared with the message function's own, which shows that the right
        // reason was chosen. The phrase from the table is checked as well, because the comparison
        // alone would pass with an empty or wrong text on both sides.
        EXPECT_EQ(message.heading, oq::plainMessage(c.why, c.reason).heading);
        EXPECT_TRUE((message.heading + " " + message.body + " " + message.command).contains(c.says)) << message.body;
        EXPECT_EQ(message.detail, juce::String(c.reason));
        // Tested in both directions: the package must be named when it is missing and must not be
        // blamed for the other failures.
        EXPECT_EQ((message.heading + message.body).contains("WebKitGTK"), c.why == NoPage::webKitMissing);
        EXPECT_FALSE((message.body + message.command).contains("-dev"))
            << "a user installs the library, not its headers";

        const auto shot = plainShot(editor);
        EXPECT_EQ(shot.image.getPixelAt(4, 4), juce::Colour(OrquiloEditor::kBackground));
        EXPECT_LE(shot.card.getWidth(), oq::PlainWindowView::kMaxCardWidth);
        // One pixel is allowed because halving an odd size rounds.
        EXPECT_NEAR(shot.card.getCentreX(), editor.getWidth() / 2, 1);
        EXPECT_NEAR(shot.card.getCentreY(), editor.getHeight() / 2, 1);
        // Below the mark: the heading on one line, then the text wrapped.
        int headingEnds = 0;
        // Starts 4 pixels below the mark, so that light pixels inside the mark are not counted as
        // a line of the heading.
        const int belowMark = shot.card.getY() + oq::PlainWindowView::kPadding + oq::PlainWindowView::kMark + 4;
        // One band means the heading fits on one line. The call also stores the heading's last
        // row, from which the search for the text goes on.
        EXPECT_EQ(shot.bands(juce::Colour(oq::PlainWindowView::kHeading), belowMark, &headingEnds), 1);
        // Begins 3 rows lower, so that the smoothed lower edge of the heading is not taken for
        // text. At least two bands show that the text was wrapped and not cut off at the card's
        // edge.
        EXPECT_GE(shot.bands(juce::Colour(oq::PlainWindowView::kBody), headingEnds + 3), 2);
        EXPECT_TRUE(shot.outsideCardOnlyBackground());
        EXPECT_TRUE(shot.markShows());
        savePlainShot(shot.image, c.name);
    }
}

// At opening without a face, the machine's own reason: switched off with
// OQ_HOST_NO_WEBVIEW=1, else the helper beside this module decides.
TEST(AssistantEditor, TheMachinesOwnReasonForNoFace) {
    {
        // The variable is restored at the end of this block, so the switch does not carry over to
        // the checks below or to other tests.
        const oqtest::ScopedEnv off("OQ_HOST_NO_WEBVIEW", "1");
        EXPECT_EQ(oq::noPageWithoutFace(), oq::NoPage::switchedOff);
        BridgeRig rig;
        // No reason is given to the rig here, unlike in the table test above, so the window has to
        // find it from the environment.
        rig.withFace = false;
        EXPECT_EQ(rig.open().getPlainView().message().heading, oq::plainMessage(oq::NoPage::switchedOff, {}).heading);
    }
    // A value of "0" or an empty one does not switch the web view off, so a variable that merely
    // exists is not enough.
    for (const char* other : {"0", ""}) {
        const oqtest::ScopedEnv on("OQ_HOST_NO_WEBVIEW", std::string(other));
        // Whether the helper is there depends on how the tests were built and where they run, so
        // the expected reason is worked out from the same lookup. One run covers just one of the
        // two outcomes.
        const bool helper = oq::webview::helperBesideThisModule().existsAsFile();
        EXPECT_EQ(oq::noPageWithoutFace(), helper ? oq::NoPage::serverFailed : oq::NoPage::helperMissing) << other;
    }
}

// A web view that gives up leaves the window with its message: the face
// goes, the page's later answers are dropped and nothing more is pushed to it.
TEST(AssistantEditor, AFaceThatGivesUpLeavesTheMessage) {
    BridgeRig rig;
    auto& editor = rig.open();
    ASSERT_NE(rig.page, nullptr);
    ASSERT_TRUE(rig.page->onFailure) << "the window listens for its face giving up";
    // With a face the window draws only its background (and its resize corner).
    const int withFace = drawnText(editor);
    const int generation = rig.bridge().generation();
    // A copy, as the face calls it: the window deletes the face from inside.
    const auto failed = rig.page->onFailure;
    rig.page = nullptr;
    failed("its helper was ended by signal KILL");
    EXPECT_EQ(editor.getFace(), nullptr);
    EXPECT_FALSE(rig.bridge().isAttached());
    // Giving up detaches the bridge at once, while the window is still open. The timer stops along
    // with it, as there is no page left to send events to.
    EXPECT_EQ(rig.bridge().generation(), generation + 1);
    EXPECT_FALSE(editor.isTimerRunning());
    EXPECT_GT(drawnText(editor), withFace + 200) << "the message is drawn on the background";
    // The window was detached when its face gave up, so closing it must not count again. A second
    // step could also end a newer attachment if the close came late.
    rig.close();
    EXPECT_EQ(rig.bridge().generation(), generation + 1) << "closed without a second detach";
}

} // namespace
