// The window without a web face: the top bar, the parameter grid and its
// bindings, the keyboard strip and the library panel laid out in exact
// rectangles; the status line after loads; the empty-state card; the
// library list's clicks, Return and drags in both modes; and the page's
// audio natives reaching the editor's audio rows.
#include <gtest/gtest.h>
#include <sndfile.h>

#include "audio_items.h"
#include "editor_fixture.h"
#include "host/library/audio_rows.h"
#include "host/library/library.h"
#include "host/plugin/fx_processor.h"
#include "support/audio_fixtures.h"

namespace {

using namespace oqhosttest;
using oqhost::AudioItem;
using oqhosttest::audioItem;

// Audio files of the user's: a short WAV and a short MP3.
oqtest::ByteVec shortWav() {
    return oqtest::wavFile({1, 48000, 16, false}, std::vector<double>(4800, 900.0));
}
oqtest::ByteVec shortMp3() {
    return oqtest::encodeWithSndfile(SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 1, 48000,
                                     std::vector<float>(9600, 0.25f));
}

// Saves `bytes` as `name` in the library's "Audio" folder and records the
// file as item `id`'s copy on this computer.
juce::File saveLocal(EditorRig& rig, const juce::String& id, const juce::String& name,
                     const oqtest::ByteVec& bytes = shortWav()) {
    const juce::File file = rig.library.root().getChildFile("Audio").getChildFile(name);
    EXPECT_FALSE(bytes.empty()) << name;
    EXPECT_TRUE(file.getParentDirectory().createDirectory());
    EXPECT_TRUE(file.replaceWithData(bytes.data(), bytes.size()));
    EXPECT_TRUE(rig.index->setLocal(id, file));
    return file;
}

juce::Component& child(oqhost::HostEditor& editor, const char* id) {
    juce::Component* c = editor.findChildWithID(id);
    if (c == nullptr) {
        ADD_FAILURE() << "no child " << id;
        static juce::Component none;
        return none;
    }
    return *c;
}

// An instrument whose parameters carry these groups: "cutoff" and "wave"
// first, then float parameters bound to the amp's gain, every one on a slot.
PackageFixture groupedInstrument(const std::vector<std::string>& groups) {
    // Each extra parameter needs a target of its own.
    const struct {
        const char* target;
        double low, high;
    } targets[] = {{"amp.gain", -6, 0},
                   {"osc.unison", 1, 7},
                   {"env.attack", 0.01, 0.5},
                   {"env.decay", 0.01, 0.5},
                   {"env.release", 0.01, 0.5}};
    PackageFixture f = PackageFixture::instrument();
    for (size_t i = 2; i < groups.size(); ++i) {
        const std::string id = "extra" + std::to_string(i);
        const auto& t = targets[i - 2];
        f.set("manifest.json", "/parameters/-",
              Json{{"id", id},
                   {"slot", static_cast<int>(i) + 1},
                   {"name", "Extra " + std::to_string(i)},
                   {"type", "float"},
                   {"min", 0},
                   {"max", 1},
                   {"default", 0.5}});
        f.set("dsp/graph.json", "/bindings/-",
              Json{{"param", id},
                   {"to", Json::array({Json{{"target", t.target},
                                            {"map", Json{{"curve", "linear"},
                                                         {"from", Json::array({0, 1})},
                                                         {"to", Json::array({t.low, t.high})}}}}})}});
    }
    for (size_t i = 0; i < groups.size(); ++i)
        if (!groups[i].empty()) f.set("manifest.json", "/parameters/" + std::to_string(i) + "/group", groups[i]);
    return f;
}

// An instrument without any parameter: nothing for the grid.
PackageFixture parameterlessInstrument() {
    PackageFixture f = PackageFixture::instrument();
    f.set("manifest.json", "/parameters", Json::array());
    f.set("dsp/graph.json", "/bindings", Json::array());
    f.set("presets/init.json", "/values", Json::object());
    return f;
}

juce::StringArray headerTexts(oqhost::HostEditor& editor) {
    juce::StringArray out;
    for (juce::Component* c : editor.getParamContent().getChildren())
        if (auto* label = dynamic_cast<juce::Label*>(c); label != nullptr && label->getFont().isBold())
            out.add(label->getText());
    return out;
}

template <typename T> std::vector<T*> controlsOf(oqhost::HostEditor& editor) {
    std::vector<T*> out;
    for (juce::Component* c : editor.getParamContent().getChildren())
        if (auto* t = dynamic_cast<T*>(c)) out.push_back(t);
    return out;
}

// A single click on the list; the editor reads nothing of it but the row.
juce::MouseEvent click(juce::Component* on) {
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), {}, {}, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, on,
                            on, {}, {}, {}, 1, false);
}

