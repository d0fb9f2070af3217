// Parameter, preset and plug-in metadata through the exported functions:
// display texts, the parameter-info record, options, normalisation, loading
// entries, and the values before and after a load.
#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "oq_engine.h"
#include "support/api_engine.h"
#include "support/comma_locale.h"
#include "support/package_fixture.h"

namespace oqtest {
namespace {

// An effect whose manifest shows every display rule: units, kHz, -inf dB,
// percent, bool and enum. Only "mix" is bound; the others are display-only.
PackageFixture manyParams() {
    // The effect fixture supplies the rest of the package; only the parameter list and the preset
    // values are replaced below, so loads, hashes and presets still work on a complete package.
    PackageFixture f = PackageFixture::effect();
    // The position in this array is the parameter's index, which is not its slot: "mix" has index
    // 0 and slot 1, "taps" index 14 and slot 15. Tests below use the literal 15 as the first index
    // out of range, so adding or removing an entry means changing them too.
    f.set("manifest.json", "/parameters", Json::parse(R"([
      {"id": "mix", "slot": 1, "name": "Mix", "type": "float", "min": 0, "max": 1, "default": 1},
      {"id": "freq", "slot": 2, "name": "Frequency", "group": "Filter", "unit": "Hz", "type": "float",
       "min": 20, "max": 20000, "default": 1000, "scale": "log"},
      {"id": "gain", "slot": 3, "name": "Gain", "unit": "dB", "type": "float", "min": -40, "max": 6, "default": 0},
      {"id": "out_level", "slot": 4, "name": "Level", "unit": "dB", "type": "float", "min": -40, "max": 6, "default": 0},
      {"id": "drive", "slot": 5, "name": "Drive", "unit": "dB", "type": "float", "min": -60, "max": 0, "default": -6},
      {"id": "wet", "slot": 6, "name": "Wet", "unit": "%", "type": "float", "min": 0, "max": 100, "default": 50},
      {"id": "steps", "slot": 7, "name": "Steps", "unit": "%", "type": "int", "min": 0, "max": 10, "default": 3},
      {"id": "time", "slot": 8, "name": "Time", "unit": "ms", "type": "float", "min": 0, "max": 1000, "default": 10},
      {"id": "on", "slot": 9, "name": "On", "type": "bool", "default": true, "automatable": false},
      {"id": "mode", "slot": 10, "name": "Mode", "type": "enum", "default": "hp",
       "options": [{"value": "lp", "label": "Low pass"}, {"value": "hp", "label": "High pass"},
                   {"value": "bp", "label": "Band pass"}]},
      {"id": "shape", "slot": 11, "name": "Shape", "unit": "linear", "type": "float", "min": -1, "max": 1, "default": 0},
      {"id": "count", "slot": 12, "name": "Count", "type": "int", "min": 1, "max": 16, "default": 4},
      {"id": "detune", "slot": 13, "name": "Detune", "unit": "cents", "type": "float",
       "min": -1200, "max": 1200, "default": 0},
      {"id": "pitch", "slot": 14, "name": "Pitch", "unit": "Hz", "type": "int", "min": 20, "max": 20000, "default": 440},
      {"id": "taps", "slot": 15, "name": "Taps", "unit": "", "type": "int", "min": 0, "max": 8, "default": 2}
    ])"));
    // Both values differ from the manifest defaults (1 and "hp"), so a test can tell whether a
    // value came from the preset or from the manifest.
    f.set("presets/init.json", "/values", Json{{"mix", 0.25}, {"mode", "bp"}});
    bindEveryParameter(f);
    return f;
}

// Each test gets a fresh engine with manyParams() loaded, so values set by one test do not reach
// the next. Tests that need an engine with nothing loaded make their own.
class ParamsTest : public ::testing::Test {
  protected:
    // A fatal failure here makes GoogleTest skip the test body, so no test runs against a package
    // that did not load.
    void SetUp() override { ASSERT_EQ(loadFixture(engine.get(), manyParams()), 0); }
    // Uses EXPECT because ASSERT cannot be used in a function that returns a value. An unknown id
    // is reported and its negative index is still passed on to the caller.
    int index(const char* id) {
        const int i = oq_param_index(engine.get(), id);
        EXPECT_GE(i, 0) << id;
        return i;
    }
    // Also checks that the returned length matches the text. That holds only while the text fits
    // into 63 characters, because oq_param_format returns the full length even when it cuts the
    // text.
    std::string format(const char* id, double value) {
        char buf[64];
        const int length = oq_param_format(engine.get(), index(id), buf, sizeof buf, value);
        EXPECT_EQ(length, static_cast<int>(std::strlen(buf)));
        return buf;
    }
    EnginePtr engine = makeEngine();
};

// The value is in the parameter's own units, such as Hz or an option's index, not in the
// normalised 0 to 1 range.
struct FormatCase {
    const char* id;
    double value;
    const char* text;
};

// Floats show three significant digits from 1 up: 3.00, 12.3, 150; below 1 they keep two decimals.
// From 1000 Hz the unit becomes kHz, for int parameters too. "gain" at its minimum of -40 still
// prints a number, since its id lacks "level" and its minimum is above -60. 0.125 is an exact tie
// and goes to the even digit, 0.12, while the double nearest to 0.135 lies just above it and gives
// 0.14. Int and enum values are rounded, then limited: mode 2.4 becomes option 2, and 7 the last
// option.
const FormatCase kFormats[] = {
    {"mix", 0.5, "0.50"},
    {"mix", 2.0, "1.00"},          // limited to max
    {"mix", std::nan(""), "1.00"}, // NaN reads as the default
    {"freq", 2500.0, "2.50 kHz"},
    {"freq", 1000.0, "1.00 kHz"},
    {"freq", 999.4, "999 Hz"},
    {"freq", 5.0, "20.0 Hz"},
    {"gain", -40.0, "-40.0 dB"},
    {"gain", -12.345, "-12.3 dB"},
    {"gain", 3.0, "3.00 dB"},
    {"out_level", -40.0, "-inf dB"}, // id contains "level"
    {"out_level", -39.9, "-39.9 dB"},
    {"drive", -60.0, "-inf dB"}, // min <= -60
    {"drive", -100.0, "-inf dB"},
    {"drive", -59.5, "-59.5 dB"},
    {"wet", 0.5, "0.50%"},
    {"wet", 12.5, "12.5%"},
    {"wet", 100.0, "100%"},
    {"steps", 3.0, "3 %"},
    {"steps", 3.6, "4 %"},
    {"time", 12.34, "12.3 ms"},
    {"time", 0.125, "0.12 ms"},
    {"time", 0.135, "0.14 ms"},
    {"on", 0.7, "On"},
    {"on", 0.2, "Off"},
    {"mode", 1.0, "High pass"},
    {"mode", 2.4, "Band pass"},
    {"mode", 7.0, "Band pass"},
    {"mode", -3.0, "Low pass"},
    {"shape", 0.25, "0.25"},
    {"shape", -0.5, "-0.50"},
    {"count", 3.0, "3"},
    {"detune", 150.0, "150 cents"},
    {"detune", -1000.4, "-1000 cents"},
    {"pitch", 2500.0, "2.50 kHz"},
    {"pitch", 999.0, "999 Hz"},
    {"taps", 2.0, "2"},
};

TEST_F(ParamsTest, FormatWritesTheDisplayText) {
    // The id and value are added to the message because all the cases share this one line.
    for (const FormatCase& c : kFormats) EXPECT_EQ(format(c.id, c.value), c.text) << c.id << " " << c.value;
}

// Runs the same table with a decimal comma in force. Formatting that followed the locale would
// give "2,50 kHz" instead of "2.50 kHz".
TEST_F(ParamsTest, FormatDoesNotFollowTheProcessLocale) {
    // Texts are collected while the CommaLocale object lives and compared after its scope ends, so
    // the comparison with the table happens outside it.
    std::vector<std::string> seen;
    bool cLocale = false;
    {
        CommaLocale comma;
        // Read inside the block, as the object is gone by the time the result is needed.
        cLocale = comma.cLocaleInForce();
        for (const FormatCase& c : kFormats) seen.push_back(format(c.id, c.value));
    }
    // Both loops walk kFormats in the same order, so entry i of seen belongs to case i.
    for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], kFormats[i].text) << kFormats[i].id;
    // The skip comes last because it returns from the test; the comparisons above have run by then
    // and their failures still count.
    if (!cLocale) GTEST_SKIP() << "no C locale with a decimal comma could be built; checked the C++ locale only";
}

