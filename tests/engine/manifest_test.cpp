// The manifest's schema: every fault's path and message, limits, and the
// records it is read into.
#include <gtest/gtest.h>

#include <string>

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

using oqtest::M;

using Case = oqtest::ParseCase;

// Runs oq::parsePlugin on fixture packages whose manifest has been edited, and checks either the
// exact error or the records that come out. The error tests pair a Mutation with the message it
// must cause and leave the running to expectParseErrors or a loop over parseError. The value tests
// read the parsed Manifest through manifestOf, or one parameter through firstParam. The instrument
// fixture underlies nearly all of this: its parameter 0 is the float "cutoff" in slot 1 and its
// parameter 1 the enum "wave" in slot 2, and many rows depend on those values.
Json floatParam(Json extra = Json::object()) {
    Json p = {{"id", "amount"}, {"slot", 1}, {"name", "Amount"}, {"type", "float"},
              {"min", 0},       {"max", 1},  {"default", 0.5}};
    // Keys in extra replace the ones above or are added to them, so {"step", 0.3} adds a step and
    // {"default", 1} overrides 0.5.
    for (auto it = extra.begin(); it != extra.end(); ++it) p[it.key()] = it.value();
    return p;
}

// The values o0, o1 and so on are all different, so a list from here can be faulty only by its
// length.
Json options(int count) {
    Json list = Json::array();
    for (int i = 0; i < count; ++i) list.push_back({{"value", "o" + std::to_string(i)}, {"label", "O"}});
    return list;
}

// `count` float parameters p0.. with slots 1..count.
Mutation manyParams(int count) {
    // count is captured by value because the mutation runs after manyParams has returned.
    return [count](PackageFixture& f) {
        Json list = Json::array();
        for (int i = 0; i < count; ++i) {
            Json p = floatParam();
            p["id"] = "p" + std::to_string(i);
            // Slots start at 1, so 64 parameters fill 1..64 exactly. With 65 the last one has slot
            // 65, but the test expects the message about the array: the length is checked before
            // the slots.
            p["slot"] = i + 1;
            list.push_back(p);
        }
        f.set(M, "/parameters", list);
        // With no values, the preset cannot name a parameter that the new list no longer has.
        f.set("presets/init.json", "/values", Json::object());
    };
}

// Parses the whole package, so a fault outside the manifest throws here as well and fails the
// calling test. The manifest is returned by value and outlives the parsed plugin.
oq::Manifest manifestOf(const PackageFixture& f) {
    return oq::parsePlugin(f.package()).manifest;
}

// Only parameter 0 is replaced; "wave" stays in slot 2. The parameter passed in must therefore
// avoid that id and slot, or parsing throws a duplicate error instead of returning a record.
oq::ManifestParam firstParam(Json param) {
    PackageFixture f = PackageFixture::instrument();
    f.set(M, "/parameters/0", std::move(param));
    return manifestOf(f).params[0];
}

} // namespace

