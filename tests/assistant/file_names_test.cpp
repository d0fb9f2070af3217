// File names for drag-out files and session folders, and the classification
// of dropped files.
#include "files/drop_classification.h"
#include "files/file_names.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A space, the three UTF-8 bytes of an em dash and a space: five bytes between two parts of a
// name.
const std::string kEmDash = " \xE2\x80\x94 ";

std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// One path component that Linux takes as a plain name, within 255 bytes and
// cut only between code points.
void expectSafeComponent(const std::string& name) {
    EXPECT_FALSE(name.empty());
    EXPECT_NE(name, ".");
    EXPECT_NE(name, "..");
    EXPECT_EQ(name.find('/'), std::string::npos) << name;
    EXPECT_EQ(name.find('\0'), std::string::npos) << name;
    // A shell would expand a leading tilde to a home directory.
    EXPECT_NE(name.front(), '~') << name;
    EXPECT_LE(name.size(), oq::kMaxNameBytes) << name;
    std::string joined;
    for (const auto& cp : oq::codePoints(name)) {
        const auto lead = static_cast<unsigned char>(cp[0]);
        // Bytes 0xC0 to 0xF7 open a sequence of two or more bytes, so one standing alone means its
        // tail was cut off. Stray bytes outside that range, such as 0xFF, are not judged here.
        if (lead >= 0xC0 && lead < 0xF8) {
            EXPECT_GT(cp.size(), 1u) << "a code point was split in " << name;
        }
        joined += cp;
    }
    // Joining the pieces again shows that the splitter lost no bytes, without which the check
    // above could miss some.
    EXPECT_EQ(joined, name);
}

// Each forbidden character becomes a dash, while runs of spaces shrink to one and outer spaces and
// trailing dots go: "  My:Song?.  " ends as "My-Song-". Names that Windows reserves for devices
// get " file" added in any letter case, but "lpt0" is not treated as one. When nothing is left,
// the stem is "Orquilo".
TEST(SanitiseFileStem, Table) {
    const struct {
        std::string in;
        // Counted in code points, not bytes; the byte bound applies besides it.
        unsigned long limit;
        std::string out;
    } cases[] = {
        {"  My:Song?.  ", 116, "My-Song-"},
        {"...", 116, "Orquilo"},
        {"a\tb", 116, "a-b"},
        {"LPT1", 116, "LPT1 file"},
        {"lpt0", 116, "lpt0"},
        {"con", 116, "con file"},
        {"COM9", 116, "COM9 file"},
        {"a<b>c\"d|e*f\\g/h", 116, "a-b-c-d-e-f-g-h"},
        {"x    y", 116, "x y"},
        {".hidden", 116, ".hidden"},
        {"abcd. e", 5, "abcd"}, // the cut leaves "abcd." whose dot goes
        {"ab   cd", 3, "ab"},   // the cut leaves "ab " whose space goes
        {"~root", 116, "-root"},
        {"", 116, "Orquilo"},
    };
    for (const auto& c : cases) EXPECT_EQ(oq::sanitiseFileStem(c.in, c.limit), c.out) << c.in;

    // 200 two-byte letters keep 116 whole ones in a drag-out name (232 bytes
    // still leave room for " (999)" and a temporary file's suffix).
    EXPECT_EQ(oq::dragOutFileName({repeat("\xC3\xA9", 200), "wav", std::nullopt, "", false, ""}),
              repeat("\xC3\xA9", 116) + ".wav");
}

TEST(SanitiseFileStem, IsCutByBytesOnCodePointBoundaries) {
    // 116 four-byte emoji would be 464 bytes: the byte bound wins.
    const auto emoji = oq::sanitiseFileStem(repeat("\xF0\x9F\x8E\xB5", 200), 116);
    EXPECT_LE(emoji.size(), oq::kMaxStemBytes);
    // Each emoji takes four bytes, so a remainder would mean that one was cut in the middle.
    EXPECT_EQ(emoji.size() % 4, 0u);
    // With the upper bound above, this pins the length: there is no room for one more emoji, so
    // the cut takes no more than it must.
    EXPECT_GT(emoji.size(), oq::kMaxStemBytes - 4);
    // Three-byte CJK the same.
    const auto cjk = oq::sanitiseFileStem(repeat("\xE9\x9F\xB3", 200), 116);
    EXPECT_EQ(cjk.size() % 3, 0u);
    EXPECT_LE(cjk.size(), oq::kMaxStemBytes);
}

