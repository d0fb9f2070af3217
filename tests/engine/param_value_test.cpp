// Parameter value conversions: clamp, normalisation both ways, and the check
// of document values. Expected values are the doubles the written arithmetic
// computes, not rounded decimals.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "maths/fm.h"
#include "package/load_error.h"
#include "package/manifest.h"

namespace {

using oq::ManifestParam;
using oq::ParamType;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Scale 0 is linear and step 0 means no grid, so the short form gives a plain continuous range.
// The bounds are taken as they are, which lets tests set fractional limits on an Int.
ManifestParam numeric(ParamType type, double min, double max, double def, std::uint32_t scale = 0, double step = 0) {
    ManifestParam p;
    p.id = "p";
    p.type = type;
    p.min = min;
    p.max = max;
    p.defaultValue = def;
    p.scale = scale;
    p.step = step;
    return p;
}

// The parameter's value is the option's index, hence the range 0 to count - 1. Values ("o1") and
// labels ("O1") differ only in case, so a lookup that mixes them up is caught.
ManifestParam enumWith(int count) {
    ManifestParam p;
    p.id = "e";
    p.type = ParamType::Enum;
    for (int i = 0; i < count; ++i) {
        p.optionValues.push_back("o" + std::to_string(i));
        p.optionLabels.push_back("O" + std::to_string(i));
    }
    p.min = 0;
    p.max = count - 1;
    return p;
}

ManifestParam boolean() {
    return numeric(ParamType::Bool, 0, 1, 0);
}

// Gives the refusal as text, or "(accepted)" if there was none. The fixed path is the one the
// expected messages start with.
std::string valueFromError(const ManifestParam& p, const oq::Value& v) {
    try {
        (void)p.valueFrom(v, "presets/init.json.values.p");
    } catch (const oq::LoadError& e) {
        return e.what();
    }
    return "(accepted)";
}

} // namespace

TEST(ParamClampTest, DocumentedValues) {
    const ManifestParam quarter = numeric(ParamType::Float, 0, 1, 0.5, 0, 0.25);
    // The nearest grid step wins and a half goes up: 0.374 / 0.25 = 1.496 rounds to step 1, 0.375
    // / 0.25 = 1.5 to step 2. NaN gives the default, while an infinity goes to the nearer limit.
    EXPECT_EQ(quarter.clamp(0.374), 0.25);
    EXPECT_EQ(quarter.clamp(0.375), 0.5);
    EXPECT_EQ(quarter.clamp(2), 1.0);
    EXPECT_EQ(quarter.clamp(kNaN), 0.5);
    EXPECT_EQ(quarter.clamp(-kInf), 0.0);

    const ManifestParam third = numeric(ParamType::Float, 0, 1, 0, 0, 0.3);
    // The grid need not reach the maximum: 1 / 0.3 is 3.33, so the top becomes step 3, about 0.9.
    // It is written as a product because 3 * 0.3 is not the same double as 0.9.
    EXPECT_EQ(third.clamp(1), std::floor(1.0 / 0.3 + 0.5) * 0.3 + 0.0);
    EXPECT_EQ(third.clamp(1), 3 * 0.3);

    // A negative step counts as no grid.
    const ManifestParam noGrid = numeric(ParamType::Float, 0, 1, 0, 0, -0.5);
    EXPECT_EQ(noGrid.clamp(0.123), 0.123);

    const ManifestParam i = numeric(ParamType::Int, -10, 10, 0);
    // Halves round towards plus infinity, floor(x + 0.5): -2.5 gives -2, where std::round would
    // give -3.
    EXPECT_EQ(i.clamp(-2.5), -2.0);
    EXPECT_EQ(i.clamp(2.5), 3.0);
    EXPECT_EQ(i.clamp(kInf), 10.0);
    EXPECT_EQ(numeric(ParamType::Int, 0, 2.7, 0).clamp(2.7), 3.0); // rounding after the limit

    const ManifestParam b = boolean();
    EXPECT_EQ(b.clamp(0.5), 1.0);
    EXPECT_EQ(b.clamp(0.49), 0.0);
    EXPECT_EQ(enumWith(3).clamp(1.5), 2.0);
    EXPECT_EQ(enumWith(3).clamp(7), 2.0);
}