TEST(ManifestTest, TopLevelErrors) {
    // A required key that is absent is named by its parent, as in "manifest: missing 'io'", while
    // a bad value is reported at its own path. "parameters" differs: absent, not an array and too
    // long all give one message. An empty presets list is not an error of its own; it shows up as
    // a defaultPreset that is not in the list. A preset id of the wrong type gets the same message
    // as one with a bad pattern.
    oqtest::expectParseErrors(
        PackageFixture::instrument(),
        {
            {"format", setAt(M, "/format", "oq-plugin/2"), "manifest.format: not oq-plugin/1"},
            {"format missing", removeAt(M, "/format"), "manifest: missing 'format'"},
            {"id pattern", setAt(M, "/id", "oqp_abc1234"), "manifest.id: bad plugin id"},
            {"id type", setAt(M, "/id", 7), "manifest.id: must be a string"},
            {"version", setAt(M, "/version", "1.0"), "manifest.version: bad version"},
            {"version type", setAt(M, "/version", 1), "manifest.version: must be a string"},
            {"kind", setAt(M, "/kind", "Instrument"), "manifest.kind: must be instrument or effect"},
            {"engine missing", removeAt(M, "/engine"), "manifest: missing 'engine'"},
            {"profile missing", setAt(M, "/engine", Json::object()), "manifest.engine: missing 'profile'"},
            {"profile other", setAt(M, "/engine/profile", "rt2"),
             "manifest.engine.profile: profile 'rt2' is not supported by this engine"},
            {"parameters missing", removeAt(M, "/parameters"), "manifest.parameters: must be an array of at most 64"},
            {"parameters object", setAt(M, "/parameters", Json::object()),
             "manifest.parameters: must be an array of at most 64"},
            {"65 parameters", manyParams(65), "manifest.parameters: must be an array of at most 64"},
            {"presets missing", removeAt(M, "/presets"), "manifest: missing 'presets'"},
            {"preset id pattern", setAt(M, "/presets", Json::array({"init", "Init"})),
             "manifest.presets: bad preset id"},
            {"preset id type", setAt(M, "/presets", Json::array({5})), "manifest.presets: bad preset id"},
            {"no presets", setAt(M, "/presets", Json::array()), "manifest.defaultPreset: not in presets"},
            {"default preset unlisted", setAt(M, "/defaultPreset", "other"), "manifest.defaultPreset: not in presets"},
            {"default preset missing", removeAt(M, "/defaultPreset"), "manifest: missing 'defaultPreset'"},
            {"io missing", removeAt(M, "/io"), "manifest: missing 'io'"},
            {"midiIn missing", setAt(M, "/io", Json::object()), "manifest.io: missing 'midiIn'"},
            {"midiIn mismatch", setAt(M, "/io/midiIn", false), "manifest.io: midiIn must match kind"},
        });
    // The other half of the midiIn rule: an instrument with false is refused above, an effect with
    // true here.
    oqtest::expectParseErrors(PackageFixture::effect(), {
                                                            {"effect with midi", setAt(M, "/io/midiIn", true),
                                                             "manifest.io: midiIn must match kind"},
                                                        });
}