// The tempo is rounded to two decimals and loses its trailing zeros: 1000/7 is 142.857..., written
// 142.86, and 119.996 becomes 120. A missing or zero tempo and an empty key leave no separator
// behind. With the flag set the tempo is dropped but the key stays, and a non-empty last field
// replaces both, as "Drums" does.
TEST(DragOutFileName, Table) {
    const struct {
        oq::DragOutNameInput in;
        std::string out;
    } cases[] = {
        {{"Night Drive", "wav", 92.0, "F min", false, ""}, "Night Drive" + kEmDash + "92 BPM" + kEmDash + "F min.wav"},
        {{"Night Drive", "wav", 92.0, "F min", false, "Drums"}, "Night Drive" + kEmDash + "Drums.wav"},
        {{"Kick", "wav", 120.0, "C", true, ""}, "Kick" + kEmDash + "C.wav"},
        {{"", "wav", 120.0, "", false, ""}, "Orquilo" + kEmDash + "120 BPM.wav"},
        {{"", "", std::nullopt, "", false, ""}, "Orquilo.wav"},
        {{"A", "WAV", std::nullopt, "", false, ""}, "A.wav"},
        {{"A", "flac", 0.0, "", false, ""}, "A.flac"},
        {{"A", "aiff", 120.5, "", false, ""}, "A" + kEmDash + "120.5 BPM.aiff"},
        {{"A", "wav", 99.25, "", false, ""}, "A" + kEmDash + "99.25 BPM.wav"},
        {{"A", "wav", 119.996, "", false, ""}, "A" + kEmDash + "120 BPM.wav"},
        {{"A", "wav", 1000.0 / 7.0, "", false, ""}, "A" + kEmDash + "142.86 BPM.wav"},
        // Extensions that are not 1 to 5 letters or digits fall back to wav.
        {{"A", "/../x", std::nullopt, "", false, ""}, "A.wav"},
        {{"A", "toolong", std::nullopt, "", false, ""}, "A.wav"},
        {{"A", "mp3", std::nullopt, "", false, ""}, "A.mp3"},
    };
    for (const auto& c : cases) EXPECT_EQ(oq::dragOutFileName(c.in), c.out) << c.in.title << " / " << c.in.ext;
}