TEST_F(ParamsTest, FormatCutsTheTextToTheBufferAndReturnsItsFullLength) {
    oq_engine* e = engine.get();
    char buf[8];
    std::memset(buf, '#', sizeof buf);
    // A size of 4 leaves room for three characters and the terminator, but the result is still 7,
    // so a caller can see that the text was cut and how much room it needs.
    EXPECT_EQ(oq_param_format(e, index("time"), buf, 4, 12.34), 7); // "12.3 ms"
    EXPECT_STREQ(buf, "12.");
    // The first byte past the given size must keep its fill character.
    EXPECT_EQ(buf[4], '#');
    // With a size of 1 only the terminator fits.
    EXPECT_EQ(oq_param_format(e, index("time"), buf, 1, 12.34), 7);
    EXPECT_STREQ(buf, "");
    // The exact fit: seven characters plus the terminator.
    EXPECT_EQ(oq_param_format(e, index("time"), buf, 8, 12.34), 7);
    EXPECT_STREQ(buf, "12.3 ms");

    // Filled again so that a write by any of the failing calls below would show in buf[0].
    std::memset(buf, '#', sizeof buf);
    EXPECT_EQ(oq_param_format(e, index("time"), buf, 0, 1.0), -1);
    EXPECT_EQ(oq_param_format(e, index("time"), buf, -5, 1.0), -1);
    EXPECT_EQ(oq_param_format(e, index("time"), nullptr, 8, 1.0), -1);
    EXPECT_EQ(oq_param_format(e, -1, buf, 8, 1.0), -1);
    // The count is the first index past the end, the usual off-by-one case.
    EXPECT_EQ(oq_param_format(e, oq_param_count(e), buf, 8, 1.0), -1);
    EXPECT_EQ(buf[0], '#');

    // With nothing loaded even index 0 is out of range.
    EnginePtr empty = makeEngine();
    EXPECT_EQ(oq_param_format(empty.get(), 0, buf, 8, 1.0), -1);
}