// Faults inside one parameter are reported by index, since its id may itself be bad or absent.
// Duplicates are reported by id, which has passed its own check by then.
TEST(ManifestTest, ParameterErrors) {
    // Cutoff is a log-scaled float from 20 to 20000, which gives the rows their numbers: 19.5 and
    // 20001 lie just outside, min 20000 equals max, and min 0 is below max but not allowed on a
    // log scale.
    const std::string p0 = "manifest.parameters[0]";
    const std::string p1 = "manifest.parameters[1]";
    // The slot must be a JSON integer, so 3.0 is refused although it is whole, and the range must
    // be checked before narrowing: 4294967297 is 2^32 + 1 and -4294967295 is -2^32 + 1, and both
    // become 1 when cut to 32 bits. The last rows fix the order of checks. When id and slot are
    // both taken, the id is reported; when parameters 0 and 1 are both faulty, parameter 0 is.
    oqtest::expectParseErrors(
        PackageFixture::instrument(),
        {
            {"id pattern", setAt(M, "/parameters/0/id", "Cutoff"), p0 + ": bad parameter id"},
            {"id missing", removeAt(M, "/parameters/0/id"), p0 + ": missing 'id'"},
            {"parameter not an object", setAt(M, "/parameters/1", 3), p1 + ": missing 'id'"},
            {"slot 0", setAt(M, "/parameters/0/slot", 0), p0 + ": slot must be 1..64"},
            {"slot 65", setAt(M, "/parameters/0/slot", 65), p0 + ": slot must be 1..64"},
            {"slot 3.0", setAt(M, "/parameters/0/slot", 3.0), p0 + ": slot must be 1..64"},
            {"slot text", setAt(M, "/parameters/0/slot", "3"), p0 + ": slot must be 1..64"},
            {"slot wraps to 1", setAt(M, "/parameters/0/slot", 4294967297LL), p0 + ": slot must be 1..64"},
            {"slot wraps negative", setAt(M, "/parameters/0/slot", -4294967295LL), p0 + ": slot must be 1..64"},
            {"slot huge unsigned", setAt(M, "/parameters/0/slot", 18446744073709551615ULL),
             p0 + ": slot must be 1..64"},
            {"slot missing", removeAt(M, "/parameters/0/slot"), p0 + ": slot must be 1..64"},
            {"name missing", removeAt(M, "/parameters/0/name"), p0 + ": missing 'name'"},
            {"unit type", setAt(M, "/parameters/0/unit", 1), p0 + ".unit: must be a string"},
            {"description type", setAt(M, "/parameters/0/description", false), p0 + ".description: must be a string"},
            {"type missing", removeAt(M, "/parameters/0/type"), p0 + ": missing 'type'"},
            {"type unknown", setAt(M, "/parameters/0/type", "double"), p0 + ": type must be float, int, bool or enum"},
            {"scale type", setAt(M, "/parameters/0/scale", 1), p0 + ".scale: must be a string"},
            {"step text", setAt(M, "/parameters/0/step", "1"), p0 + ".step: must be a number"},
            {"min missing", removeAt(M, "/parameters/0/min"), p0 + ": missing 'min'"},
            {"min above max", setAt(M, "/parameters/0/min", 30000), p0 + ": min must be below max"},
            {"min equal max", setAt(M, "/parameters/0/min", 20000), p0 + ": min must be below max"},
            {"log min 0", setAt(M, "/parameters/0/min", 0), p0 + ": a log scale needs min > 0"},
            {"default below", setAt(M, "/parameters/0/default", 19.5), p0 + ": default is outside min..max"},
            {"default above", setAt(M, "/parameters/0/default", 20001), p0 + ": default is outside min..max"},
            {"default text", setAt(M, "/parameters/0/default", "2000"), p0 + ".default: must be a number"},
            {"bool default number", all({setAt(M, "/parameters/0/type", "bool"), setAt(M, "/parameters/0/default", 1)}),
             p0 + ": default must be true or false"},
            {"bool default missing",
             all({setAt(M, "/parameters/0/type", "bool"), removeAt(M, "/parameters/0/default")}),
             p0 + ": missing 'default'"},
            {"enum 1 option", setAt(M, "/parameters/1/options", options(1)), p1 + ": enum needs 2..32 options"},
            {"enum 33 options", setAt(M, "/parameters/1/options", options(33)), p1 + ": enum needs 2..32 options"},
            {"enum options object", setAt(M, "/parameters/1/options", Json::object()),
             p1 + ": enum needs 2..32 options"},
            {"enum options missing", removeAt(M, "/parameters/1/options"), p1 + ": enum needs 2..32 options"},
            {"option label missing", removeAt(M, "/parameters/1/options/1/label"), p1 + ".options: missing 'label'"},
            {"option value type", setAt(M, "/parameters/1/options/0/value", 5),
             p1 + ".options.value: must be a string"},
            {"enum default unknown", setAt(M, "/parameters/1/default", "tri"), p1 + ".default: 'tri' is not an option"},
            {"enum default number", setAt(M, "/parameters/1/default", 1), p1 + ".default: must be an option value"},
            {"enum default null", setAt(M, "/parameters/1/default", nullptr),
             p1 + ".default: must be a number, bool or string"},
            {"enum default missing", removeAt(M, "/parameters/1/default"), p1 + ": missing 'default'"},
            {"duplicate id before slot",
             all({setAt(M, "/parameters/1", floatParam()), setAt(M, "/parameters/1/id", "cutoff"),
                  setAt(M, "/parameters/1/slot", 1)}),
             "manifest.parameters.cutoff: duplicate id"},
            {"duplicate slot", setAt(M, "/parameters/1/slot", 1), "manifest.parameters.wave: duplicate slot"},
            {"first faulty parameter wins",
             all({setAt(M, "/parameters/1/slot", 99), setAt(M, "/parameters/0/id", "X")}), p0 + ": bad parameter id"},
        });
}

