// The parse frame: entry order, package and document limits, the field
// readers' messages, identifier patterns, and inputs that must not recurse.
#include <gtest/gtest.h>

#include <random>
#include <regex>
#include <string>

#include "package/identifiers.h"
#include "package/json_read.h"
#include "package/load_error.h"
#include "package/parsed_plugin.h"
#include "support/package_fixture.h"

using oqtest::all;
using oqtest::Json;
using oqtest::Mutation;
using oqtest::PackageFixture;
using oqtest::parseError;
using oqtest::removeAt;
using oqtest::setAt;

namespace {

using oqtest::G;
using oqtest::M;
using oqtest::P;

using Case = oqtest::ParseCase;

// A document's text padded with trailing blanks to exactly `size` bytes.
std::string paddedTo(const Json& doc, std::size_t size) {
    // Blanks after the closing brace are valid JSON whitespace, so only the byte count changes and
    // a size test cannot fail for a syntax reason. The size must be at least the length of the
    // dumped text: the subtraction is unsigned, so a smaller one would wrap round to a huge count
    // and append would throw.
    std::string text = doc.dump();
    text.append(size - text.size(), ' ');
    return text;
}

// `depth` nested arrays: [[[...]]].
std::string nestedArrays(std::size_t depth) {
    // The text takes two bytes per level, so a depth of 100,000 gives 200,000 bytes, which still
    // fits in a document of 262,144.
    return std::string(depth, '[') + std::string(depth, ']');
}

} // namespace

TEST(LoadErrorTest, JoinsPathAndMessage) {
    EXPECT_STREQ(oq::LoadError("graph", "missing 'main'").what(), "graph: missing 'main'");
    const oq::LoadError e("manifest.parameters[2]", "slot must be 1..64");
    // Reading the text through the base class shows that code catching std::runtime_error gets the
    // path as well as the message.
    const std::runtime_error& base = e;
    EXPECT_STREQ(base.what(), "manifest.parameters[2]: slot must be 1..64");
}

TEST(ParsePluginTest, MinimalInstrumentParsesIntoItsRecords) {
    const PackageFixture f = PackageFixture::instrument();
    // Kept beside the parsed plugin as the reference for hash and entries. The plugin is parsed
    // from a second f.package() call, so the hashes agree only if equal contents hash equally.
    const oq::Package pkg = f.package();
    const oq::ParsedPlugin plugin = oq::parsePlugin(f.package());

    EXPECT_EQ(plugin.hash, pkg.contentHash());
    EXPECT_EQ(plugin.package.entries, pkg.entries);
    EXPECT_EQ(plugin.manifest.id, "oqp_initsaw01");
    EXPECT_EQ(plugin.manifest.version, "1.0.0");
    EXPECT_EQ(plugin.manifest.name, "Init Saw");
    EXPECT_EQ(plugin.manifest.profile, "rt1");
    EXPECT_TRUE(plugin.manifest.isInstrument);
    ASSERT_EQ(plugin.manifest.params.size(), 2u);
    EXPECT_EQ(plugin.manifest.params[1].optionValues, (std::vector<std::string>{"saw", "square"}));
    ASSERT_EQ(plugin.presets.size(), 1u);
    EXPECT_EQ(plugin.presets[0].id, "init");
    EXPECT_EQ(plugin.presets[0].name, "Init");
    EXPECT_TRUE(plugin.graph.hasVoice);
    EXPECT_FALSE(plugin.graph.hasMod);
    ASSERT_EQ(plugin.graph.nodes.size(), 4u);
    EXPECT_EQ(plugin.graph.nodes[3].section, "voice");
    EXPECT_EQ(plugin.graph.mainOutput, "voices");
    EXPECT_EQ(plugin.graph.bindings.size(), 2u);
}

TEST(ParsePluginTest, MinimalEffectParses) {
    const oq::ParsedPlugin plugin = oq::parsePlugin(PackageFixture::effect().package());
    EXPECT_FALSE(plugin.manifest.isInstrument);
    EXPECT_FALSE(plugin.graph.hasVoice);
    EXPECT_EQ(plugin.graph.mainOutput, "amp.out");
}

