// The binding curves of oq::applyMap: the arithmetic of every curve, the
// final clamp, the enum tables resolved ahead of time (same results as a
// table lookup by key), and no allocation on the audio thread.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "compile/bindings.h"
#include "compile/compiler.h"
#include "maths/fm.h"
#include "support/alloc_guard.h"
#include "support/compile_fixture.h"

namespace oqtest {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

oq::ManifestParam floatParam(double min, double max) {
    oq::ManifestParam p;
    p.id = "p";
    p.type = oq::ParamType::Float;
    p.min = min;
    p.max = max;
    return p;
}

oq::ParamDef targetDef(oq::ParamType type, double min, double max, double defaultValue = 0.0) {
    oq::ParamDef d;
    d.name = "t";
    d.type = type;
    d.min = min;
    d.max = max;
    d.defaultValue = defaultValue;
    return d;
}

// One row of the table. Rows are filled by position, so the field order is part of every row. When
// hasDef is false the target gets no definition, and type, min and max go unused.
struct CurveCase {
    const char* name;
    std::int32_t curve;
    double from0, from1, to0, to1;
    // Counts output levels, ends included: 5 steps over 0..8 are 0, 2, 4, 6 and 8. An x of 0.6
    // gives 0.6 * 4 = 2.4, rounded to level 2, which is 4.
    int steps;
    bool hasDef;
    oq::ParamType type;
    double min, max;
    double x;
    double expected;
};

class ApplyMapCurve : public ::testing::TestWithParam<CurveCase> {};

TEST_P(ApplyMapCurve, ComputesTheTargetValue) {
    const CurveCase& c = GetParam();
    const oq::ManifestParam parameter = floatParam(-1000.0, 1000.0);
    // applyMap reads the definition through a pointer, so this object has to outlive the call
    // below. Its range limits the result, and for an int target the result is rounded with halves
    // going up: 2.5 gives 3 and -2.5 gives -2.
    const oq::ParamDef def = targetDef(c.type, c.min, c.max);
    oq::PlanTarget target;
    target.curve = c.curve;
    // The input range may run backwards: from 1 to 0 with x 0.25 gives (0.25 - 1) / (0 - 1) =
    // 0.75, so 7.5 on 0..10.
    target.from[0] = c.from0;
    target.from[1] = c.from1;
    // The exp curve cubes the fraction: 50 in 0..100 gives 0.5, cubed 0.125, so 125 on 0..1000. An
    // x below the input range gives the bottom value.
    target.to[0] = c.to0;
    target.to[1] = c.to1;
    target.steps = c.steps;
    // Without a definition there is no limit and no rounding, so amounts such as -2 pass through.
    target.def = c.hasDef ? &def : nullptr;
    const double got = oq::applyMap(parameter, c.x, target);
    // NaN is not equal to itself, so EXPECT_EQ could not confirm it.
    if (std::isnan(c.expected))
        EXPECT_TRUE(std::isnan(got)) << got;
    else
        EXPECT_EQ(got, c.expected);
}

using oq::ParamType;
using oq::PlanTarget;
// Uses the engine's own exp, so the table can compare for exact equality. The factor is ln(10) /
// 20, which turns 10^(d/20) into an exponential: -60 dB gives exp(-6.9078), about 0.001.
const double kDb60 = oq::fm::exp(-60.0 * 0.11512925464970229);
// Halfway on a log scale is the geometric mean: 20 * sqrt(1000), about 632.46, not the arithmetic
// middle of 10010.
const double kLogMid = oq::fm::pow(20000.0 / 20.0, 0.5) * 20.0;

INSTANTIATE_TEST_SUITE_P(
    Table, ApplyMapCurve,
    ::testing::Values(
        // A gain in dB mapped to a linear amp: 10^(d/20) through the deterministic exponential.
        CurveCase{"DbBottom", PlanTarget::Db, 0, 1, -60, 0, 2, true, ParamType::Float, 0, 1, 0.0, kDb60},
        CurveCase{"DbTop", PlanTarget::Db, 0, 1, -60, 0, 2, true, ParamType::Float, 0, 1, 1.0, 1.0},
        CurveCase{"StepBelowHalf", PlanTarget::Step, 0, 1, 0, 10, 2, true, ParamType::Float, 0, 10, 0.49, 0.0},
        CurveCase{"StepHalfGoesUp", PlanTarget::Step, 0, 1, 0, 10, 2, true, ParamType::Float, 0, 10, 0.5, 10.0},
        CurveCase{"StepOfFive", PlanTarget::Step, 0, 1, 0, 8, 5, true, ParamType::Float, 0, 10, 0.6, 4.0},
        CurveCase{"LinearIntHalfUp", PlanTarget::Linear, -10, 10, -10, 10, 2, true, ParamType::Int, -12, 12, 2.5, 3.0},
        CurveCase{"LinearIntNegativeHalfUp", PlanTarget::Linear, -10, 10, -10, 10, 2, true, ParamType::Int, -12, 12,
                  -2.5, -2.0},
        CurveCase{"LinearClampedToTarget", PlanTarget::Linear, 0, 1, 0, 100, 2, true, ParamType::Float, 0, 50, 0.8,
                  50.0},
        CurveCase{"AmountNeverClampedLow", PlanTarget::Linear, 0, 1, -2, 2, 2, false, ParamType::Float, 0, 0, 0.0,
                  -2.0},
        CurveCase{"AmountNeverClampedHigh", PlanTarget::Linear, 0, 1, -2, 2, 2, false, ParamType::Float, 0, 0, 1.0,
                  2.0},
        CurveCase{"AmountMiddle", PlanTarget::Linear, 0, 1, -2, 2, 2, false, ParamType::Float, 0, 0, 0.5, 0.0},
        CurveCase{"ExpInside", PlanTarget::Exp, 0, 100, 0, 1000, 2, true, ParamType::Float, 0, 1000, 50.0, 125.0},
        CurveCase{"ExpAboveFromGivesTop", PlanTarget::Exp, 0, 100, 0, 1000, 2, true, ParamType::Float, 0, 1000, 150.0,
                  1000.0},
        CurveCase{"ExpBelowFromGivesBottom", PlanTarget::Exp, 0, 100, 5, 1000, 2, true, ParamType::Float, 0, 1000, -3.0,
                  5.0},
        CurveCase{"LogBottom", PlanTarget::Log, 0, 1, 20, 20000, 2, true, ParamType::Float, 20, 20000, 0.0, 20.0},
        CurveCase{"LogMiddle", PlanTarget::Log, 0, 1, 20, 20000, 2, true, ParamType::Float, 20, 20000, 0.5, kLogMid},
        CurveCase{"ReversedFrom", PlanTarget::Linear, 1, 0, 0, 10, 2, true, ParamType::Float, 0, 10, 0.25, 7.5},
        CurveCase{"UnknownCurveIsLinear", 9, 0, 1, 0, 10, 2, true, ParamType::Float, 0, 10, 0.3, 3.0},
        CurveCase{"NoneRoundsAnInt", PlanTarget::None, 0, 1, 0, 1, 2, true, ParamType::Int, -3, 3, 1.5, 2.0},
        CurveCase{"NoneLimitsAFloat", PlanTarget::None, 0, 1, 0, 1, 2, true, ParamType::Float, -60, 6, 10.0, 6.0},
        CurveCase{"NonePassesAnAmount", PlanTarget::None, 0, 1, 0, 1, 2, false, ParamType::Float, 0, 0, 123.5, 123.5},
        CurveCase{"NaNStaysNaN", PlanTarget::Linear, 0, 1, 0, 10, 2, true, ParamType::Float, 0, 10, kNaN, kNaN}),
    [](const ::testing::TestParamInfo<CurveCase>& param) { return std::string(param.param.name); });

TEST(ApplyMap, DbBottomIsOneThousandth) {
    // The DbBottom row takes its expected value from the same exponential, so it cannot notice an
    // error in it; this checks the constant against 10^-3 itself.
    EXPECT_NEAR(kDb60, 0.001, 1e-12);
}

// The lookup as a direct reading of the rules, by key text, to compare the
// pre-resolved tables with.
double lookupByKey(const oq::ManifestParam& parameter, double x, const oq::PlanTarget& target) {
    std::string key;
    if (parameter.type == oq::ParamType::Enum) {
        // NaN is sorted out before the cast because converting it to an integer is undefined. The
        // cast drops the fraction towards zero: 1.99 picks option 1 and -0.5 option 0.
        long long i = std::isnan(x) ? 0 : static_cast<long long>(x);
        const auto n = static_cast<long long>(parameter.optionValues.size());
        if (i < 0) i = 0;
        if (i > n - 1) i = n - 1;
        key = parameter.optionValues[static_cast<std::size_t>(i)];
    } else {
        // NaN compares false, so it selects the false entry.
        key = x >= 0.5 ? "true" : "false";
    }
    const auto it = target.table.find(key);
    // Returns before the limits below, so a default is passed on as it is; without a definition a
    // missing key gives 0.
    if (it == target.table.end()) return target.def != nullptr ? target.def->defaultValue : 0.0;
    double v = 0.0;
    if (target.def != nullptr && target.def->type == oq::ParamType::Enum) {
        // Text that matches none of the target's options leaves the default in place.
        v = target.def->defaultValue;
        for (std::size_t i = 0; i < target.def->options.size(); ++i)
            if (target.def->options[i] == it->second.text) {
                v = static_cast<double>(i);
                break;
            }
    } else {
        v = it->second.kind == oq::Value::kBool ? (it->second.boolean ? 1.0 : 0.0) : it->second.number;
    }
    if (target.def == nullptr) return v;
    // Limits first, then rounds: for an int in -12..12, -40 becomes -12 and 2.5 becomes 3.
    if (v > target.def->max) v = target.def->max;
    if (v < target.def->min) v = target.def->min;
    if (target.def->type != oq::ParamType::Float) v = std::floor(v + 0.5);
    return v;
}

oq::ManifestParam enumParam(std::vector<std::string> options) {
    oq::ManifestParam p;
    p.id = "e";
    p.type = oq::ParamType::Enum;
    // Has to be read before the move below takes the contents of options. An empty list would wrap
    // size() - 1 to a huge number, so callers pass at least one option.
    p.max = static_cast<double>(options.size() - 1);
    p.optionValues = std::move(options);
    p.optionLabels = p.optionValues;
    return p;
}

TEST(ApplyMapEnum, ResolvedTablesGiveWhatALookupByKeyGives) {
    const std::string longA = "a_sawtooth_wave_with_a_name_far_longer_than_any_small_string_buffer";
    const std::string longB = "a_square_wave_with_a_name_far_longer_than_any_small_string_buffer";
    const oq::ManifestParam param3 = enumParam({longA, "mid", longB});
    oq::ManifestParam boolParam;
    boolParam.type = oq::ParamType::Bool;

    oq::ParamDef enumDef = targetDef(oq::ParamType::Enum, 0, 3, 2);
    enumDef.options = {"sine", "saw", "square", "triangle"};
    const oq::ParamDef intDef = targetDef(oq::ParamType::Int, -12, 12, 1);
    const oq::ParamDef floatDef = targetDef(oq::ParamType::Float, -60, 6, -12);

    struct Case {
        const oq::ManifestParam* parameter;
        const oq::ParamDef* def;
        std::map<std::string, oq::Value> table;
    };
    // Worked out by hand, the first case gives 1, 2, 2 for its three options and the second 3,
    // -12, 7. The bool table with swapped truth values gives 1 for false and 0 for true, and the
    // last case has neither a false entry nor a definition, so false gives 0.
    const std::vector<Case> cases = {
        {&param3,
         &enumDef,
         {{longA, oq::Value::ofString("saw")},
          {"mid", oq::Value::ofString("nope")},
          {longB, oq::Value::ofString("square")}}},
        {&param3,
         &intDef,
         {{longA, oq::Value::ofNumber(2.5)}, {"mid", oq::Value::ofNumber(-40)}, {longB, oq::Value::ofNumber(7)}}},
        {&param3, &floatDef, {{longA, oq::Value::ofNumber(-3.25)}}}, // two keys missing: the default, unclamped
        {&param3,
         nullptr,
         {{longA, oq::Value::ofNumber(-5)}, {"mid", oq::Value::ofNumber(0.5)}, {longB, oq::Value::ofNumber(99)}}},
        {&boolParam, &floatDef, {{"false", oq::Value::ofNumber(-6)}, {"true", oq::Value::ofNumber(6)}}},
        {&boolParam, &intDef, {{"false", oq::Value::ofBool(true)}, {"true", oq::Value::ofBool(false)}}},
        {&boolParam, nullptr, {{"true", oq::Value::ofNumber(0.75)}}},
    };
    // Values on both sides of 0.5 test the bool threshold, fractions the truncation of an enum
    // index, and -5, 40 and NaN the ends.
    const std::vector<double> xs = {-5.0, -0.5, 0.0, 0.49, 0.5, 0.99, 1.0, 1.5, 1.99, 2.0, 2.7, 3.0, 40.0, kNaN};
    for (std::size_t c = 0; c < cases.size(); ++c) {
        oq::PlanTarget target;
        target.curve = oq::PlanTarget::Enum;
        target.def = cases[c].def;
        target.table = cases[c].table;
        // Has to follow the assignment of def and table, since it works out the results from them
        // ahead of the applyMap calls.
        oq::resolveEnumTable(*cases[c].parameter, target);
        for (const double x : xs)
            EXPECT_EQ(oq::applyMap(*cases[c].parameter, x, target), lookupByKey(*cases[c].parameter, x, target))
                << "case " << c << " x " << x;
    }
}

TEST(ApplyMapEnum, AnUnresolvedTargetMapsEveryKeyAsMissing) {
    const oq::ManifestParam parameter = enumParam({"a", "b"});
    const oq::ParamDef def = targetDef(oq::ParamType::Float, 0, 10, 4);
    oq::PlanTarget target;
    target.curve = oq::PlanTarget::Enum;
    target.def = &def;
    target.table = {{"a", oq::Value::ofNumber(1)}, {"b", oq::Value::ofNumber(2)}};
    // applyMap does not look into the text-keyed table itself: until that is resolved a key counts
    // as missing and gives the default, 4. Afterwards x 1.0 selects b and gives 2.
    EXPECT_EQ(oq::applyMap(parameter, 1.0, target), 4.0);
    oq::resolveEnumTable(parameter, target);
    EXPECT_EQ(oq::applyMap(parameter, 1.0, target), 2.0);
}

// A compiled package whose enum options are far longer than a small-string
// buffer, and a bool parameter: mapping them on the audio thread allocates
// nothing.
TEST(ApplyMapEnum, NoAllocationOnTheAudioThread) {
    const std::string saw = "sawtooth_with_a_long_name_that_no_small_string_buffer_holds";
    const std::string square = "square_with_a_long_name_that_no_small_string_buffer_holds";
    PackageFixture f = PackageFixture::instrument();
    // Parameter 1 is wave. Its default, its preset value and the keys of its binding's table name
    // the options by value, so all of them change along with it.
    f.set("manifest.json", "/parameters/1/options",
          Json::array({Json{{"value", saw}, {"label", "Saw"}}, Json{{"value", square}, {"label", "Square"}}}));
    f.set("manifest.json", "/parameters/1/default", saw);
    // The pointer's final dash appends, which makes boost parameter 2. Its binding, also appended,
    // has two targets, a numeric gain and the filter's enum mode.
    f.set("manifest.json", "/parameters/-",
          Json::parse(R"({"id": "boost", "slot": 3, "name": "Boost", "type": "bool", "default": false})"));
    f.set("presets/init.json", "/values/wave", saw);
    f.set("dsp/graph.json", "/bindings/1/to/0",
          Json{{"target", "osc.level"}, {"map", {{"curve", "enum"}, {"table", {{saw, -6}, {square, -12}}}}}});
    f.set("dsp/graph.json", "/bindings/-", Json::parse(R"({"param": "boost", "to": [{"target": "amp.gain",
          "map": {"curve": "enum", "table": {"false": 0, "true": 6}}}, {"target": "filter.mode",
          "map": {"curve": "enum", "table": {"false": "lp", "true": "hp"}}}]})"));
    const oq::ParsedPlugin plugin = parsed(f);
    // The compiled plan arrives with its enum tables already resolved; targets is indexed by
    // parameter, then by target within the binding.
    const oq::Plan plan = oq::compile(plugin, 48000.0);
    const oq::ManifestParam& wave = plugin.manifest.params[1];
    const oq::ManifestParam& boost = plugin.manifest.params[2];

    // Results are stored and checked after the scope closes, so that the checks themselves do not
    // run under the guard.
    double results[8] = {};
    {
        RealtimeScope scope("applyMap");
        results[0] = oq::applyMap(wave, 0.0, plan.targets[1][0]);
        results[1] = oq::applyMap(wave, 1.0, plan.targets[1][0]);
        results[2] = oq::applyMap(boost, 0.0, plan.targets[2][0]);
        results[3] = oq::applyMap(boost, 1.0, plan.targets[2][0]);
        results[4] = oq::applyMap(boost, 0.0, plan.targets[2][1]);
        results[5] = oq::applyMap(boost, 1.0, plan.targets[2][1]);
        results[6] = oq::applyMap(plugin.manifest.params[0], 440.0, plan.targets[0][0]);
        results[7] = oq::applyMap(wave, 7.0, plan.targets[1][0]);
    }
    EXPECT_EQ(results[0], -6.0);
    EXPECT_EQ(results[1], -12.0);
    EXPECT_EQ(results[2], 0.0);
    EXPECT_EQ(results[3], 6.0);
    EXPECT_EQ(results[4], 0.0); // "lp"
    EXPECT_EQ(results[5], 1.0); // "hp"
    EXPECT_EQ(results[6], 440.0);
    EXPECT_EQ(results[7], -12.0); // beyond the last option: the last option
}