// These values have no message of the manifest's own; the JSON library's type error reaches the
// caller instead. A change that wraps or converts them would show up here.
TEST(ManifestTest, LibraryTypeErrorsPassThrough) {
    struct Row {
        const char* label;
        Mutation mutate;
        const char* fragment;
    };
    const std::vector<Row> rows = {
        {"automatable", setAt(M, "/parameters/0/automatable", 1), "type must be boolean, but is number"},
        {"midiIn", setAt(M, "/io/midiIn", "yes"), "type must be boolean, but is string"},
        {"retired slot text", setAt(M, "/retired", Json::array({{{"id", "old"}, {"slot", "2"}}})),
         "type must be number, but is string"},
        {"retired slot bool", setAt(M, "/retired", Json::array({{{"id", "old"}, {"slot", true}}})),
         "type must be number, but is boolean"},
    };
    for (const Row& row : rows) {
        // A new fixture for each row keeps one row's fault from hiding the next one's.
        PackageFixture f = PackageFixture::instrument();
        row.mutate(f);
        const std::string error = parseError(f);
        // The prefix shows that the error is the library's and the fragment shows which types
        // clashed. The rest of the text, such as the error number, is left open.
        EXPECT_NE(error.find("[json.exception.type_error."), std::string::npos) << row.label << ": " << error;
        EXPECT_NE(error.find(row.fragment), std::string::npos) << row.label << ": " << error;
    }
}

TEST(ManifestTest, RetiredAndSampleErrors) {
    // Both helpers set the whole list, so a row's entries are the only retired or sample records
    // in its manifest.
    auto retired = [](Json list) { return setAt(M, "/retired", std::move(list)); };
    auto samples = [](Json list) { return setAt(M, "/samples", std::move(list)); };
    // A retired id or slot must not be used by a current parameter. The list may also be an
    // object, whose values are then read as the entries. A fractional slot is cut, so 2.9 counts
    // as 2 and clashes with "wave". Parameter faults come first: with "cutoff" retired and a slot
    // of 0, the slot is reported. Samples share their ids with the parameters, which is why a
    // sample called "cutoff" is refused, and a default asset must be a file in the package.
    oqtest::expectParseErrors(
        PackageFixture::instrument(),
        {
            {"retired id reused", retired(Json::array({{{"id", "cutoff"}}})),
             "manifest.retired: retired id 'cutoff' is reused"},
            {"retired id via object list", retired(Json{{"a", {{"id", "wave"}}}}),
             "manifest.retired: retired id 'wave' is reused"},
            {"retired id missing", retired(Json::array({{{"slot", 9}}})), "manifest.retired: missing 'id'"},
            {"retired slot reused", retired(Json::array({{{"id", "old"}, {"slot", 2}}})),
             "manifest.retired: retired slot is reused"},
            {"retired slot fraction cut", retired(Json::array({{{"id", "old"}, {"slot", 2.9}}})),
             "manifest.retired: retired slot is reused"},
            {"retired after parameters",
             all({retired(Json::array({{{"id", "cutoff"}}})), setAt(M, "/parameters/1/slot", 0)}),
             "manifest.parameters[1]: slot must be 1..64"},
            {"sample id clashes with parameter", samples(Json::array({{{"id", "cutoff"}, {"name", "C"}}})),
             "manifest.samples.cutoff: bad or duplicate id"},
            {"sample id repeated",
             samples(Json::array({{{"id", "pad"}, {"name", "P"}}, {{"id", "pad"}, {"name", "Q"}}})),
             "manifest.samples.pad: bad or duplicate id"},
            {"sample id pattern", samples(Json::array({{{"id", "Pad"}, {"name", "P"}}})),
             "manifest.samples.Pad: bad or duplicate id"},
            {"sample id missing", samples(Json::array({{{"name", "P"}}})), "manifest.samples: missing 'id'"},
            {"sample name missing", samples(Json::array({{{"id", "pad"}}})), "manifest.samples.pad: missing 'name'"},
            {"sample default absent", samples(Json::array({{{"id", "pad"}, {"name", "P"}, {"default", "s/pad.wav"}}})),
             "manifest.samples.pad: default asset is not in the package"},
            {"sample default type", samples(Json::array({{{"id", "pad"}, {"name", "P"}, {"default", 5}}})),
             "manifest.samples.pad.default: must be a string"},
        });
}