// None of the three added entries is valid JSON, so the parse succeeds only while nothing tries to
// read them as documents. They must still be found in the package the plugin carries.
TEST(ParsePluginTest, EntriesNoRuleReadsAreCarriedAlong) {
    PackageFixture f = PackageFixture::instrument();
    f.setBytes("ui/index.html", "<p>not json {</p>");
    f.setBytes("presets/unlisted.json", "not json");
    f.setBytes("license.json", "{");
    const oq::ParsedPlugin plugin = oq::parsePlugin(f.package());
    ASSERT_NE(plugin.package.get("ui/index.html"), nullptr);
    EXPECT_NE(plugin.package.get("presets/unlisted.json"), nullptr);
}

TEST(ParsePluginTest, PackageSizeLimitCountsEveryEntry) {
    const PackageFixture base = PackageFixture::instrument();
    // The bytes already taken by the fixture's own entries are subtracted from the blob, so the
    // total lands on exactly 50,000,000, which is accepted. One more byte is refused. The limit is
    // decimal, unlike the binary one for a single document.
    std::size_t documents = 0;
    for (const auto& [name, bytes] : base.entries()) documents += bytes.size();

    oq::Package atLimit = base.package();
    atLimit.entries["samples/blob.bin"] = oq::Bytes(50'000'000 - documents, 0);
    EXPECT_EQ(parseError(atLimit), "(parsed)");

    oq::Package over = base.package();
    over.entries["samples/blob.bin"] = oq::Bytes(50'000'000 - documents + 1, 0);
    EXPECT_EQ(parseError(std::move(over)), "package: larger than 50 MB uncompressed");
}

// This package has no manifest either. Getting the size message instead of "manifest.json:
// missing" proves that the total is checked before the first document is looked up.
TEST(ParsePluginTest, SizeLimitComesBeforeAnyDocument) {
    oq::Package pkg;
    pkg.entries["blob"] = oq::Bytes(50'000'001, 0);
    EXPECT_EQ(parseError(std::move(pkg)), "package: larger than 50 MB uncompressed");
}