TEST(NativeFallback, WindowRectanglesAt600By420) {
    using R = juce::Rectangle<int>;
    const struct {
        bool instrument;
        R viewport, list;
    } cases[] = {
        {true, {8, 56, 584, 284}, {12, 118, 576, 218}},
        {false, {8, 56, 584, 356}, {12, 118, 576, 290}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.instrument ? "instrument" : "effect");
        EditorRig rig(false, false, c.instrument);
        auto& editor = rig.open();
        editor.setSize(600, 420);
        EXPECT_EQ(editor.getFace(), nullptr);
        const struct {
            const char* id;
            R bounds;
        } fixed[] = {
            {"loadButton", {492, 9, 96, 30}},    {"libraryButton", {414, 9, 72, 30}},
            {"presetBox", {248, 9, 160, 30}},    {"titleLabel", {12, 9, 114, 30}},
            {"statusLabel", {126, 9, 114, 30}},  {"pluginsTab", {12, 60, 74, 30}},
            {"audioTab", {86, 60, 64, 30}},      {"openFolderButton", {484, 60, 104, 30}},
            {"signInButton", {380, 60, 96, 30}}, {"searchBox", {158, 60, 214, 30}},
            {"accountLabel", {12, 94, 576, 20}},
        };
        for (const auto& f : fixed) EXPECT_EQ(child(editor, f.id).getBounds(), f.bounds) << f.id;
        EXPECT_EQ(child(editor, "paramViewport").getBounds(), c.viewport);
        EXPECT_EQ(child(editor, "libraryList").getBounds(), c.list);
        if (c.instrument) {
            EXPECT_EQ(child(editor, "keyboard").getBounds(), R(0, 348, 600, 72));
            EXPECT_TRUE(child(editor, "keyboard").isVisible());
        } else {
            EXPECT_EQ(editor.findChildWithID("keyboard"), nullptr);
        }
        // The panel stays hidden until the library is shown.
        EXPECT_FALSE(child(editor, "searchBox").isVisible());
        EXPECT_TRUE(child(editor, "paramViewport").isVisible());
        EXPECT_EQ(rig.host().editorWidth.load(), 600);
        EXPECT_EQ(rig.host().editorHeight.load(), 420);
    }
}

TEST(NativeFallback, AWindowTooSmallForItsBandsEmptiesThemInsteadOfGoingNegative) {
    EditorRig rig(false, false);
    auto& editor = rig.open();
    editor.setSize(10, 30);
    for (const char* id : {"loadButton", "titleLabel", "paramViewport", "libraryList", "searchBox"}) {
        EXPECT_GE(child(editor, id).getWidth(), 0) << id;
        EXPECT_GE(child(editor, id).getHeight(), 0) << id;
    }
    EXPECT_EQ(child(editor, "paramViewport").getHeight(), 0);
}

