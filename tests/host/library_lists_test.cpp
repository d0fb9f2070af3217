// The library panel's list rules: the package filter, the message row of an
// empty list, the row Return acts on, the state and detail of audio rows,
// and the drag of a saved audio row out to the DAW.
#include "host/editor/library_lists.h"
#include "host/library/audio_rows.h"

#include "audio_items.h"
#include "support/audio_fixtures.h"
#include "temp_folder.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <vector>

namespace {

using oqhost::AudioItem;
using oqhost::LibraryItem;
using oqhosttest::audioItem;

// Derives the id from the name, so Deep bass becomes deep-bass; the file is left unset for tests
// that need one to fill in.
LibraryItem package(const char* name, const char* category, const char* description) {
    LibraryItem item;
    item.id = juce::String(name).toLowerCase().replaceCharacter(' ', '-');
    item.name = name;
    item.category = category;
    item.description = description;
    return item;
}

juce::StringArray names(const std::vector<LibraryItem>& items) {
    juce::StringArray out;
    for (const auto& i : items) out.add(i.name);
    return out;
}

// The trimmed query is looked for as one piece in the name, category and description joined by
// spaces. That is why synth slow finds Pad, whose text runs Pad Synth Slow, while bass piano finds
// nothing although Keys holds both words.
TEST(LibraryLists, PackageFilter) {
    const std::vector<LibraryItem> library = {
        package("Deep bass", "Synth", "Sub heavy"),
        package("Keys", "Piano", "Warm with a bassline"),
        package("Kit One", "Drums", "Acoustic kit"),
        package("Pad", "Synth", "Slow"),
    };
    const struct {
        const char* query;
        juce::StringArray expected;
    } cases[] = {
        {"Bass", {"Deep bass", "Keys"}}, // name and description, any case
        {"drum", {"Kit One"}},           // the category is searched
        {"   ", {"Deep bass", "Keys", "Kit One", "Pad"}},
        {"", {"Deep bass", "Keys", "Kit One", "Pad"}},
        {"  pad ", {"Pad"}},     // trimmed
        {"synth slow", {"Pad"}}, // across the joining space
        {"bass piano", {}},      // one text, not separate words
        {"zzz", {}},
    };
    // Compares whole lists, so the matches must also keep the order they have in the library.
    for (const auto& c : cases) EXPECT_EQ(names(oqhost::filterPackages(library, c.query)), c.expected) << c.query;
}

TEST(LibraryLists, EmptyListsShowOneMessageRow) {
    // An empty list still has one row, for its message. A count of 1 therefore does not tell an
    // empty list from a list of one, and code acting on a row has to check the items themselves.
    EXPECT_EQ(oqhost::listRowCount(0), 1);
    EXPECT_EQ(oqhost::listRowCount(1), 1);
    EXPECT_EQ(oqhost::listRowCount(7), 7);

    // The flag tells a library with nothing in it from a filter that hides everything, so advice
    // on signing in is not given to someone who only mistyped.
    EXPECT_EQ(oqhost::emptyPackageListText(true),
              "Your Library is empty. Sign in to get the plugins you build on Orquilo, or drop a .oq here.");
    EXPECT_EQ(oqhost::emptyPackageListText(false), "Nothing in your Library matches that.");

    // The search text is looked at before the sign-in state, which matters only when the search is
    // empty. Unlike the package filter, this rule does not trim.
    const struct {
        const char* search;
        bool signedIn;
        const char* expected;
    } audio[] = {
        {" ", false, "No audio matches that."}, // as typed: a single space counts
        {"pad", true, "No audio matches that."},
        {"", true, "No audio yet. Songs, stems and sounds you make on Orquilo show up here."},
        {"", false, "Sign in to see the audio you've made on Orquilo."},
    };
    for (const auto& c : audio) EXPECT_EQ(oqhost::emptyAudioListText(c.search, c.signedIn), c.expected) << c.search;
}

TEST(LibraryLists, ClickAndReturnInBothModes) {
    // Only the rows of the current mode count: five audio rows give no answer while packages are
    // shown. When the mode has rows, Return acts on the first.
    const struct {
        bool audioMode;
        size_t audioRows, packages;
        std::optional<int> expected;
    } cases[] = {
        {false, 0, 3, 0},
        {false, 5, 0, std::nullopt},
        {true, 2, 0, 0},
        {true, 0, 4, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(oqhost::searchReturnRow(c.audioMode, c.audioRows, c.packages), c.expected)
            << c.audioMode << " " << c.audioRows << " " << c.packages;

    // A package row loads its file; the message row of an empty list is
    // outside the shown packages and loads nothing.
    auto a = package("A", "", "");
    // The path is only handed back, not opened, so no such file has to exist.
    a.file = juce::File("/lib/Plugins/a-1.0.0.oq");
    auto b = package("B", "", "");
    b.file = juce::File("/lib/Plugins/b-2.0.0.oq");
    const std::vector<LibraryItem> shown = {a, b};
    EXPECT_EQ(oqhost::packageRowFile(0, shown), a.file);
    EXPECT_EQ(oqhost::packageRowFile(1, shown), b.file);
    // 2 is one past the last package and -1 lies before the first; both must give an empty File
    // instead of reading outside the vector.
    for (int row : {2, -1}) EXPECT_EQ(oqhost::packageRowFile(row, shown), juce::File()) << row;
    EXPECT_EQ(oqhost::packageRowFile(0, {}), juce::File());
}

// Audio rows over files in a scratch folder.
struct AudioRows : ::testing::Test {
    // GoogleTest builds the fixture anew for each test, so every test starts with its own folder.
    oqhosttest::TempFolder temp;

    // Fills the file with zero bytes, which is enough where only the name, the size or the
    // presence of a file is judged.
    juce::File write(const juce::String& name, size_t bytes) {
        const auto file = temp / name;
        juce::MemoryBlock data(bytes, true);
        file.replaceWithData(data.getData(), data.getSize());
        return file;
    }
    // Writes a real WAV: 4800 samples at 48000 per second, a tenth of a second.
    juce::File wav(const juce::String& name) {
        const auto bytes = oqtest::wavFile({1, 48000, 16, false}, std::vector<double>(4800, 1000.0));
        const auto file = temp / name;
        file.replaceWithData(bytes.data(), bytes.size());
        return file;
    }
    // Left at its default, the file is empty and the item has no local copy.
    static AudioItem item(const char* id, const juce::File& file = {}) {
        return audioItem(id, juce::String("Title ") + id).kind("Song").local(file);
    }
};

TEST_F(AudioRows, StateAndDetail) {
    const auto saved = item("a", write("a.mp3", 10));
    // A path alone does not make a row Saved. This one names a file that is not there and the next
    // one a folder, and both read as Online.
    const auto gone = item("b", temp / "missing.mp3");
    const auto folder = item("c", temp.path());
    const auto online = item("d");
    const struct {
        AudioItem item;
        // The id of the item being fetched, or empty for none; a row is downloading when this
        // equals its own id.
        const char* downloading;
        const char* text;
        bool accent;
    } cases[] = {
        {saved, "", "Saved", true},
        {gone, "", "Online", false},
        {folder, "", "Online", false},
        {online, "", "Online", false},
        {online, "d", "Downloading...", false},
        // An older copy on disk: still downloading, drawn in the accent.
        {saved, "a", "Downloading...", true},
    };
    for (const auto& c : cases) {
        const auto state = oqhost::audioRowState(c.item, c.downloading);
        EXPECT_EQ(state.text, c.text) << c.item.id;
        EXPECT_EQ(state.accent, c.accent) << c.item.id;
    }

    auto prompted = online;
    prompted.prompt = "warm pad\r\nslow\rend";
    // Each line-break character becomes one space, so \r\n leaves two spaces and \r leaves one.
    // The prompt follows the detail after three spaces.
    EXPECT_EQ(oqhost::audioDetailLine(prompted), prompted.detail() + "   warm pad  slow end");
    EXPECT_EQ(oqhost::audioDetailLine(online), online.detail());
}

TEST_F(AudioRows, DawFileIsReadyOnlyWithAFullWavBeside) {
    const auto mp3 = write("song.mp3", 100);
    EXPECT_EQ(oqhost::readyDawFile(mp3), juce::File()) << "no WAV beside it yet";
    write("song.wav", 44);
    EXPECT_EQ(oqhost::readyDawFile(mp3), juce::File()) << "a bare header is not ready";
    // A plain WAV header takes 44 bytes, so the file beside must be larger: 44 is refused and 45
    // accepted.
    const auto beside = write("song.wav", 45);
    EXPECT_EQ(oqhost::readyDawFile(mp3), beside);
    // Files in these formats are their own answer, with the extension matched in any case. One
    // byte is enough here, since the header rule applies to the WAV beside an MP3.
    for (const juce::String name : {"x.wav", "x.AIF", "x.aiff", "x.mid", "x.MIDI"}) {
        const auto file = write(name, 1);
        EXPECT_EQ(oqhost::readyDawFile(file), file) << name;
    }
    EXPECT_EQ(oqhost::readyDawFile(temp / "nothing.wav"), juce::File());
    EXPECT_EQ(oqhost::readyDawFile({}), juce::File());
}

TEST_F(AudioRows, DragDescriptions) {
    const auto mp3 = temp / "saved.mp3";
    // Has to be a real MP3, unlike the zero-filled files above, because a WAV with sound in it
    // must come out of it.
    const auto encoded =
        oqtest::encodeWithSndfile(SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 1, 48000, std::vector<float>(9600, 0.25f));
    ASSERT_FALSE(encoded.empty());
    mp3.replaceWithData(encoded.data(), encoded.size());
    const auto wavFile = wav("plain.wav");
    // Only rows 1 and 2 can be dragged: row 0 has no file and row 3 names one that was never
    // written.
    const std::vector<AudioItem> rows = {item("online"), item("mp3", mp3), item("wav", wavFile),
                                         item("gone", temp / "gone.wav")};

    // The description carries the row number and no path, so the same rows are needed again to
    // find the file when it is dropped.
    EXPECT_EQ(oqhost::audioDragDescription(1, rows), "oq-audio:1");
    EXPECT_EQ(oqhost::audioDragDescription(2, rows), "oq-audio:2");
    for (int row : {0, 3, 4, -1}) EXPECT_EQ(oqhost::audioDragDescription(row, rows), "") << row;

    // Row and file are judged apart. The prefix must match with case, or there is no row at all;
    // after it the leading digits are read, so 2x gives 2, and a number too large for an int stops
    // at the largest one. A row can be read and still have no file.
    const struct {
        const char* description;
        std::optional<int> row;
        juce::File file;
    } cases[] = {
        {"oq-audio:2", 2, wavFile},
        {"oq-audio:2x", 2, wavFile}, // leading digits
        {"oq-audio:x", 0, {}},       // no digits reads as row 0, which is not local
        {"oq-audio:0", 0, {}},       // not local
        {"oq-audio:3", 3, {}},       // its file has gone
        {"oq-audio:4", 4, {}},       // past the end
        {"oq-audio:99999999999999", std::numeric_limits<int>::max(), {}},
        {"garbage", std::nullopt, {}},
        {"OQ-AUDIO:2", std::nullopt, {}},
        {"", std::nullopt, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(oqhost::audioDragRow(c.description), c.row) << c.description;
        EXPECT_EQ(oqhost::audioDragFile(c.description, rows), c.file) << c.description;
    }

    // A saved MP3 hands the DAW the WAV written beside it.
    const auto dropped = oqhost::audioDragFile("oq-audio:1", rows);
    EXPECT_EQ(dropped, mp3.withFileExtension(".wav"));
    // More than 44 bytes means there is data after the header, the same bound readyDawFile
    // applies.
    EXPECT_GT(dropped.getSize(), 44);
}

} // namespace
