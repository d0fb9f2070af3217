#include "compile/bindings.h"

#include <cmath>
#include <cstddef>

#include "maths/fm.h"

namespace oq {
namespace {

// ln(10) / 20: a level in dB times this is the natural log of its gain.
constexpr double kDbToLn = 0.11512925464970229;

// The final clamp of a node-parameter target; amounts pass unchanged.
double limitToTarget(double v, const ParamDef* def) noexcept {
    if (def == nullptr) return v;
    if (v > def->max) v = def->max;
    if (v < def->min) v = def->min;
    if (def->type != ParamType::Float) v = std::floor(v + 0.5);
    return v;
}

// What a key missing from the table gives: the target's default, unclamped.
double missingKeyValue(const PlanTarget& target) noexcept {
    return target.def != nullptr ? target.def->defaultValue : 0.0;
}

// The key position of x: an enum parameter's option index (truncated toward
// zero, limited to the options), else 1 for "true" (x >= 0.5) and 0 for
// "false" (NaN included).
std::size_t keyPosition(const ManifestParam& parameter, double x) noexcept {
    if (parameter.type == ParamType::Enum) {
        const std::size_t n = parameter.optionValues.size();
        if (n == 0 || !(x >= 1.0)) return 0; // NaN, negatives and 0 <= x < 1 all give option 0
        if (x >= static_cast<double>(n)) return n - 1;
        return static_cast<std::size_t>(x); // truncation toward zero
    }
    return x >= 0.5 ? 1 : 0;
}

// The value of one table entry for the target, final clamp included.
double entryValue(const Value& entry, const PlanTarget& target) {
    double v = 0.0;
    if (target.def != nullptr && target.def->type == ParamType::Enum) {
        v = target.def->defaultValue;
        const auto& options = target.def->options;
        for (std::size_t i = 0; i < options.size(); ++i)
            if (options[i] == entry.text) {
                v = static_cast<double>(i);
                break;
            }
    } else if (entry.kind == Value::kBool) {
        v = entry.boolean ? 1.0 : 0.0;
    } else {
        v = entry.number;
    }
    return limitToTarget(v, target.def);
}

} // namespace

void resolveEnumTable(const ManifestParam& parameter, PlanTarget& target) {
    target.enumValues.clear();
    const auto resolve = [&](const std::string& key) {
        const auto it = target.table.find(key);
        target.enumValues.push_back(it == target.table.end() ? missingKeyValue(target)
                                                             : entryValue(it->second, target));
    };
    if (parameter.type == ParamType::Enum) {
        for (const std::string& key : parameter.optionValues) resolve(key);
    } else {
        resolve("false");
        resolve("true");
    }
}

double applyMap(const ManifestParam& parameter, double x, const PlanTarget& target) noexcept {
    if (target.curve == PlanTarget::Enum) {
        const std::size_t key = keyPosition(parameter, x);
        if (key >= target.enumValues.size()) return missingKeyValue(target);
        return target.enumValues[key];
    }

    double v = x;
    if (target.curve != PlanTarget::None) {
        const double from0 = target.from[0];
        const double from1 = target.from[1];
        const double to0 = target.to[0];
        const double to1 = target.to[1];
        double a = (x - from0) / (from1 - from0);
        if (a < 0.0) a = 0.0;
        if (a > 1.0) a = 1.0;
        switch (target.curve) {
        case PlanTarget::Log:
            v = fm::pow(to1 / to0, a) * to0;
            break;
        case PlanTarget::Exp:
            v = (to1 - to0) * a * a * a + to0;
            break;
        case PlanTarget::Db: {
            const double d = (to1 - to0) * a + to0;
            v = fm::exp(d * kDbToLn);
            break;
        }
        case PlanTarget::Step: {
            const double n = static_cast<double>(target.steps - 1);
            const double q = std::floor(a * n + 0.5) / n;
            v = (to1 - to0) * q + to0;
            break;
        }
        default: // "linear" and any other code
            v = (to1 - to0) * a + to0;
            break;
        }
    }
    return limitToTarget(v, target.def);
}

} // namespace oq