TEST(ParamNormalizeTest, DocumentedValues) {
    const ManifestParam b = boolean();
    EXPECT_EQ(b.toNormalized(0.7), 1.0);
    EXPECT_EQ(b.fromNormalized(0.5), 1.0);
    EXPECT_EQ(b.fromNormalized(0.49), 0.0);

    const ManifestParam e = enumWith(3);
    // Each of the n options owns a band 1/n wide, and its normalised value is the middle of that
    // band, (k + 0.5) / n.
    EXPECT_EQ(e.toNormalized(0), 0.5 / 3);
    EXPECT_EQ(e.toNormalized(1), 1.5 / 3);
    EXPECT_EQ(e.toNormalized(2), 2.5 / 3);
    EXPECT_EQ(e.fromNormalized(0.0), 0.0);
    // Going back, the band is floor(norm * n): 0.3333 * 3 stays below 1 and gives option 0, while
    // 1/3 starts option 1. The top, 1.0 * 3 = 3, is held to the last index, 2.
    EXPECT_EQ(e.fromNormalized(0.3333), 0.0);
    EXPECT_EQ(e.fromNormalized(1.0 / 3.0), 1.0);
    EXPECT_EQ(e.fromNormalized(0.6666), 1.0);
    EXPECT_EQ(e.fromNormalized(2.0 / 3.0), 2.0);
    EXPECT_EQ(e.fromNormalized(1.0), 2.0);
    EXPECT_EQ(e.fromNormalized(kNaN), 0.0);
    EXPECT_EQ(e.fromNormalized(5.0), 2.0);

    const ManifestParam lin = numeric(ParamType::Float, -12, 12, 0);
    EXPECT_EQ(lin.toNormalized(0), 0.5);
    EXPECT_EQ(lin.fromNormalized(0.5), 0.0);
    // NaN is handled differently each way: as a normalised value it means the minimum, as a plain
    // value the default, here 0, which lies in the middle.
    EXPECT_EQ(lin.fromNormalized(kNaN), -12.0);
    EXPECT_EQ(lin.fromNormalized(-kInf), -12.0);
    EXPECT_EQ(lin.toNormalized(kNaN), 0.5); // the default

    const ManifestParam ex = numeric(ParamType::Float, 0, 1000, 0, ManifestParam::kScaleExp);
    // This scale is a cube: 125 of 1000 is 0.125, whose cube root is 0.5, and 0.5 cubed times 1000
    // is 125 again. A power of 0.3333 is not an exact cube root, so 0.5 is only compared closely.
    EXPECT_EQ(ex.toNormalized(125), oq::fm::pow(0.125, 0.3333333333333333));
    EXPECT_NEAR(ex.toNormalized(125), 0.5, 1e-12);
    EXPECT_EQ(ex.toNormalized(0), 0.0);
    EXPECT_EQ(ex.fromNormalized(0.5), 125.0);

    const ManifestParam lg = numeric(ParamType::Float, 20, 20000, 2000, ManifestParam::kScaleLog);
    EXPECT_EQ(lg.toNormalized(20), 0.0);
    EXPECT_EQ(lg.toNormalized(20000), 1.0);
    // Equal ratios take equal distances: 2000 is 100 times the minimum in a range of 1000 times,
    // so it lies at two thirds. The expectations use oq::fm because another library's pow or log
    // may differ in the last bit.
    EXPECT_EQ(lg.toNormalized(2000), oq::fm::log(2000.0 / 20.0) / oq::fm::log(20000.0 / 20.0));
    EXPECT_EQ(lg.fromNormalized(0), 20.0);
    // Rounding in pow could push the product above the maximum, hence the cap.
    EXPECT_EQ(lg.fromNormalized(1), std::fmin(oq::fm::pow(1000.0, 1.0) * 20.0, 20000.0));
    EXPECT_EQ(lg.fromNormalized(0.5), oq::fm::pow(1000.0, 0.5) * 20.0);

    const ManifestParam stepped = numeric(ParamType::Float, 0, 1, 0, 0, 0.25);
    EXPECT_EQ(stepped.fromNormalized(0.4), 0.5); // lands on the grid
    // 0.25 of 0 to 10 is 2.5, which an Int rounds up to 3.
    EXPECT_EQ(numeric(ParamType::Int, 0, 10, 0).fromNormalized(0.25), 3.0);
}