// The limit is inclusive: 256 x 1024 = 262,144 bytes parse and 262,145 do not. Each document is
// padded in its own copy of the base, so the other two stay at their normal size and the error
// must name the padded entry.
TEST(ParsePluginTest, DocumentSizeLimitIs256KiB) {
    const PackageFixture base = PackageFixture::instrument();
    for (const std::string& entry : {M, P, G}) {
        SCOPED_TRACE(entry);
        PackageFixture ok = base;
        ok.setBytes(entry, paddedTo(base.doc(entry), 262'144));
        EXPECT_EQ(parseError(ok), "(parsed)");
        PackageFixture big = base;
        big.setBytes(entry, paddedTo(base.doc(entry), 262'145));
        EXPECT_EQ(parseError(big), entry + ": larger than 256 KB");
    }
}

TEST(ParsePluginTest, FrameAndReaderErrors) {
    oqtest::expectParseErrors(
        PackageFixture::instrument(),
        {
            {"no manifest", [](PackageFixture& f) { f.removeEntry(M); }, "manifest.json: missing"},
            {"no graph", [](PackageFixture& f) { f.removeEntry(G); }, "dsp/graph.json: missing"},
            {"manifest not an object", [](PackageFixture& f) { f.setDocument(M, Json::array()); },
             "manifest: missing 'format'"},
            {"missing name", removeAt(M, "/name"), "manifest: missing 'name'"},
            {"name not a string", setAt(M, "/name", 5), "manifest.name: must be a string"},
            {"number not a number", setAt(M, "/parameters/0/max", "20000"),
             "manifest.parameters[0].max: must be a number"},
            {"number above 1e300",
             [](PackageFixture& f) {
                 // The number is edited in the text so that the parser meets the literal 1e301.
                 // The searched text is 11 characters long, which is the count passed to replace.
                 // If the fixture's maximum changes, find returns npos and replace throws. 1e301
                 // still fits in a double, so the refusal comes from the reader's own bound of
                 // 1e300.
                 std::string text = f.doc(M).dump();
                 text.replace(text.find("\"max\":20000"), 11, "\"max\":1e301");
                 f.setBytes(M, text);
             },
             "manifest.parameters[0].max: must be finite"},
            {"number below -1e300",
             [](PackageFixture& f) {
                 // The maximum is written back unchanged with a step added behind it, so the step
                 // is the only value out of bounds.
                 std::string text = f.doc(M).dump();
                 text.replace(text.find("\"max\":20000"), 11, "\"max\":20000,\"step\":-1e301");
                 f.setBytes(M, text);
             },
             "manifest.parameters[0].step: must be finite"},
            {"optional string null", setAt(M, "/parameters/0/group", nullptr),
             "manifest.parameters[0].group: must be a string"},
            {"scalar expected", setAt(P, "/values/cutoff", nullptr),
             "presets/init.json.values.cutoff: must be a number, bool or string"},
            {"scalar expected, array", setAt(P, "/values/cutoff", Json::array({1})),
             "presets/init.json.values.cutoff: must be a number, bool or string"},
        });
}

// The bound itself belongs to the accepted range on both sides, and the values arrive unrounded.
// Together with the 1e301 cases this pins the comparison as strictly greater than 1e300 in
// magnitude.
TEST(ParsePluginTest, NumbersUpTo1e300AreFinite) {
    PackageFixture f = PackageFixture::instrument();
    f.set(M, "/parameters/0/max", 1e300);
    f.set(M, "/parameters/0/step", -1e300);
    const oq::ParsedPlugin plugin = oq::parsePlugin(f.package());
    EXPECT_EQ(plugin.manifest.params[0].max, 1e300);
    EXPECT_EQ(plugin.manifest.params[0].step, -1e300);
}

TEST(ParsePluginTest, InvalidJsonCarriesTheLibraryText) {
    for (const std::string& entry : {M, P, G}) {
        SCOPED_TRACE(entry);
        // Four ways to be invalid: a comment, a number beyond the range of a double, an empty
        // text, and a second value after the first. Each is tried in each document, since all
        // three must report it with the same prefix.
        for (const std::string& text : {std::string("{\"format\": 1 /* note */}"), std::string("{\"a\": 1e400}"),
                                        std::string(""), std::string("{} {}")}) {
            PackageFixture f = PackageFixture::instrument();
            f.setBytes(entry, text);
            const std::string error = parseError(f);
            const std::string prefix = entry + ": not valid JSON: ";
            // When the error is shorter than the prefix, substr returns what there is, so an
            // unexpected "(parsed)" shows up as a plain mismatch. What follows the prefix is the
            // library's wording and only has to be non-empty.
            EXPECT_EQ(error.substr(0, prefix.size()), prefix) << text;
            EXPECT_GT(error.size(), prefix.size()) << text;
        }
    }
}

// Several documents are broken at once and one message is expected, which fixes the reading order:
// manifest, then presets as the manifest lists them, then graph. The mutations are listed with the
// graph first, so the order in which faults are made cannot explain the result.
TEST(ParsePluginTest, FirstFaultAcrossDocumentsWins) {
    const Mutation badManifest = setAt(M, "/kind", "Instrument");
    const Mutation badPreset = setAt(P, "/format", "oq-preset/2");
    const Mutation badGraph = setAt(G, "/format", "oq-graph/2");
    oqtest::expectParseErrors(
        PackageFixture::instrument(),
        {
            {"manifest before presets and graph", all({badGraph, badPreset, badManifest}),
             "manifest.kind: must be instrument or effect"},
            {"preset before graph", all({badGraph, badPreset}), "presets/init.json: not oq-preset/1"},
            {"graph last", badGraph, "graph.format: not oq-graph/1"},
            {"missing preset entry before graph", all({badGraph, [](PackageFixture& f) { f.removeEntry(P); }}),
             "presets/init.json: missing"},
            {"presets in listed order",
             all({setAt(M, "/presets", Json::array({"init", "b"})),
                  [](PackageFixture& f) { f.setBytes("presets/b.json", "{"); }, setAt(P, "/name", 1)}),
             "presets/init.json.name: must be a string"},
            {"later preset read after earlier",
             all({setAt(M, "/presets", Json::array({"init", "b"})),
                  [](PackageFixture& f) { f.setDocument("presets/b.json", f.doc(P)); },
                  setAt("presets/b.json", "/id", "b"), setAt("presets/b.json", "/format", 1), badGraph}),
             "presets/b.json.format: must be a string"},
        });
}

TEST(IdentifierTest, DocumentedExamples) {
    // A lone zero is a valid number in a version, while a leading zero, as in 01 or 02, is not.
    for (const char* v : {"1.0.0", "0.0.0", "10.20.30", "1.0.12"}) EXPECT_TRUE(oq::matchesVersion(v)) << v;
    for (const char* v :
         {"01.0.0", "1.0", "1.0.0-beta", "v1.0.0", "1.02.0", "1..0", "1.0.0.", ".1.0", "1.0.0\n", "", "1.0.0.0"})
        EXPECT_FALSE(oq::matchesVersion(v)) << v;
    // The part after "oqp_" has 8 to 24 characters: abcd1234 has 8 and passes, abc1234 has 7 and
    // fails.
    EXPECT_TRUE(oq::matchesPluginId("oqp_abcd1234"));
    EXPECT_TRUE(oq::matchesPluginId("oqp_" + std::string(24, 'z')));
    EXPECT_FALSE(oq::matchesPluginId("oqp_" + std::string(25, 'z')));
    EXPECT_FALSE(oq::matchesPluginId("oqp_abc1234"));
    EXPECT_FALSE(oq::matchesPluginId("oqp_ABCD1234"));
    // Limits count the first character too: 1 + 31 = 32 is the longest id, 1 + 23 = 24 the longest
    // node id and 1 + 47 = 48 the longest preset id.
    EXPECT_TRUE(oq::matchesId("a" + std::string(31, '_')));
    EXPECT_FALSE(oq::matchesId("a" + std::string(32, '_')));
    EXPECT_FALSE(oq::matchesId("1gain"));
    EXPECT_FALSE(oq::matchesId("Gain"));
    EXPECT_TRUE(oq::matchesNodeId("a" + std::string(23, '9')));
    EXPECT_FALSE(oq::matchesNodeId("a" + std::string(24, '9')));
    EXPECT_TRUE(oq::matchesPresetId("0" + std::string(47, '-')));
    EXPECT_FALSE(oq::matchesPresetId("0" + std::string(48, '-')));
    EXPECT_FALSE(oq::matchesPresetId("-init"));
    // The explicit length keeps the zero byte inside the string. Built from the bare literal, the
    // text would end at "ab", which is a valid id, and the check would test nothing.
    EXPECT_FALSE(oq::matchesId(std::string("ab\0c", 4)));
}

// The scanners must accept exactly what the whole-text patterns accept; short
// random texts over the alphabets that matter are compared with std::regex.
TEST(IdentifierTest, SameAcceptSetAsThePatterns) {
    // One scanner with the pattern it has to agree with, and the recipe for random texts that come
    // close to matching it.
    struct Pattern {
        const char* regex;
        bool (*scan)(std::string_view);
        // Mixes accepted characters with near misses. For matchesId the backtick, brace, slash and
        // colon are the direct neighbours of a, z, 0 and 9, which catches a range check that is
        // off by one. Repeated characters are drawn more often: the doubled 0 and dot make
        // well-formed versions such as 0.1.9 likelier.
        std::string alphabet;
        std::string prefix;
        // For the three patterns without a prefix and with a length limit this is four above the
        // limit, so texts that are too long are drawn as well.
        std::size_t maxLength;
    };
    const std::vector<Pattern> patterns = {
        {"^[a-z][a-z0-9_]{0,31}$", oq::matchesId, "az09_A-.`{/:", "", 36},
        {"^[a-z][a-z0-9_]{0,23}$", oq::matchesNodeId, "az09_A-.", "", 28},
        {"^oqp_[a-z0-9]{8,24}$", oq::matchesPluginId, "az09_Zq", "oqp_", 28},
        {"^[a-z0-9][a-z0-9-]{0,47}$", oq::matchesPresetId, "az09-_A.", "", 52},
        {"^(0|[1-9][0-9]*)\\.(0|[1-9][0-9]*)\\.(0|[1-9][0-9]*)$", oq::matchesVersion, "0019..a-", "", 10},
    };
    // The fixed seed makes the generator yield the same sequence on every run, so a failing text
    // can be reproduced.
    std::mt19937 rng(1234);
    for (const Pattern& p : patterns) {
        const std::regex re(p.regex);
        int accepted = 0;
        for (int i = 0; i < 20000; ++i) {
            // Half the texts start from the prefix. The plugin id alphabet has neither o nor p, so
            // random drawing could never produce "oqp_" and no text would be accepted without
            // this.
            std::string text = (i % 2 == 0) ? p.prefix : std::string();
            const std::size_t length = rng() % (p.maxLength + 1);
            while (text.size() < length) text += p.alphabet[rng() % p.alphabet.size()];
            // regex_match has to cover the whole text, trailing characters included, which is what
            // the scanners promise too.
            const bool expected = std::regex_match(text, re);
            accepted += expected ? 1 : 0;
            ASSERT_EQ(p.scan(text), expected) << p.regex << " on '" << text << "'";
        }
        EXPECT_GT(accepted, 0) << p.regex; // the sample reaches both sides
    }
}

TEST(IdentifierTest, HugeVersionDoesNotExhaustTheStack) {
    // 50,000 digits, long enough that a matcher going one call deeper per character would risk the
    // stack, yet small enough for the manifest to stay below its size limit.
    const std::string digits = "1" + std::string(49'999, '7');
    EXPECT_TRUE(oq::matchesVersion("1.0." + digits));
    EXPECT_FALSE(oq::matchesVersion("1.0." + digits + "x"));

    PackageFixture f = PackageFixture::instrument();
    f.set(M, "/version", "1.0." + digits);
    EXPECT_EQ(parseError(f), "(parsed)");
    // Only the last number is wrong, because it starts with a zero. The fault lies after more than
    // 100,000 valid characters, so the scanner has to get through all of them before it can
    // refuse.
    f.set(M, "/version", digits + "." + digits + ".0" + digits);
    EXPECT_EQ(parseError(f), "manifest.version: bad version");
    // The bad version from the previous step is still in place, so this message also shows that
    // the id is checked before the version.
    f.set(M, "/id", "oqp_" + digits);
    EXPECT_EQ(parseError(f), "manifest.id: bad plugin id");
}

// Deep nesting under keys no rule reads is accepted and freed without
// recursion; where a rule meets such a value it fails without walking it.
TEST(ParsePluginTest, DeeplyNestedValuesDoNotRecurse) {
    const std::string deep = nestedArrays(100'000);
    PackageFixture base = PackageFixture::instrument();
    // The values are cut down to "wave" because the last of two repeated keys wins: a "cutoff"
    // left in the document would follow the spliced one and replace the deep value.
    base.set(P, "/values", {{"wave", "saw"}});
    // Splicing into the text avoids building or dumping a deep Json value in the test itself. The
    // inserted member ends in a comma, so another member has to follow it. With "{" as the
    // literal, the first brace is found and the member lands at the root.
    auto withRaw = [&](const std::string& entry, const std::string& key, const std::string& pointerText,
                       const std::string& raw) {
        // Splice raw text in as the value of `key` inside the object found by
        // the literal `pointerText`.
        PackageFixture f = base;
        std::string text = base.doc(entry).dump();
        const std::size_t at = text.find(pointerText);
        // A lambda that returns a value cannot use the ASSERT macros, which return without one.
        EXPECT_NE(at, std::string::npos);
        text.insert(at + pointerText.size(), "\"" + key + "\":" + raw + ",");
        f.setBytes(entry, text);
        return f;
    };
    EXPECT_EQ(parseError(withRaw(M, "extra", "{", deep)), "(parsed)");
    EXPECT_EQ(parseError(withRaw(P, "extra", "{", deep)), "(parsed)");
    // An unknown key inside a node is ignored, whereas the same key at the root of the graph is
    // refused further down.
    EXPECT_EQ(parseError(withRaw(G, "extra", "{\"id\":\"osc\",", deep)), "(parsed)");
    EXPECT_EQ(parseError(withRaw(P, "unknownparam", "\"values\":{", deep)), "(parsed)");
    EXPECT_EQ(parseError(withRaw(P, "cutoff", "\"values\":{", deep)),
              "presets/init.json.values.cutoff: must be a number, bool or string");
    EXPECT_EQ(parseError(withRaw(G, "extra", "{", deep)), "graph.extra: unknown key");
    EXPECT_EQ(parseError(withRaw(M, "retired", "{", deep)), "manifest.retired: missing 'id'");
    const std::string automatable = parseError(withRaw(M, "automatable", "{\"id\":\"cutoff\",", deep));
    // Only the library's part of the message is looked for, so the path in front of it is left
    // open here.
    EXPECT_NE(automatable.find("type must be boolean"), std::string::npos) << automatable;
}

// The document builder must give exactly what the JSON library's own parser
// gives, repeated keys included (first position, last value).
TEST(ParseJsonTest, SameDocumentAsTheLibraryParser) {
    // The second text shows the rule for repeated keys: k is seen first and ends as "last", j
    // follows and ends as [4], giving {"k":"last","j":[4]}. The first holds 2^64 - 1, the largest
    // unsigned 64-bit integer, which a detour through double would round.
    const std::vector<std::string> texts = {
        R"({"b": 1, "a": [1, -2, 18446744073709551615, 2.5e-3, "x", true, false, null, {}, []], "c": {"d": {"e": [[]]}}})",
        R"({"k": 1, "j": 2, "k": {"z": 3}, "j": [4], "k": "last"})",
        R"([{"a": 1, "a": 2}, {"a": {"b": 1, "b": [2]}}])",
        R"("just a string \u00e9\ud83d\ude00")",
        R"(-0)",
        "  {\"x\" :\n 1 }  ",
        std::string(200, '[') + std::string(200, ']'),
    };
    for (const std::string& text : texts) {
        oq::Package pkg;
        pkg.entries["doc.json"] = oq::Bytes(text.begin(), text.end());
        const Json ours = oq::jsonread::parseJson(pkg, "doc.json");
        const Json library = Json::parse(text);
        EXPECT_EQ(ours, library) << text;
        // The library treats 1 and 1.0 as equal, so equality alone would miss a number stored as
        // the wrong type. The dumped texts differ there.
        EXPECT_EQ(ours.dump(), library.dump()) << text;
    }
}

TEST(ParseJsonTest, RepeatedKeysKeepFirstPositionAndLastValue) {
    PackageFixture f = PackageFixture::instrument();
    const std::string original = f.doc(M).dump();
    std::string text = original;
    // Position 1 is just behind the opening brace, so the bad name comes first and the valid one
    // overrides it. The second half inserts before the closing brace, and there the bad name is
    // the last and wins.
    text.insert(1, "\"name\":5,");
    f.setBytes(M, text); // "name": 5 first, the valid name later
    EXPECT_EQ(parseError(f), "(parsed)");
    text = original;
    text.insert(text.size() - 1, ",\"name\":5");
    f.setBytes(M, text);
    EXPECT_EQ(parseError(f), "manifest.name: must be a string");
}

TEST(ParseJsonTest, WideDocumentsParse) {
    // ~25,000 members: the most a 256 KB object holds.
    PackageFixture f = PackageFixture::instrument();
    std::string text = f.doc(M).dump();
    std::string extra;
    // The loop is bounded by bytes, not by members. A late member such as "k20000":0, takes 11
    // bytes, so the text ends barely above 250,000 and leaves some 12,000 bytes below the document
    // limit for the manifest's own members.
    for (int i = 0; extra.size() < 250'000; ++i) extra += "\"k" + std::to_string(i) + "\":0,";
    text.insert(1, extra);
    f.setBytes(M, text);
    EXPECT_EQ(parseError(f), "(parsed)");
}

TEST(ParsePluginTest, RepeatedPresetIdsGiveEqualRecords) {
    PackageFixture f = PackageFixture::instrument();
    f.set(M, "/presets", Json::array());
    // Even places hold "init" and odd ones "warm", so 4998 and 4999 below are one of each, and
    // place 1 is the first "warm" to compare the last with.
    for (int i = 0; i < 5000; ++i) f.doc(M)["presets"].push_back(i % 2 == 0 ? "init" : "warm");
    f.setDocument("presets/warm.json", f.doc(P));
    // The copied document still carries the id "init", which would be refused because it differs
    // from the file name.
    f.set("presets/warm.json", "/id", "warm");
    f.set("presets/warm.json", "/values/cutoff", 300);
    const oq::ParsedPlugin plugin = oq::parsePlugin(f.package());
    ASSERT_EQ(plugin.presets.size(), 5000u);
    EXPECT_EQ(plugin.presets[4998].id, "init");
    EXPECT_EQ(plugin.presets[4999].id, "warm");
    EXPECT_EQ(plugin.presets[4999].values, plugin.presets[1].values);
    EXPECT_EQ(plugin.presets[4999].values[0].second, oq::Value::ofNumber(300));
}