// None of these slots equals 1 or 2, so none may count as reused. 4294967298 is 2^32 + 2 and would
// turn into slot 2 if it were cut to 32 bits. 1e300 and -1e300 fit no integer type, so converting
// them without a range check would be undefined. -0.5 and 0.99 are cut to 0, which no parameter
// can have.
TEST(ManifestTest, RetiredSlotsAreComparedAsNumbers) {
    for (const Json& slot :
         {Json(4294967298LL), Json(1e300), Json(-1e300), Json(18446744073709551615ULL), Json(-0.5), Json(0.99)}) {
        PackageFixture f = PackageFixture::instrument();
        f.set(M, "/retired", Json::array({{{"id", "old"}, {"slot", slot}}}));
        // "(parsed)" is the result expected from parseError when the package has no fault.
        EXPECT_EQ(parseError(f), "(parsed)") << slot.dump();
    }
}

TEST(ManifestTest, SixtyFourParametersAreAccepted) {
    PackageFixture f = PackageFixture::instrument();
    manyParams(64)(f);
    const oq::Manifest m = manifestOf(f);
    // Stops the test here on a wrong count, because params[63] below would otherwise read past the
    // end.
    ASSERT_EQ(m.params.size(), 64u);
    EXPECT_EQ(m.params[63].id, "p63");
    // Ids count from 0 and slots from 1, so the last parameter is p63 in slot 64, the highest slot
    // allowed.
    EXPECT_EQ(m.params[63].slot, 64);
}

TEST(ManifestTest, RecordsAndDefaults) {
    PackageFixture f = PackageFixture::instrument();
    // One sample names a default asset and the other has an explicit null, which must be accepted
    // and read as no asset, the empty string checked below.
    f.set(M, "/samples",
          Json::array({{{"id", "pad"}, {"name", "Pad"}, {"default", "samples/pad.wav"}},
                       {{"id", "hit"}, {"name", "Hit"}, {"default", nullptr}}}));
    // The asset must be in the package before manifestOf parses it, or "pad" is refused. These few
    // bytes are enough, as parsing is not expected to need playable audio.
    f.setBytes("samples/pad.wav", "RIFF");
    // Neither the id nor slot 9 is in use, so a valid retired entry must not disturb the rest.
    f.set(M, "/retired", Json::array({{{"id", "old"}, {"slot", 9}}}));
    const oq::Manifest m = manifestOf(f);

    const oq::ManifestParam& cutoff = m.params[0];
    EXPECT_EQ(cutoff.type, oq::ParamType::Float);
    EXPECT_EQ(cutoff.scale, oq::ManifestParam::kScaleLog);
    EXPECT_EQ(cutoff.unit, "Hz");
    EXPECT_EQ(cutoff.group, "");
    EXPECT_EQ(cutoff.description, "");
    EXPECT_TRUE(cutoff.automatable);
    EXPECT_EQ(cutoff.step, 0.0);
    EXPECT_EQ(cutoff.min, 20.0);
    EXPECT_EQ(cutoff.max, 20000.0);
    EXPECT_EQ(cutoff.defaultValue, 2000.0);

    // An enum is stored as a number, the index of the chosen option. Its range is therefore 0 to
    // the option count minus 1, here 0..1 for two options, and the default 0 means the first,
    // "Saw".
    const oq::ManifestParam& wave = m.params[1];
    EXPECT_EQ(wave.type, oq::ParamType::Enum);
    EXPECT_EQ(wave.unit, "none");
    EXPECT_EQ(wave.min, 0.0);
    EXPECT_EQ(wave.max, 1.0);
    EXPECT_EQ(wave.defaultValue, 0.0);
    EXPECT_EQ(wave.optionLabels, (std::vector<std::string>{"Saw", "Square"}));

    ASSERT_EQ(m.samples.size(), 2u);
    EXPECT_EQ(m.samples[0].defaultAsset, "samples/pad.wav");
    EXPECT_EQ(m.samples[1].defaultAsset, "");
    // Lookups compare case and give -1 when nothing matches. Samples are searched apart from
    // parameters, so sampleIndex does not find "cutoff".
    EXPECT_EQ(m.paramIndex("wave"), 1);
    EXPECT_EQ(m.paramIndex("Wave"), -1);
    EXPECT_EQ(m.sampleIndex("hit"), 1);
    EXPECT_EQ(m.sampleIndex("cutoff"), -1);
    EXPECT_EQ(m.defaultPreset, "init");
}