// The extension is lowercased and either kept whole or replaced by the fallback, never trimmed or
// shortened: "mp3 " fails for its space and "abcdef" for its sixth letter. Only ASCII letters
// count, so "é" falls back too.
TEST(SafeExtension, Table) {
    const std::pair<std::string, std::string> cases[] = {
        {"WAV", "wav"},   {"m4a", "m4a"}, {"", "def"},     {"abcdef", "def"},  {"a.b", "def"},
        {"/../x", "def"}, {"é", "def"},   {"mp3 ", "def"}, {"12345", "12345"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(oq::safeExtension(in, "def"), out) << in;
}

TEST(UniqueFileName, Table) {
    // The comparison ignores case while the result keeps the case of the name asked for. Numbers
    // start at 2, and since "pad (2).wav" is taken as well, 3 is the first free one.
    EXPECT_EQ(oq::uniqueFileName("Pad.wav", {"pad.wav", "pad (2).wav"}), "Pad (3).wav");
    EXPECT_EQ(oq::uniqueFileName("Pad", {"pad"}), "Pad (2)");
    EXPECT_EQ(oq::uniqueFileName("Pad.wav", {"other.wav"}), "Pad.wav");
    // A name that is all extension has an empty stem, so the number lands in front of the dot.
    EXPECT_EQ(oq::uniqueFileName(".wav", {".wav"}), " (2).wav");
    // Only the last dot starts the extension; the earlier one stays in the stem.
    EXPECT_EQ(oq::uniqueFileName("a.b.wav", {"a.b.wav"}), "a.b (2).wav");
}

TEST(FileNames, HostileInputsGiveOneSafeComponentWithinTheByteLimit) {
    const std::string hostile[] = {
        "../",
        "..",
        ".",
        "~",
        "~root",
        "~/x",
        std::string("a\0b", 3),
        repeat("\xE9\x9F\xB3", 100),
        repeat("\xF0\x9F\x8E\xB5", 100),
        "/etc/passwd",
        "a/../../b",
        " ~x",
        "\xFF\xFE",
        repeat(".", 300),
    };
    for (const auto& text : hostile) {
        expectSafeComponent(oq::sanitiseFileStem(text, 116));
        expectSafeComponent(oq::safeChildName(text));
        // The same text serves as title, extension and key, so each field has to be cleaned and
        // the joined result still has to fit.
        const auto name = oq::dragOutFileName({text, text, 120.0, text, false, ""});
        expectSafeComponent(name);
        // A numbered variant and a temporary file's suffix still fit.
        std::set<std::string> taken;
        auto unique = name;
        for (int i = 0; i < 3; ++i) {
            // The set must hold lowercase names, since that is the form the lookup compares with.
            // Each round takes the last result and asks again from the original name, so the
            // suffix goes through (2) and (3) to (4).
            taken.insert(oq::toLowerAscii(unique));
            unique = oq::uniqueFileName(name, taken);
        }
        expectSafeComponent(unique);
        // Thirteen bytes are kept free for the temporary suffix, which the length check on the
        // name alone would not show.
        EXPECT_LE(unique.size() + 13, oq::kMaxNameBytes) << unique;
        // Here the text stands in the last field, which goes into the name by a different route
        // from the key.
        expectSafeComponent(oq::dragOutFileName({text, "wav", std::nullopt, "", false, text}));
    }
}

// Unlike the file stem, slashes and NUL bytes are removed rather than replaced, so "a/b" becomes
// "ab". Leading tildes go too, and whatever leaves only dots or nothing becomes "unsaved", so the
// result can't point at the parent folder.
TEST(SafeChildName, Table) {
    const std::pair<std::string, std::string> cases[] = {
        {"", "unsaved"},
        {".", "unsaved"},
        {"..", "unsaved"},
        {"...", "unsaved"},
        {"~", "unsaved"},
        {"~root", "root"},
        {"~~..", "unsaved"},
        {"a/b", "ab"},
        {"session-1", "session-1"},
        {"a.b", "a.b"},
        {std::string("x\0y", 3), "xy"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(oq::safeChildName(in), out) << in;
    // 300 bytes of CJK keep 85 whole characters (255 bytes).
    EXPECT_EQ(oq::safeChildName(repeat("\xE9\x9F\xB3", 100)), repeat("\xE9\x9F\xB3", 85));
}

// Limits are inclusive: exactly 50 MiB of audio passes and one byte more fails, though the kind is
// still reported. The extension is matched in any case and looked for only after the last slash or
// backslash, so the dot in "b.c/readme" doesn't count.
TEST(ClassifyDrop, Table) {
    const struct {
        std::string name;
        unsigned long long size;
        // 0 is audio, 1 MIDI, 2 video, 3 image, 4 text and 5 unsupported.
        int kind;
        bool ok;
        // False only for the accepted video; the one over the limit expects true like the other
        // rows.
        bool copy;
        std::string message;
    } cases[] = {
        {"Take.WAV", 50ull << 20, 0, true, true, ""},
        {"Take.WAV", (50ull << 20) + 1, 0, false, true, "Audio files can be up to 50 MB."},
        {"clip.mov", 2ull << 30, 2, false, true, "Videos can be up to 1 GB."},
        {"clip.mp4", 1000, 2, true, false, ""},
        {"notes.txt", 10, 4, true, true, ""},
        {"notes.txt", (1ull << 20) + 1, 4, false, true, "Text files can be up to 1 MB."},
        {"song.mid", 0, 1, true, true, ""},
        {"song.midi", 16ull << 20, 1, false, true, "MIDI files can be up to 15 MB."},
        {"pic.JPEG", 1, 3, true, true, ""},
        {"pic.webp", 21ull << 20, 3, false, true, "Images can be up to 20 MB."},
        {"a.m4a", 1, 0, true, true, ""},
        {"archive.zip", 1, 5, false, true, "Orquilo can't use .zip files. Drop audio, MIDI, video, images or text."},
        {"b.c/readme", 1, 5, false, true, "Orquilo can't use these files. Drop audio, MIDI, video, images or text."},
        {"C:\\x.y\\readme", 1, 5, false, true,
         "Orquilo can't use these files. Drop audio, MIDI, video, images or text."},
        {"name.", 1, 5, false, true, "Orquilo can't use these files. Drop audio, MIDI, video, images or text."},
        {"/music/loop.Ogg", 5, 0, true, true, ""},
    };
    for (const auto& c : cases) {
        const auto r = oq::classifyDrop(c.name, c.size);
        EXPECT_EQ(r.kind, c.kind) << c.name;
        EXPECT_EQ(r.ok, c.ok) << c.name;
        EXPECT_EQ(r.copyIntoSession, c.copy) << c.name;
        EXPECT_EQ(r.message, c.message) << c.name;
    }
}

TEST(ItemKinds, NamesAndLimits) {
    EXPECT_STREQ(oq::itemKindName(oq::ItemKind::audio), "audio");
    EXPECT_STREQ(oq::itemKindName(oq::ItemKind::text), "text");
    // Values outside the enum, on either side, must give a name too and not index past a table.
    EXPECT_STREQ(oq::itemKindName(static_cast<oq::ItemKind>(5)), "unsupported");
    EXPECT_STREQ(oq::itemKindName(static_cast<oq::ItemKind>(-1)), "unsupported");
    EXPECT_EQ(oq::maxBytesFor(oq::ItemKind::video), 1ull << 30);
    EXPECT_EQ(oq::maxBytesFor(oq::ItemKind::midi), 15ull << 20);
    // An unknown kind gets a limit of zero bytes rather than no limit.
    EXPECT_EQ(oq::maxBytesFor(static_cast<oq::ItemKind>(7)), 0u);
}

} // namespace