TEST(NativeFallback, GridHeadersRowsAndHeights) {
    const struct {
        const char* name;
        std::vector<std::string> groups;
        int viewportWidth;
        int gridWidth, gridHeight;
        juce::StringArray headers;
        juce::Point<int> lastLabel;
    } cases[] = {
        {"grouped, 4 columns", {"", "", "Filter", ""}, 600, 588, 366, {"Controls", "FILTER", "Controls"}, {0, 270}},
        {"seven ungrouped, 4 columns", std::vector<std::string>(7), 600, 588, 218, {"Controls"}, {236, 122}},
        {"seven ungrouped, one column", std::vector<std::string>(7), 212, 200, 26 + 7 * 96, {"Controls"}, {0, 602}},
        {"two on 213 pixels", {"Mod", "Mod"}, 213, 201, 26 + 2 * 96, {"MOD"}, {0, 122}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EditorRig rig(false, false);
        auto& editor = rig.open();
        ASSERT_EQ(rig.host().loadPlugin(zipOf(groupedInstrument(c.groups)), false), "");
        child(editor, "paramViewport").setSize(c.viewportWidth, 300);
        editor.layoutContent();
        EXPECT_EQ(editor.getParamContent().getWidth(), c.gridWidth);
        EXPECT_EQ(editor.getParamContent().getHeight(), c.gridHeight);
        EXPECT_EQ(headerTexts(editor), c.headers);
        // Children are added control first, then its name label.
        auto* last = editor.getParamContent().getChildren().getLast();
        ASSERT_NE(last, nullptr);
        EXPECT_EQ(last->getPosition(), c.lastLabel);
        EXPECT_EQ(last->getBounds().getWidth(), 118);
    }
}

TEST(NativeFallback, AnEmptyGridIsFortyHigh) {
    EditorRig rig(false, false);
    auto& editor = rig.open();
    EXPECT_EQ(editor.getParamContent().getHeight(), 40) << "no package";
    ASSERT_EQ(rig.host().loadPlugin(zipOf(parameterlessInstrument()), false), "");
    EXPECT_TRUE(editor.getParamContent().getChildren().isEmpty());
    EXPECT_EQ(editor.getParamContent().getHeight(), 40);
}

TEST(NativeFallback, EachKindGetsItsControlBoundToItsSlot) {
    EditorRig rig(false, false);
    auto& editor = rig.open();
    editor.setSize(600, 420);
    ASSERT_EQ(rig.host().loadPlugin(zipOf(richInstrument()), false), "");
    auto sliders = controlsOf<juce::Slider>(editor);
    auto boxes = controlsOf<juce::ComboBox>(editor);
    auto toggles = controlsOf<juce::ToggleButton>(editor);
    ASSERT_EQ(sliders.size(), 2u) << "cutoff and steps";
    ASSERT_EQ(boxes.size(), 1u);
    ASSERT_EQ(toggles.size(), 1u);

    EXPECT_EQ(sliders[0]->getSliderStyle(), juce::Slider::RotaryHorizontalVerticalDrag);
    EXPECT_EQ(sliders[0]->getBounds(), juce::Rectangle<int>(8, 42, 102, 76));
    EXPECT_EQ(boxes[0]->getBounds(), juce::Rectangle<int>(126, 60, 102, 24));
    EXPECT_EQ(boxes[0]->getNumItems(), 2);
    EXPECT_EQ(boxes[0]->getItemId(1), 2);
    EXPECT_EQ(toggles[0]->getButtonText(), "Boost");

    // Moving a control moves the DAW slot parameter of its own slot.
    sliders[0]->setValue(0.25, juce::sendNotificationSync);
    EXPECT_NEAR(slotValue(rig.host(), 1), 0.25f, 1e-6f);
    boxes[0]->setSelectedId(2, juce::sendNotificationSync);
    EXPECT_NEAR(slotValue(rig.host(), 3), 1.0f, 1e-6f);
    toggles[0]->setToggleState(true, juce::sendNotificationSync);
    EXPECT_NEAR(slotValue(rig.host(), 5), 1.0f, 1e-6f);
    sliders[1]->setValue(1.0, juce::sendNotificationSync);
    EXPECT_NEAR(slotValue(rig.host(), 6), 1.0f, 1e-6f);
    // And the slot parameter moves the control back.
    rig.host().slots.parameter(1)->setValueNotifyingHost(0.75f);
    EXPECT_NEAR(sliders[0]->getValue(), 0.75, 1e-6);

    // The text is the engine's formatting of the real value; typed text is
    // read back through the engine too.
    for (const double v : {0.0, 0.5, 1.0}) {
        EXPECT_EQ(sliders[0]->getTextFromValue(v), rig.host().slotText(1, static_cast<float>(v))) << v;
        EXPECT_EQ(sliders[1]->getTextFromValue(v), rig.host().slotText(6, static_cast<float>(v))) << v;
    }
    const juce::String typed = rig.host().slotText(1, 0.6f);
    EXPECT_NE(typed, rig.host().slotText(1, 0.2f));
    EXPECT_NEAR(sliders[0]->getValueFromText(typed), rig.host().slotValueForText(1, typed), 1e-6);
    EXPECT_NEAR(sliders[0]->getValueFromText(typed), 0.6, 0.01);
}

TEST(NativeFallback, StatusLineAfterLoads) {
    EditorRig rig(false, false);
    auto& editor = rig.open();
    const juce::File good = rig.writePackage("Rich.oq", richInstrument());
    const juce::File bad = writeFile(rig.library.plugins().getChildFile("Broken.oq"), juce::MemoryBlock("nope", 4));

    // From the button: the load's empty result clears the version text.
    child(editor, "loadButton");
    ASSERT_TRUE(static_cast<bool>(rig.services.choosePackage));
    dynamic_cast<juce::Button&>(child(editor, "loadButton")).onClick();
    ASSERT_TRUE(static_cast<bool>(rig.choose));
    rig.choose(good);
    EXPECT_EQ(editor.getStatusText(), "");
    EXPECT_EQ(dynamic_cast<juce::Label&>(child(editor, "titleLabel")).getText(), rig.host().view().name);

    rig.choose(bad);
    EXPECT_NE(editor.getStatusText(), "");
    EXPECT_EQ(editor.getStatusColour(), oqhost::kWarn);

    // From elsewhere (the page, a slot request): the version stays, in the
    // colour the last message left.
    ASSERT_EQ(rig.host().loadPluginFile(good), "");
    EXPECT_EQ(editor.getStatusText(), "v" + rig.host().view().version);
    EXPECT_EQ(editor.getStatusColour(), oqhost::kWarn);
    EXPECT_TRUE(child(editor, "presetBox").isVisible());
}

// The window drawn into an image, as the screen would show it.
juce::Image snapshot(juce::Component& c) {
    return c.createComponentSnapshot(c.getLocalBounds(), true, 1.0f);
}

bool near(juce::Colour a, juce::Colour b) {
    return std::abs(a.getRed() - b.getRed()) + std::abs(a.getGreen() - b.getGreen()) +
               std::abs(a.getBlue() - b.getBlue()) <
           12;
}

// Pixels of row `y` between x0 and x1 drawn lighter than the window, towards
// the outline colour (the thin line is blended with the background).
int outlinePixels(const juce::Image& image, int y, int x0, int x1) {
    const juce::Colour window(0xff1b1d22);
    int n = 0;
    for (int x = x0; x <= x1; ++x) {
        const juce::Colour p = image.getPixelAt(x, y);
        n += !near(p, window) && p.getBlue() > window.getBlue() && p.getBlue() <= 0x3b ? 1 : 0;
    }
    return n;
}

TEST(NativeFallback, EmptyStateCardOnlyWithoutAPackageAndOutsideTheLibrary) {
    EditorRig rig(false, false);
    auto& editor = rig.open();
    editor.setSize(600, 420);
    // The card is the viewport (8, 56, 584, 284) moved in by 24: its left
    // edge at x = 32 and its right edge at 567.
    juce::Image empty = snapshot(editor);
    EXPECT_GT(outlinePixels(empty, 200, 31, 34), 0);
    EXPECT_GT(outlinePixels(empty, 200, 565, 568), 0);
    EXPECT_TRUE(near(empty.getPixelAt(5, 200), juce::Colour(0xff1b1d22)));
    EXPECT_TRUE(near(empty.getPixelAt(5, 20), juce::Colour(0xff24272d))) << "top bar";
    EXPECT_TRUE(near(empty.getPixelAt(300, 48), juce::Colour(0xff30343b))) << "separator";

    editor.setBrowsing(true);
    EXPECT_EQ(outlinePixels(snapshot(editor), 200, 31, 34), 0) << "no card while browsing";
    editor.setBrowsing(false);

    ASSERT_EQ(rig.host().loadPlugin(zipOf(parameterlessInstrument()), false), "");
    EXPECT_EQ(outlinePixels(snapshot(editor), 200, 31, 34), 0) << "no card with a package";
}

TEST(NativeFallback, WithAFaceEveryNativeControlStaysHidden) {
    EditorRig rig;
    auto& editor = rig.open();
    for (const auto size : {juce::Point<int>(600, 420), juce::Point<int>(1234, 777)}) {
        editor.setSize(size.x, size.y);
        EXPECT_EQ(rig.face->getBounds(), juce::Rectangle<int>(0, 0, size.x, size.y));
        for (juce::Component* c : editor.getChildren())
            // The framework's resize corner is no control of ours.
            if (c != rig.face && c->getComponentID().isNotEmpty()) {
                EXPECT_FALSE(c->isVisible()) << c->getComponentID();
            }
    }
    editor.setBrowsing(true);
    EXPECT_TRUE(editor.isBrowsing());
    EXPECT_FALSE(child(editor, "searchBox").isVisible()) << "the page keeps its own library";
}

// The library panel over two installed packages and three audio rows: a
// saved WAV, a saved MP3 and one only online.
class LibraryPanel : public ::testing::Test {
  protected:
    void SetUp() override {
        bassFile = rig.writePackage("Bass.oq", richInstrument());
        PackageFixture pad = PackageFixture::instrument();
        pad.set("manifest.json", "/name", "Velvet Pad");
        pad.set("manifest.json", "/id", "oqp_velvetpad1");
        padFile = rig.writePackage("Pad.oq", pad);
        editor = &rig.open();
        editor->setSize(600, 420);

        audioFolder = rig.library.root().getChildFile("Audio");
        const AudioItem wav = audioItem("w", "Loop").kind("Loop").blob("hw").mime("audio/wav").created("2026-02-03");
        const AudioItem mp3 = audioItem("m", wav).title("Song").mime("audio/mpeg").created("2026-02-02");
        const AudioItem online = audioItem("o", wav).title("Far").blob("ho").created("2026-02-01");
        ASSERT_TRUE(rig.index->applyRefresh({wav, mp3, online}, nullptr));
        wavFile = saveLocal(rig, "w", "Loop - hw.wav");
        mp3File = saveLocal(rig, "m", "Song - hw.mp3", shortMp3());
    }

    void type(const juce::String& text) {
        // The field's change message arrives asynchronously; its handler is
        // what the message runs.
        editor->getSearchBox().setText(text, false);
        editor->getSearchBox().onTextChange();
    }
    void pressReturn() { editor->getSearchBox().onReturnKey(); }

    EditorRig rig{false, false};
    oqhost::HostEditor* editor = nullptr;
    juce::File bassFile, padFile, audioFolder, wavFile, mp3File;
};

TEST_F(LibraryPanel, ShowingAndHidingThePanel) {
    editor->setBrowsing(true);
    for (const char* id :
         {"searchBox", "libraryList", "openFolderButton", "signInButton", "accountLabel", "pluginsTab", "audioTab"})
        EXPECT_TRUE(child(*editor, id).isVisible()) << id;
    EXPECT_FALSE(child(*editor, "paramViewport").isVisible());
    EXPECT_TRUE(dynamic_cast<juce::Button&>(child(*editor, "libraryButton")).getToggleState());
    EXPECT_EQ(editor->getNumRows(), 2);

    dynamic_cast<juce::Button&>(child(*editor, "libraryButton")).onClick();
    EXPECT_FALSE(editor->isBrowsing());
    EXPECT_FALSE(child(*editor, "searchBox").isVisible());
    EXPECT_TRUE(child(*editor, "paramViewport").isVisible());
}

TEST_F(LibraryPanel, PackageModeFiltersClicksAndReturn) {
    editor->setBrowsing(true);
    type("VELVET");
    ASSERT_EQ(editor->shownPackages().size(), 1u);
    EXPECT_EQ(editor->shownPackages()[0].name, "Velvet Pad");
    type("nothing like it");
    EXPECT_EQ(editor->getNumRows(), 1) << "the message row";
    editor->listBoxItemClicked(0, click(editor));
    EXPECT_TRUE(rig.host().view().id.isEmpty()) << "the message row loads nothing";
    pressReturn();
    EXPECT_TRUE(rig.host().view().id.isEmpty());
    EXPECT_TRUE(editor->isBrowsing());

    // Return in the search field loads the first match and closes the panel.
    type("  velvet ");
    pressReturn();
    EXPECT_EQ(rig.host().view().name, "Velvet Pad");
    EXPECT_FALSE(editor->isBrowsing());
    EXPECT_EQ(editor->getStatusText(), "");

    // A click loads its row; a package that fails keeps the panel open and
    // says why in the warning colour.
    editor->setBrowsing(true);
    type("");
    const auto& shown = editor->shownPackages();
    const auto pad = std::find_if(shown.begin(), shown.end(), [&](const auto& i) { return i.file == padFile; });
    ASSERT_NE(pad, shown.end());
    const int padRow = static_cast<int>(pad - shown.begin());
    juce::MemoryBlock padBytes;
    ASSERT_TRUE(padFile.loadFileAsData(padBytes));
    writeFile(padFile, juce::MemoryBlock("not a zip", 9));
    editor->listBoxItemClicked(padRow, click(editor));
    EXPECT_TRUE(editor->isBrowsing());
    EXPECT_NE(editor->getStatusText(), "");
    EXPECT_EQ(editor->getStatusColour(), oqhost::kWarn);
    writeFile(padFile, padBytes);
    rig.host().loadPluginFile(bassFile);
    editor->listBoxItemClicked(padRow, click(editor));
    EXPECT_EQ(rig.host().view().name, "Velvet Pad");
    EXPECT_FALSE(editor->isBrowsing());
    EXPECT_EQ(editor->getStatusText(), "");
}

TEST_F(LibraryPanel, AudioModeRowsClicksReturnAndDrags) {
    editor->setBrowsing(true);
    type("");
    editor->setAudioMode(true);
    EXPECT_EQ(editor->getSearchBox().getTextToShowWhenEmpty(), "Search your audio: title, prompt, tag");
    EXPECT_TRUE(dynamic_cast<juce::Button&>(child(*editor, "audioTab")).getToggleState());
    ASSERT_EQ(editor->getNumRows(), 3);
    ASSERT_EQ(editor->audioRows()[0].id, "w");

    // A click plays a saved row; a second click on the playing row stops it.
    editor->audioClicked(0);
    EXPECT_TRUE(rig.host().audition.currentFile().equalsIgnoreCase(wavFile.getFullPathName()));
    editor->audioClicked(0);
    EXPECT_EQ(rig.host().audition.currentFile(), "");
    // Return in the search field acts on the first audio row.
    pressReturn();
    EXPECT_TRUE(rig.host().audition.currentFile().equalsIgnoreCase(wavFile.getFullPathName()));
    // Leaving audio mode stops the audition.
    editor->setAudioMode(false);
    EXPECT_EQ(rig.host().audition.currentFile(), "");
    EXPECT_EQ(editor->getSearchBox().getTextToShowWhenEmpty(), "Search your Library");
    editor->setAudioMode(true);

    // Drags: only saved rows start one; the MP3 hands the DAW its WAV.
    juce::SparseSet<int> rows;
    const struct {
        int row;
        juce::var description;
    } drags[] = {{0, "oq-audio:0"}, {1, "oq-audio:1"}, {2, juce::var()}, {7, juce::var()}};
    for (const auto& d : drags) {
        rows.clear();
        rows.addRange({d.row, d.row + 1});
        EXPECT_EQ(editor->getDragSourceDescription(rows), d.description) << d.row;
    }
    const struct {
        const char* description;
        juce::String file;
    } drops[] = {
        {"oq-audio:1", mp3File.withFileExtension(".wav").getFullPathName()},
        {"oq-audio:0x", wavFile.getFullPathName()},
        {"oq-audio:2", ""}, // not saved
        {"oq-audio:7", ""}, // past the list
        {"garbage", ""},
    };
    for (const auto& d : drops) {
        juce::StringArray files;
        bool canMove = true;
        const juce::DragAndDropTarget::SourceDetails details(juce::var(d.description), nullptr, {});
        EXPECT_EQ(editor->shouldDropFilesWhenDraggedExternally(details, files, canMove), d.file.isNotEmpty())
            << d.description;
        if (d.file.isNotEmpty()) {
            EXPECT_EQ(files, juce::StringArray(d.file)) << d.description;
            EXPECT_FALSE(canMove);
        } else {
            EXPECT_TRUE(files.isEmpty()) << d.description;
        }
    }

    // A row that is not saved downloads; signed out, the download says why.
    editor->audioClicked(2);
    ASSERT_TRUE(rig.messages.runUntil([&] { return editor->getStatusText().isNotEmpty(); }));
    EXPECT_EQ(editor->getStatusText(), "Sign in to download this audio.");
    EXPECT_EQ(editor->getStatusColour(), oqhost::kWarn);

    // The search narrows the audio rows.
    type("Song");
    ASSERT_EQ(editor->getNumRows(), 1);
    EXPECT_EQ(editor->audioRows()[0].id, "m");
    type("no such audio");
    EXPECT_EQ(editor->getNumRows(), 1) << "the message row";
    EXPECT_TRUE(editor->audioRows().empty());
    editor->returnKeyPressed(0);
    EXPECT_EQ(rig.host().audition.currentFile(), "") << "the message row plays nothing";
}

TEST(AudioNatives, SearchClickStopAndDragThroughTheEditor) {
    EditorRig rig;
    rig.open();
    const AudioItem wav = audioItem("w", "Loop")
                              .kind("Loop")
                              .blob("hw")
                              .mime("audio/wav")
                              .prompt("warm pad\nand slow")
                              .created("2026-02-03");
    const AudioItem mp3 = audioItem("m", wav).created("2026-02-02");
    const AudioItem online = audioItem("o", wav).blob("ho").created("2026-02-01");
    ASSERT_TRUE(rig.index->applyRefresh({wav, mp3, online}, nullptr));
    const juce::File wavFile = saveLocal(rig, "w", "Loop - hw.wav");
    const juce::File mp3File = saveLocal(rig, "m", "Song - hw.mp3", shortMp3());

    const juce::var rows = rig.call("oqAudioSearch", {""});
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[0]["prompt"].toString(), "warm pad and slow");
    EXPECT_EQ(rows[0]["dawFile"].toString(), wavFile.getFullPathName());
    EXPECT_EQ(rows[1]["dawFile"].toString(), "") << "the MP3's WAV is not made yet";
    EXPECT_EQ(rig.editor->audioRows().size(), 3u) << "the page's search is the editor's rows";
    EXPECT_EQ(rig.call("oqAudioSearch", {"nothing matches this"}).size(), 0);
    EXPECT_EQ(rig.call("oqAudioSearch").size(), 3) << "no query: the newest items";

    EXPECT_TRUE(rig.call("oqAudioClick", {"w"}).isVoid());
    EXPECT_TRUE(rig.host().audition.currentFile().equalsIgnoreCase(wavFile.getFullPathName()));
    EXPECT_TRUE(namesOf(rig.face->events).contains("oqLibraryChanged"));
    EXPECT_TRUE(rig.call("oqAudioSearch")[0]["playing"]);
    EXPECT_TRUE(rig.call("oqAudioStop").isVoid());
    EXPECT_EQ(rig.host().audition.currentFile(), "");
    EXPECT_TRUE(rig.call("oqAudioClick", {"no such id"}).isVoid());
    EXPECT_EQ(rig.host().audition.currentFile(), "");

    // Dragging answers at once; on Linux the MP3's WAV is made on the worker,
    // then the page is told to search again and finds the row ready.
    rig.face->events.clear();
    EXPECT_TRUE(rig.call("oqAudioDrag", {"o"}).isVoid()) << "not saved: answered, nothing prepared";
    EXPECT_TRUE(rig.call("oqAudioDrag", {"m"}).isVoid());
#if JUCE_LINUX
    ASSERT_TRUE(rig.messages.runUntil([&] { return namesOf(rig.face->events).contains("oqLibraryChanged"); }));
    EXPECT_GE(mp3File.withFileExtension(".wav").getSize(), 45);
    EXPECT_EQ(rig.call("oqAudioSearch")[1]["dawFile"].toString(), mp3File.withFileExtension(".wav").getFullPathName());
#endif
}

} // namespace