// A default outside min..max is an error, tested above. The float and int defaults here are inside
// the range but off the grid of allowed values, and are moved onto it without an error.
TEST(ManifestTest, DefaultsAreClamped) {
    // 3 * 0.3 is the grid point nearest to 1 (0.8999999999999999).
    EXPECT_EQ(firstParam(floatParam({{"step", 0.3}, {"default", 1}})).defaultValue, 3 * 0.3);
    // An int default is rounded to a whole number with halves going up: 2.5 gives 3 and -2.5 gives
    // -2. Rounding halves away from zero would give -3 for the second, and rounding them to even
    // would give 2 for the first.
    EXPECT_EQ(firstParam(floatParam({{"type", "int"}, {"min", -10}, {"max", 10}, {"default", 2.5}})).defaultValue, 3.0);
    EXPECT_EQ(firstParam(floatParam({{"type", "int"}, {"min", -10}, {"max", 10}, {"default", -2.5}})).defaultValue,
              -2.0);
    // A bool needs no min or max in the manifest; it gets the range 0..1, with true stored as 1. A
    // scale is still read and kept, though a bool has just two values.
    const oq::ManifestParam b = firstParam({{"id", "on"},
                                            {"slot", 1},
                                            {"name", "On"},
                                            {"type", "bool"},
                                            {"default", true},
                                            {"automatable", false},
                                            {"scale", "exp"}});
    EXPECT_EQ(b.defaultValue, 1.0);
    EXPECT_EQ(b.min, 0.0);
    EXPECT_EQ(b.max, 1.0);
    EXPECT_FALSE(b.automatable);
    EXPECT_EQ(b.scale, oq::ManifestParam::kScaleExp);
    // An unknown scale name falls back to linear without an error, so "logarithmic" does not mean
    // log. Only a scale that is not a string is refused.
    EXPECT_EQ(firstParam(floatParam({{"scale", "logarithmic"}})).scale, oq::ManifestParam::kScaleLinear);
    EXPECT_EQ(firstParam(floatParam({{"scale", "linear"}})).scale, oq::ManifestParam::kScaleLinear);
    // The default is given as an option value and stored as its index: "sine" is the second of
    // two, so both the default and max are 1. In the braces, a list of pairs that start with a
    // string becomes an object and the list around the two objects an array.
    const oq::ManifestParam e =
        firstParam({{"id", "shape"},
                    {"slot", 1},
                    {"name", "Shape"},
                    {"type", "enum"},
                    {"options", {{{"value", "saw"}, {"label", "Saw"}}, {{"value", "sine"}, {"label", "Sine"}}}},
                    {"default", "sine"}});
    EXPECT_EQ(e.defaultValue, 1.0);
    EXPECT_EQ(e.max, 1.0);
    EXPECT_EQ(e.optionValues, (std::vector<std::string>{"saw", "sine"}));
}