TEST_F(ParamsTest, InfoDescribesEachParameter) {
    oq_engine* e = engine.get();
    EXPECT_EQ(oq_param_count(e), 15);
    oq_param_info info{};
    ASSERT_EQ(oq_param_get_info(e, index("freq"), &info), 0);
    EXPECT_STREQ(info.id, "freq");
    EXPECT_STREQ(info.name, "Frequency");
    EXPECT_STREQ(info.group, "Filter");
    EXPECT_STREQ(info.unit, "Hz");
    // The type codes checked in this test are 0 for float, 1 for int, 2 for bool and 3 for enum.
    // Callers of the exported functions see these numbers, so they must not be reordered.
    EXPECT_EQ(info.type, 0);
    EXPECT_EQ(info.slot, 2);
    EXPECT_EQ(info.min, 20.0);
    EXPECT_EQ(info.max, 20000.0);
    EXPECT_EQ(info.defaultValue, 1000.0);
    EXPECT_EQ(info.optionCount, 0);
    // The manifest entry does not mention "automatable", so this is the default; "on" below turns
    // it off.
    EXPECT_EQ(info.automatable, 1);

    // The same record is used again on purpose: the group "Filter" left by "freq" must be
    // overwritten with an empty text.
    ASSERT_EQ(oq_param_get_info(e, index("mode"), &info), 0);
    EXPECT_STREQ(info.group, "");
    // A unit missing from the manifest reads as "none", while a missing group reads as an empty
    // text.
    EXPECT_STREQ(info.unit, "none");
    EXPECT_EQ(info.type, 3);
    EXPECT_EQ(info.defaultValue, 1.0); // "hp", the second option
    // An enum's values are its option indexes, so three options give a maximum of 2.
    EXPECT_EQ(info.max, 2.0);
    EXPECT_EQ(info.optionCount, 3);

    ASSERT_EQ(oq_param_get_info(e, index("on"), &info), 0);
    EXPECT_EQ(info.type, 2);
    EXPECT_EQ(info.automatable, 0);
    ASSERT_EQ(oq_param_get_info(e, index("steps"), &info), 0);
    EXPECT_EQ(info.type, 1);

    // Copy of the last good record; a call that fails must leave the caller's record unchanged.
    const oq_param_info before = info;
    EXPECT_EQ(oq_param_get_info(e, 15, &info), -1);
    EXPECT_EQ(oq_param_get_info(e, -1, &info), -1);
    EXPECT_EQ(std::memcmp(&before, &info, sizeof info), 0);
    // Index 0 is valid here, so the null record alone causes the failure.
    EXPECT_EQ(oq_param_get_info(e, 0, nullptr), -1);
}