TEST(ParamNormalizeTest, EnumRoundTripsForEveryOptionCount) {
    for (int n = 2; n <= 32; ++n) {
        const ManifestParam e = enumWith(n);
        for (int k = 0; k < n; ++k) {
            // The middle of a band is the point farthest from both its edges, so rounding in the
            // division cannot move it into a neighbouring option.
            const double norm = e.toNormalized(k);
            ASSERT_GT(norm, 0.0);
            ASSERT_LT(norm, 1.0);
            ASSERT_EQ(e.fromNormalized(norm), k) << n << " options, option " << k;
        }
        // Positions between the middles must also give a whole index within range, both ends
        // included.
        for (int i = 0; i <= 1000; ++i) {
            const double v = e.fromNormalized(i / 1000.0);
            ASSERT_GE(v, 0.0);
            ASSERT_LE(v, n - 1.0);
            ASSERT_EQ(v, std::floor(v));
        }
    }
}

TEST(ParamNormalizeTest, ContinuousScalesRoundTrip) {
    struct Row {
        const char* label;
        ManifestParam p;
    };
    // None of these has a step, since a grid would merge nearby values and no round trip could
    // return them.
    const std::vector<Row> rows = {
        {"linear", numeric(ParamType::Float, -12, 12, 0)},
        {"linear wide", numeric(ParamType::Float, -1e6, 3e6, 0)},
        {"log", numeric(ParamType::Float, 20, 20000, 2000, ManifestParam::kScaleLog)},
        {"log small", numeric(ParamType::Float, 0.001, 5, 0.3, ManifestParam::kScaleLog)},
        {"exp", numeric(ParamType::Float, 0, 1000, 0, ManifestParam::kScaleExp)},
        {"exp offset", numeric(ParamType::Float, -50, 50, 0, ManifestParam::kScaleExp)},
    };
    // The fixed seed repeats the same sequence on every run, so a failure can be reproduced.
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        const double span = row.p.max - row.p.min;
        for (int i = 0; i < 2000; ++i) {
            const double norm = unit(rng);
            const double value = row.p.fromNormalized(norm);
            ASSERT_GE(value, row.p.min);
            ASSERT_LE(value, row.p.max);
            ASSERT_NEAR(row.p.toNormalized(value), norm, 1e-9);
            const double v = row.p.min + span * unit(rng);
            // The tolerance grows with the value and the range: for the wide linear row, with a
            // span of 4e6, it is at least 0.004.
            ASSERT_NEAR(row.p.fromNormalized(row.p.toNormalized(v)), v, 1e-9 * std::fmax(std::fabs(v), span));
        }
    }
}

// An Int parameter may have fractional bounds: its rounded values can lie
// outside min..max. Normalised values must still stay in 0..1 and plain
// values within what clamp can give, never NaN, for every scale and input.
TEST(ParamNormalizeTest, TotalForEveryAcceptedParameter) {
    std::vector<ManifestParam> params;
    // These ranges strain the arithmetic. Both bounds of 0.2..0.3 round to 0, the range just below
    // 2 spans two neighbouring doubles, dividing by a step of 1e-300 can overflow to infinity, and
    // a step of 1e300 leaves only the minimum on the grid.
    for (std::uint32_t scale : {0u, 1u, 2u}) {
        params.push_back(numeric(ParamType::Int, 0.4, 2.7, 1, scale));
        params.push_back(numeric(ParamType::Int, 0.2, 0.3, 0.25, scale));
        params.push_back(numeric(ParamType::Int, 1e-300, 1e300, 1, scale));
        params.push_back(numeric(ParamType::Float, 1e-300, 1e300, 1, scale));
        params.push_back(numeric(ParamType::Float, 1.9999999999999996, 1.9999999999999998, 1.9999999999999996, scale));
        params.push_back(numeric(ParamType::Float, 0.5, 1e300, 1, scale, 1e-300));
        params.push_back(numeric(ParamType::Float, 1, 2, 1, scale, 1e300));
        // A logarithmic scale needs bounds above zero, so ranges with a negative bound leave out
        // scale 1.
        if (scale != 1) params.push_back(numeric(ParamType::Int, -2.7, -0.4, -1, scale));
        if (scale != 1) params.push_back(numeric(ParamType::Float, -1e300, 1e300, 0, scale, 3.0));
    }
    const std::vector<double> inputs = {kNaN, kInf, -kInf, 0.0,    -0.0,   0.4,  0.5,  1.0,      2.7,  3.0,
                                        -0.4, -3.0, 1e300, -1e300, 1e-300, 0.25, 0.75, 0.999999, 1e-12};
    for (std::size_t i = 0; i < params.size(); ++i) {
        const ManifestParam& p = params[i];
        // The bounds checked are what clamp makes of the limits, not the limits themselves: for an
        // Int from 0.4 to 2.7 they are 0 and 3.
        const double lo = p.clamp(p.min);
        const double hi = p.clamp(p.max);
        for (const double x : inputs) {
            // Every input serves both as a plain value and, further down, as a normalised one, so
            // values far outside 0..1 are tried there too.
            const double norm = p.toNormalized(x);
            ASSERT_FALSE(std::isnan(norm)) << "param " << i << " x " << x;
            ASSERT_GE(norm, 0.0) << "param " << i << " x " << x;
            ASSERT_LE(norm, 1.0) << "param " << i << " x " << x;
            const double v = p.fromNormalized(x);
            ASSERT_FALSE(std::isnan(v)) << "param " << i << " norm " << x;
            ASSERT_GE(v, lo) << "param " << i << " norm " << x;
            ASSERT_LE(v, hi) << "param " << i << " norm " << x;
        }
    }
    // The documented clamp result stands; its normalised form is the top.
    const ManifestParam frac = numeric(ParamType::Int, 0, 2.7, 0);
    EXPECT_EQ(frac.clamp(2.7), 3.0);
    EXPECT_EQ(frac.toNormalized(2.7), 1.0);
    EXPECT_EQ(frac.fromNormalized(1.0), 3.0);
    const ManifestParam fracExp = numeric(ParamType::Int, 0.4, 2.7, 1, ManifestParam::kScaleExp);
    EXPECT_EQ(fracExp.toNormalized(0.4), 0.0); // clamps to 0, below min: measured as min
    EXPECT_EQ(fracExp.fromNormalized(0.0), 0.0);
}

