// Names of downloaded audio files: built from the service's title and blob
// hash (outside input), always one file-name component that stays inside
// the "Audio" folder, and the extension chosen from the MIME type.
#include "host/library/audio_file_name.h"

#include "temp_folder.h"

#include <gtest/gtest.h>

namespace {

using oqhost::audioExtensionForMime;
using oqhost::audioFileInside;
using oqhost::downloadedAudioName;

TEST(AudioFileName, ExtensionFollowsTheMimeSubtype) {
    const struct {
        const char* mime;
        const char* extension;
    } cases[] = {
        {"audio/mpeg", "mp3"},
        {"audio/MP3", "mp3"},
        {"audio/x-m4a", "m4a"},
        {"audio/mp4", "m4a"},
        {"audio/aac", "m4a"},
        {"audio/wav", "wav"},
        {"audio/x-wav", "wav"},
        {"audio/flac", "flac"},
        {"audio/ogg", "ogg"},
        {"audio/x-aiff", "aiff"},
        {"audio/midi", "mid"},
        {"audio/x-midi", "mid"},
        {"audio/basic", "audio"},
        {"wav", "audio"},
        {"", "audio"},
        {"audio/", "audio"},
        // The first listed name found wins: "midi" before "mp3".
        {"audio/midi-mp3", "mid"},
        // Only the part after the first "/" counts.
        {"wav/basic", "audio"},
    };
    for (const auto& c : cases) EXPECT_EQ(audioExtensionForMime(c.mime), c.extension) << c.mime;
}

TEST(AudioFileName, NamesAreOneSafeComponent) {
    const juce::String hundred = juce::String::repeatedString("abcdefghij", 10);
    const struct {
        juce::String title;
        juce::String hash;
        juce::String mime;
        juce::String expected;
    } cases[] = {
        {"Warm pad", "0123456789abcdef", "audio/mpeg", "Warm pad - 01234567.mp3"},
        {hundred, "abcdef0123", "audio/wav", hundred.substring(0, 80) + " - abcdef01.wav"},
        {"\"<>|?*:/\\", "abcdef0123", "audio/wav", "audio - abcdef01.wav"},
        {"../../x", "abcdef0123", "audio/wav", "....x - abcdef01.wav"},
        {"~root", "abcdef0123", "audio/wav", "root - abcdef01.wav"},
        {"~/.ssh/id", "abcdef0123", "audio/wav", ".sshid - abcdef01.wav"},
        {"~ ~", "abcdef0123", "audio/wav", "audio - abcdef01.wav"},
        {"  spaced  ", "abcdef0123", "audio/wav", "spaced - abcdef01.wav"},
        {"two\nlines\ttab", "abcdef0123", "audio/wav", "twolinestab - abcdef01.wav"},
        {"", "abcdef0123", "audio/ogg", "audio - abcdef01.ogg"},
        // The hash is outside input too: only its letters and digits are used.
        {"x", "../ab/../cd", "audio/wav", "x - abcd.wav"},
    };
    for (const auto& c : cases) EXPECT_EQ(downloadedAudioName(c.title, c.hash, c.mime), c.expected) << c.title;
}

TEST(AudioFileName, LongUtf8TitlesFitInAFileName) {
    // " - abcdef01.flac" takes 16 bytes: 239 are left for the stem.
    const struct {
        juce::String character; // repeated 100 times
        int stemCharacters;
    } cases[] = {
        {juce::String::fromUTF8("\xf0\x9f\x8e\xb5"), 59}, // four bytes: 59 fit
        {juce::String::fromUTF8("\xe2\x99\xab"), 79},     // three bytes: 79 fit
        {juce::String::fromUTF8("\xc3\xa9"), 80},         // two bytes: the 80-character cut holds
    };
    for (const auto& c : cases) {
        const auto title = juce::String::repeatedString(c.character, 100);
        const auto name = downloadedAudioName(title, "abcdef0123", "audio/flac");
        EXPECT_LE(name.getNumBytesAsUTF8(), 255u);
        EXPECT_EQ(name, title.substring(0, c.stemCharacters) + " - abcdef01.flac");
    }
}

TEST(AudioFileName, OnlyNamesThatStayInsideTheFolderResolve) {
    const oqhosttest::TempFolder temp;
    const auto folder = temp / "Audio";
    EXPECT_EQ(audioFileInside(folder, "a - 1.wav"), folder.getChildFile("a - 1.wav"));
    EXPECT_EQ(audioFileInside(folder, "....x - 1.wav"), folder.getChildFile("....x - 1.wav"));
    const juce::String refused[] = {"",
                                    ".",
                                    "..",
                                    "~",
                                    "~root - 1.wav",
                                    "../x.wav",
                                    "a/b.wav",
                                    "/etc/passwd",
                                    "line\nbreak.wav",
                                    juce::String::repeatedString("a", 256)};
    for (const auto& bad : refused) EXPECT_EQ(audioFileInside(folder, bad), juce::File()) << bad;
    // Every name the builder makes resolves directly inside the folder.
    for (const char* title : {"~", "~/x", "../../x", "..", ".", "a/../../b", "~root"}) {
        const auto file = audioFileInside(folder, downloadedAudioName(title, "ff00ff00ff", "audio/wav"));
        EXPECT_EQ(file.getParentDirectory(), folder) << title;
    }
}

} // namespace