TEST_F(ParamsTest, IndexOptionsAndLabels) {
    oq_engine* e = engine.get();
    EXPECT_EQ(oq_param_index(e, "mix"), 0);
    EXPECT_EQ(oq_param_index(e, "taps"), 14);
    // "Mix" is the display name of "mix"; the lookup goes by id and is case-sensitive.
    EXPECT_EQ(oq_param_index(e, "Mix"), -1);
    EXPECT_EQ(oq_param_index(e, ""), -1);
    EXPECT_EQ(oq_param_index(e, nullptr), -1);

    const int mode = index("mode");
    EXPECT_STREQ(oq_param_option(e, mode, 0), "lp");
    EXPECT_STREQ(oq_param_option(e, mode, 2), "bp");
    EXPECT_STREQ(oq_param_option_label(e, mode, 1), "High pass");
    // One past the last option, a negative option, a parameter without options, and a parameter
    // index off either end. Each must give an empty text rather than null, which EXPECT_STREQ
    // tells apart.
    for (const auto& [param, option] :
         std::vector<std::pair<int, int>>{{mode, 3}, {mode, -1}, {index("freq"), 0}, {-1, 0}, {15, 0}}) {
        EXPECT_STREQ(oq_param_option(e, param, option), "") << param << " " << option;
        EXPECT_STREQ(oq_param_option_label(e, param, option), "") << param << " " << option;
    }
}

TEST_F(ParamsTest, NormalisationGoesThroughTheManifestConversions) {
    oq_engine* e = engine.get();
    const int freq = index("freq");
    EXPECT_DOUBLE_EQ(oq_param_to_normalized(e, freq, 20.0), 0.0);
    EXPECT_DOUBLE_EQ(oq_param_to_normalized(e, freq, 20000.0), 1.0);
    // The geometric middle is the square root of 20 * 20000 = 400000, about 632.4555. A linear
    // scale would have put 0.5 at 10010 Hz.
    EXPECT_NEAR(oq_param_to_normalized(e, freq, 632.45553203), 0.5, 1e-9); // log scale: the geometric middle
    EXPECT_NEAR(oq_param_from_normalized(e, freq, 0.5), 632.45553203, 1e-6);
    // On the range 0 to 2, 0.99 falls at 1.98, and an enum must come back as a whole option index.
    EXPECT_DOUBLE_EQ(oq_param_from_normalized(e, index("mode"), 0.99), 2.0);
    // A bad index gives 0, which is also a valid result, so the return value alone does not show
    // the error.
    EXPECT_EQ(oq_param_to_normalized(e, 15, 1.0), 0.0);
    EXPECT_EQ(oq_param_from_normalized(e, -1, 1.0), 0.0);

    EnginePtr empty = makeEngine();
    EXPECT_EQ(oq_param_to_normalized(empty.get(), 0, 1.0), 0.0);
    EXPECT_EQ(oq_param_from_normalized(empty.get(), 0, 1.0), 0.0);
}

TEST_F(ParamsTest, PluginAndPresetMetadata) {
    oq_engine* e = engine.get();
    EXPECT_STREQ(oq_plugin_id(e), "oqp_gainfx01");
    EXPECT_STREQ(oq_plugin_version(e), "1.0.0");
    const std::string hash = oq_plugin_hash(e);
    // The prefix "sha256:" has 7 characters, and a 32-byte digest takes 64 hex digits.
    EXPECT_EQ(hash.size(), 7u + 64u);
    EXPECT_EQ(hash.rfind("sha256:", 0), 0u);
    // The package is built a second time here, so the hash must depend on the content and not on
    // the particular load.
    EXPECT_EQ(hash, manyParams().package().contentHash());
    EXPECT_EQ(oq_plugin_is_instrument(e), 0);
    EXPECT_EQ(oq_latency(e), 0);

    EXPECT_EQ(oq_preset_count(e), 1);
    EXPECT_STREQ(oq_preset_id(e, 0), "init");
    EXPECT_STREQ(oq_preset_name(e, 0), "Init");
    EXPECT_STREQ(oq_preset_id(e, 1), "");
    EXPECT_STREQ(oq_preset_name(e, -1), "");

    EnginePtr synth = makeEngine();
    ASSERT_EQ(loadFixture(synth.get(), PackageFixture::instrument()), 0);
    EXPECT_EQ(oq_plugin_is_instrument(synth.get()), 1);

    EnginePtr empty = makeEngine();
    EXPECT_STREQ(oq_plugin_id(empty.get()), "");
    EXPECT_STREQ(oq_plugin_version(empty.get()), "");
    EXPECT_STREQ(oq_plugin_hash(empty.get()), "");
    // There are three answers: 1 for an instrument, 0 for an effect and -1 when nothing is loaded.
    EXPECT_EQ(oq_plugin_is_instrument(empty.get()), -1);
    EXPECT_EQ(oq_param_count(empty.get()), 0);
    EXPECT_EQ(oq_preset_count(empty.get()), 0);
    EXPECT_STREQ(oq_preset_id(empty.get(), 0), "");
}