TEST(ParamValueFromTest, ChecksAndConverts) {
    const ManifestParam f = numeric(ParamType::Float, 0, 1, 0);
    const ManifestParam i = numeric(ParamType::Int, -10, 10, 0);
    const ManifestParam stepped = numeric(ParamType::Float, 0, 1, 0, 0, 0.25);
    ManifestParam e = enumWith(3);
    e.optionValues[2] = "o0"; // a repeated value: the first wins
    const ManifestParam b = boolean();
    const std::string path = "presets/init.json.values.p: ";

    // A document value outside the range is refused, where clamp would have moved it to the limit.
    EXPECT_EQ(valueFromError(f, oq::Value::ofNumber(1.5)), path + "is outside the parameter's range");
    EXPECT_EQ(valueFromError(f, oq::Value::ofNumber(-0.01)), path + "is outside the parameter's range");
    EXPECT_EQ(valueFromError(f, oq::Value::ofString("0.5")), path + "must be a number");
    // Types are not converted: true is no number, the string "0.5" is none either, and an option
    // is chosen by its value, not by its index.
    EXPECT_EQ(valueFromError(f, oq::Value::ofBool(true)), path + "must be a number");
    EXPECT_EQ(valueFromError(e, oq::Value::ofNumber(1)), path + "must be an option value");
    EXPECT_EQ(valueFromError(e, oq::Value::ofString("tri")), path + "'tri' is not an option");
    // "O1" is the label of option 1; only the value "o1" selects it.
    EXPECT_EQ(valueFromError(e, oq::Value::ofString("O1")), path + "'O1' is not an option");
    EXPECT_EQ(valueFromError(b, oq::Value::ofNumber(1)), path + "must be true or false");
    EXPECT_EQ(valueFromError(b, oq::Value::ofString("true")), path + "must be true or false");

    EXPECT_EQ(f.valueFrom(oq::Value::ofNumber(0.5), "x"), 0.5);
    EXPECT_EQ(f.valueFrom(oq::Value::ofNumber(1), "x"), 1.0);
    // Within the range, rounding and grid still apply: 2.5 becomes 3, and 0.3 / 0.25 = 1.2 goes to
    // step 1, which is 0.25.
    EXPECT_EQ(i.valueFrom(oq::Value::ofNumber(2.5), "x"), 3.0);
    EXPECT_EQ(stepped.valueFrom(oq::Value::ofNumber(0.3), "x"), 0.25);
    EXPECT_EQ(e.valueFrom(oq::Value::ofString("o1"), "x"), 1.0);
    EXPECT_EQ(e.valueFrom(oq::Value::ofString("o0"), "x"), 0.0);
    EXPECT_EQ(b.valueFrom(oq::Value::ofBool(true), "x"), 1.0);
    EXPECT_EQ(b.valueFrom(oq::Value::ofBool(false), "x"), 0.0);
}