namespace {

// The native window drawn for review: the instrument with a package, the
// effect, the empty window and the library in both modes, as PNG files in
// OQ_SCREENSHOT_DIR (a scratch folder when unset). Each picture must hold
// text in the main text colour, so a window drawn without fonts or without
// its controls fails.
TEST(NativeFallbackScreens, SavedForReview) {
    oqtest::TempFolder scratch;
    const juce::String wanted = juce::SystemStats::getEnvironmentVariable("OQ_SCREENSHOT_DIR", {});
    const juce::File dir = wanted.isNotEmpty() ? juce::File(wanted) : scratch.dir;
    ASSERT_TRUE(dir.createDirectory());
    auto save = [&](juce::Component& window, const char* name) {
        const juce::Image image = snapshot(window);
        int text = 0;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x) text += near(image.getPixelAt(x, y), juce::Colour(0xffe7eaee));
        EXPECT_GT(text, 30) << name;
        const juce::File file = dir.getChildFile(juce::String("fallback-") + name + ".png");
        file.deleteFile();
        juce::FileOutputStream out(file);
        ASSERT_TRUE(out.openedOk()) << file.getFullPathName();
        EXPECT_TRUE(juce::PNGImageFormat().writeImageToStream(image, out)) << name;
    };

    {
        EditorRig rig(false, false);
        auto& editor = rig.open();
        editor.setSize(760, 640);
        save(editor, "empty");
        ASSERT_EQ(rig.host().loadPlugin(zipOf(groupedInstrument({"", "", "Filter", "Filter", "Envelope", ""})), false),
                  "");
        save(editor, "instrument");
    }
    {
        EditorRig rig(false, false);
        rig.writePackage("Bass.oq", richInstrument());
        PackageFixture pad = PackageFixture::instrument();
        pad.set("manifest.json", "/name", "Velvet Pad");
        pad.set("manifest.json", "/id", "oqp_velvetpad1");
        pad.set("manifest.json", "/description", "Slow strings with a soft attack");
        rig.writePackage("Pad.oq", pad);
        const AudioItem song = audioItem("s", "Night drive")
                                   .kind("Song")
                                   .blob("hs")
                                   .mime("audio/wav")
                                   .prompt("synthwave, warm pads\nslow")
                                   .created("2026-02-03");
        const AudioItem stem =
            audioItem("t", song).title("Night drive (drums)").kind("Stem").blob("ht").created("2026-02-02");
        ASSERT_TRUE(rig.index->applyRefresh({song, stem}, nullptr));
        saveLocal(rig, "s", "Night drive - hs.wav");
        auto& editor = rig.open();
        editor.setSize(760, 640);
        editor.setBrowsing(true);
        save(editor, "library-plugins");
        editor.setAudioMode(true);
        editor.audioClicked(0);
        save(editor, "library-audio");
        rig.host().audition.stop();
    }
    {
        EditorRig rig(false, false, false);
        oqhost::FxProcessor effect;
        effect.setRateAndBufferSizeDetails(48000.0, 256);
        effect.prepareToPlay(48000.0, 256);
        ASSERT_EQ(effect.host().loadPlugin(zipOf(PackageFixture::effect()), false), "");
        oqhost::HostEditor editor(effect, effect.host(), nullptr, rig.services);
        editor.setSize(600, 420);
        save(editor, "effect");
    }
}

} // namespace