TEST_F(ParamsTest, ValuesComeFromTheDefaultPresetAndFollowSetParam) {
    oq_engine* e = engine.get();
    EXPECT_EQ(oq_param_get(e, index("mix")), 0.25);    // the preset's value
    EXPECT_EQ(oq_param_get(e, index("mode")), 2.0);    // "bp" from the preset
    EXPECT_EQ(oq_param_get(e, index("freq")), 1000.0); // the manifest default
    EXPECT_EQ(oq_param_get(e, 15), 0.0);
    EXPECT_EQ(oq_param_get(e, -1), 0.0);

    // 99 is far above gain's maximum of 6. The new value is readable at once, with no oq_process
    // call in between.
    oq_set_param(e, index("gain"), 0, 99.0); // stored as given, not limited
    EXPECT_EQ(oq_param_get(e, index("gain")), 99.0);
    // The normalised setter converts first, so 1.0 is stored as freq's maximum in Hz.
    oq_set_param_normalized(e, index("freq"), 0, 1.0);
    EXPECT_DOUBLE_EQ(oq_param_get(e, index("freq")), 20000.0);
    oq_set_param_normalized(e, 15, 0, 1.0); // no such parameter: nothing
    EXPECT_EQ(oq_param_get(e, 15), 0.0);
}

// Made without the ParamsTest fixture, because that one has already loaded a package.
TEST(ParamsBeforeLoad, SetParamIsStoredAndReplacedByTheLoad) {
    EnginePtr engine = makeEngine();
    oq_engine* e = engine.get();
    oq_set_param_normalized(e, 0, 0, 0.5); // nothing loaded: nothing happens
    EXPECT_EQ(oq_param_get(e, 0), 0.0);
    oq_set_param(e, 0, 0, 0.7);
    EXPECT_EQ(oq_param_get(e, 0), 0.0); // nothing loaded reads as 0
    ASSERT_EQ(loadFixture(e, manyParams()), 0);
    // The load puts the preset's 0.25 in place of the 0.7 set earlier.
    EXPECT_EQ(oq_param_get(e, 0), 0.25);
    char state[512];
    ASSERT_GT(oq_get_state(e, state, sizeof state), 0);
    // The saved state must agree with oq_param_get. The search expects compact JSON with no space
    // after the colon.
    EXPECT_NE(std::string(state).find("\"mix\":0.25"), std::string::npos) << state;
}

