#include "api/param_text.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>

#include "compile/number_text.h"

namespace oq {

namespace {

// A valid value (finite, within the manifest's bounds) cut towards zero like
// a C cast, limited to the int range so that the cast is always defined.
int truncated(double v) {
    return static_cast<int>(std::clamp(v, static_cast<double>(INT_MIN), static_cast<double>(INT_MAX)));
}

// "none" and an empty unit both mean there is nothing to show after the number.
bool noUnit(const std::string& unit) {
    return unit.empty() || unit == "none";
}

} // namespace

std::string paramText(const ManifestParam& param, double value) {
    const double v = param.clamp(value);
    if (param.type == ParamType::Bool) return v >= 0.5 ? "On" : "Off";
    if (param.type == ParamType::Enum) {
        const int option = truncated(v);
        if (option < 0 || static_cast<std::size_t>(option) >= param.optionLabels.size()) return "";
        return param.optionLabels[static_cast<std::size_t>(option)];
    }

    const std::string& unit = param.unit;
    if (unit == "Hz" && v >= 1000.0) return fixedText(v / 1000.0, 2) + " kHz";
    if (unit == "dB" && v <= param.min && (param.min <= -60.0 || param.id.find("level") != std::string::npos)) {
        return "-inf dB";
    }
    if (param.type == ParamType::Int) {
        std::string text = intText(truncated(v));
        if (!noUnit(unit)) text += " " + unit;
        return text;
    }
    const double magnitude = std::fabs(v);
    std::string text = fixedText(v, magnitude >= 100.0 ? 0 : magnitude >= 10.0 ? 1 : 2);
    if (noUnit(unit) || unit == "linear") return text;
    if (unit == "%") return text + "%";
    return text + " " + unit;
}

} // namespace oq