TEST(ApplyMapEnum, EnumParameterDrivesAnEnumTargetByName) {
    // Manifest options "lp" and "hp" name the filter's modes 0 and 1 by name,
    // whatever their positions in the manifest.
    PackageFixture f = PackageFixture::instrument();
    f.set("manifest.json", "/parameters/1/options",
          Json::parse(R"([{"value": "hp", "label": "High"}, {"value": "lp", "label": "Low"}])"));
    f.set("manifest.json", "/parameters/1/default", "lp");
    f.set("presets/init.json", "/values/wave", "lp");
    // No map is given, so the compiler builds an enum table that pairs each option with the target
    // option of the same name.
    f.set("dsp/graph.json", "/bindings/1/to/0", Json::parse(R"({"target": "filter.mode"})"));
    const oq::ParsedPlugin plugin = parsed(f);
    const oq::Plan plan = oq::compile(plugin, 48000.0);
    const oq::PlanTarget& target = plan.targets[1][0];
    EXPECT_EQ(target.curve, oq::PlanTarget::Enum);
    EXPECT_EQ(target.table.at("hp").text, "hp");
    // Position 0 is hp here, which is mode 1 in the filter; passing positions straight through
    // would give 0.
    EXPECT_EQ(oq::applyMap(plugin.manifest.params[1], 0.0, target), 1.0);
    EXPECT_EQ(oq::applyMap(plugin.manifest.params[1], 1.0, target), 0.0);
}

} // namespace
} // namespace oqtest