TEST(Load, BuildsThePackageFromTheEntries) {
    // The oq_entry records below only point into this map and into broken, so both must outlive
    // every oq_load call.
    const oq::EntryMap entries = manyParams().entries();
    const std::string broken = "{";
    const oq_entry brokenManifest{"manifest.json", reinterpret_cast<const std::uint8_t*>(broken.data()), broken.size()};
    // The broken manifest first, then the package, then a null name and a
    // spare last entry that the cases below fill in.
    std::array<oq_entry, 6> list{};
    // One broken manifest, three package files, the null name and the spare make six. A fixture
    // with more files would write past the array, so this stops the test first.
    ASSERT_EQ(entries.size() + 3, list.size());
    list[0] = brokenManifest;
    std::size_t n = 1;
    for (const auto& [name, bytes] : entries) list[n++] = {name.c_str(), bytes.data(), bytes.size()};
    // Its size of 12345 comes with no bytes, so the entry must be skipped for its null name before
    // its data is looked at.
    list[n] = {nullptr, nullptr, 12345};
    const int withoutLast = static_cast<int>(list.size()) - 1;
    const int all = static_cast<int>(list.size());

    EnginePtr engine = makeEngine();
    oq_engine* e = engine.get();
    // A count of 0 means that even list[0] is not read: the error is "missing", not a parse error
    // from the broken manifest.
    EXPECT_EQ(oq_load(e, list.data(), 0), -1); // an empty package has no manifest
    EXPECT_STREQ(oq_last_error(e), "manifest.json: missing");
    EXPECT_EQ(oq_load(e, nullptr, 0), -1);
    EXPECT_EQ(oq_load(e, nullptr, 3), -1);
    EXPECT_STREQ(oq_plugin_id(e), "");

    // A null name is skipped; a name given twice keeps the later bytes.
    EXPECT_EQ(oq_load(e, list.data(), withoutLast), 0) << oq_last_error(e);
    EXPECT_STREQ(oq_plugin_id(e), "oqp_gainfx01");
    // The hash equals that of the plain package, so neither the replaced manifest nor the nameless
    // entry contributes to it.
    EXPECT_EQ(std::string(oq_plugin_hash(e)), manyParams().package().contentHash());

    // Now the broken manifest comes after the good one, and by the same rule it wins.
    list.back() = brokenManifest;
    EXPECT_EQ(oq_load(e, list.data(), all), -1);
    // Only the start is compared, as the rest is the parser's own wording.
    EXPECT_EQ(std::string(oq_last_error(e)).rfind("manifest.json: ", 0), 0u) << oq_last_error(e);
    EXPECT_STREQ(oq_plugin_id(e), "oqp_gainfx01"); // the previous plug-in stays

    // This takes the place of the broken manifest, so the manifest is good again and the missing
    // bytes are the only error.
    list.back() = {"samples/x.wav", nullptr, 4}; // bytes promised but not given
    EXPECT_EQ(oq_load(e, list.data(), all), -1);
    EXPECT_STREQ(oq_last_error(e), "samples/x.wav: no data");
    list.back() = {"docs/empty.txt", nullptr, 0}; // an empty entry needs no bytes
    EXPECT_EQ(oq_load(e, list.data(), all), 0) << oq_last_error(e);
}

TEST(Samples, LoadAndResetThroughTheExportedFunctions) {
    EnginePtr engine = makeEngine();
    oq_engine* e = engine.get();
    const std::uint8_t bytes[4] = {1, 2, 3, 4};
    // -2 means that no plug-in is loaded; -1, further down, means that the call itself was
    // refused.
    EXPECT_EQ(oq_load_sample(e, "hit", bytes, sizeof bytes, "a.wav"), -2);
    EXPECT_STREQ(oq_last_error(e), "no plugin loaded");
    EXPECT_EQ(oq_reset_sample(e, "hit"), -2);

    PackageFixture f = PackageFixture::effect();
    // Declares the slot "hit", so that the calls below can tell a known slot from an unknown one.
    f.set("manifest.json", "/samples", Json::array({Json{{"id", "hit"}, {"name", "Hit"}}}));
    ASSERT_EQ(loadFixture(e, f), 0);
    EXPECT_EQ(oq_load_sample(e, nullptr, bytes, sizeof bytes, "a.wav"), -1);
    EXPECT_EQ(oq_load_sample(e, "hit", nullptr, 0, "a.wav"), -1);
    EXPECT_EQ(oq_load_sample(e, "nope", bytes, sizeof bytes, "a.wav"), -1);
    EXPECT_STREQ(oq_last_error(e), "unknown sample slot 'nope'");
    EXPECT_EQ(oq_load_sample(e, "hit", bytes, sizeof bytes, nullptr), -1); // not audio
    // The text must have changed since the call before: the slot was found, and the failure is
    // about the bytes.
    EXPECT_STRNE(oq_last_error(e), "unknown sample slot 'nope'");
    EXPECT_EQ(oq_reset_sample(e, "nope"), -1);
    EXPECT_EQ(oq_reset_sample(e, nullptr), -1);
    // No user sample was ever accepted, so resetting a slot that has nothing to reset still
    // succeeds.
    EXPECT_EQ(oq_reset_sample(e, "hit"), 0);
}

} // namespace
} // namespace oqtest
