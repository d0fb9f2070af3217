// File names and version order of the package library.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "host/library/library_names.h"

using oqhost::compareVersionKeys;
using oqhost::versionKey;

namespace {

// String's plain char constructor is meant for ASCII, so text with bytes above 0x7f has to be
// decoded explicitly.
juce::String utf8(const char* text) {
    return juce::String::fromUTF8(text);
}

} // namespace

// Expected names are a lower-case form of the package name, then a dash and the digits and dots of
// the version, then ".oq". A version with no digits, such as "beta" or "", adds neither the dash
// nor the number.
TEST(SyncedFileName, FollowsTheNamingRule) {
    const std::string seventy(70, 'a');
    // The space is character 60 and becomes a dash, so cutting the name at 60 characters leaves
    // that dash at the end. The version then brings its own, which gives the "--1" expected below.
    const std::string cutAtSeparator = std::string(59, 'a') + " bbbb";
    struct Case {
        juce::String name, id, version;
        juce::String expected;
    };
    // A name with nothing usable in it falls back to the id, itself stripped of dots and slashes,
    // and an id that is then empty falls back to "plugin". One literal is split after \x9c because
    // the "be" that follows are hex digits and would be read as part of the escape.
    const Case cases[] = {
        {"Deep Bass Mk II", "oqp_deepbass1", "1.2.0-beta", "deep-bass-mk-ii-1.2.0.oq"},
        {utf8("\xc3\x9c"
              "ber Pad!"),
         "oqp_uberpad01", "2", "ber-pad-2.oq"},
        {"  ...Hello   World!!", "oqp_hello0001", "1.0", "hello-world-1.0.oq"},
        {"!?-_ ...", "oqp_punct0001", "1.0", "oqp_punct0001-1.0.oq"},
        {utf8("\xc3\xa9\xc3\xa8 \xe6\x97\xa5"), "oqp_accent001", "3.1", "oqp_accent001-3.1.oq"},
        {"Hello World", "oqp_hello0001", "beta", "hello-world.oq"},
        {"Hello World", "oqp_hello0001", "", "hello-world.oq"},
        {juce::String(seventy), "oqp_long00001", "", juce::String(std::string(60, 'a') + ".oq")},
        {juce::String(cutAtSeparator), "oqp_cut000001", "1", juce::String(std::string(59, 'a') + "--1.oq")},
        {"Pad_2 (Warm)", "oqp_pad000001", "v1.2", "pad-2-warm-1.2.oq"},
        // The id comes from outside too: it can never reach another folder.
        {"", "../../etc/passwd", "1.0", "etcpasswd-1.0.oq"},
        {"...", "../", "1/../2", "plugin-1..2.oq"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(oqhost::syncedFileName(c.name, c.id, c.version), c.expected)
            << c.name << " | " << c.id << " | " << c.version;
}

// Upper-case letters are dropped, not converted: "OQP_Ab-c/../d" keeps only _, b, c and d.
TEST(PartialDownloadName, KeepsOnlyLowerCaseLettersDigitsAndUnderscores) {
    EXPECT_EQ(oqhost::partialDownloadName("oqp_abc12345"), ".download-oqp_abc12345.part");
    EXPECT_EQ(oqhost::partialDownloadName("OQP_Ab-c/../d"), ".download-_bcd.part");
    EXPECT_EQ(oqhost::partialDownloadName(utf8("oqp_\xc3\xa9t\xc3\xa9")), ".download-oqp_t.part");
}

TEST(VersionKey, ReadsEachPartLikeACInteger) {
    struct Case {
        const char* version;
        std::vector<int> key;
    };
    // Each part between dots may start with blanks and one sign, and reading stops at the first
    // character that is no digit. No digits gives 0, and a number too large is clamped to the int
    // range. An empty version has no parts at all, while "." has two empty ones.
    const Case cases[] = {
        {"1.2.3", {1, 2, 3}},
        {"1.2.3-beta", {1, 2, 3}},
        {"r5", {0}},
        {"", {}},
        {".", {0, 0}},
        {"1..2", {1, 0, 2}},
        {"1.", {1, 0}},
        {" 7. \t8", {7, 8}},
        {"-3.+4", {-3, 4}},
        {"- 3", {0}},
        {"+-3", {0}},
        {"2x5", {2}},
        {"99999999999", {INT_MAX}},
        {"-99999999999", {INT_MIN}},
    };
    for (const Case& c : cases) EXPECT_EQ(versionKey(c.version), c.key) << '"' << c.version << '"';
}

TEST(VersionKey, ComparesElementByElementWithAShorterPrefixOlder) {
    struct Case {
        const char* a;
        const char* b;
        int order; // sign of compare(a, b)
    };
    // Suffixes don't count, so "1.2.0-beta" equals "1.2.0", and "r5" equals "0" because both read
    // as {0}. The empty key is older than {0}.
    const Case cases[] = {
        {"1.10", "1.9", 1}, {"1.2.0", "1.2", 1}, {"1.2", "1.2", 0}, {"1.2.0-beta", "1.2.0", 0}, {"r5", "0", 0},
        {"2", "10", -1},    {"", "0", -1},       {"-1.5", "0", -1}, {"1.0.0.1", "1.0.0", 1},    {"0.9.9", "1", -1},
    };
    for (const Case& c : cases) {
        const int got = compareVersionKeys(versionKey(c.a), versionKey(c.b));
        // Only the sign matters; the size of the result is left open.
        EXPECT_EQ((got > 0) - (got < 0), c.order) << c.a << " vs " << c.b;
        // Swapping the arguments must flip the sign, which a sort or a search for the newest
        // relies on.
        const int back = compareVersionKeys(versionKey(c.b), versionKey(c.a));
        EXPECT_EQ((back > 0) - (back < 0), -c.order) << c.b << " vs " << c.a;
    }
}
