// Conversions of manifest parameter values. Arithmetic is plain IEEE double in
// the written order (the engine builds with -ffp-contract=off); powers and
// logarithms come from oq::fm so every build gives the same normalised values.
#include <cmath>

#include "maths/fm.h"
#include "package/load_error.h"
#include "package/manifest.h"

namespace oq {
namespace {

double limited(double v, double lo, double hi) {
    if (v > hi) v = hi;
    if (v < lo) v = lo;
    return v;
}

// The normalised range is 0..1 whatever the record holds: an Int parameter
// may have fractional bounds, so its rounded values can lie outside min..max,
// and ratios of extreme bounds can overflow.
double unitInterval(double r) {
    if (!(r >= 0.0)) return 0.0; // NaN included
    return r > 1.0 ? 1.0 : r;
}

} // namespace

double ManifestParam::clamp(double x) const {
    if (std::isnan(x)) x = defaultValue;
    double v = limited(x, min, max);
    switch (type) {
    case ParamType::Float:
        if (step > 0.0) {
            const double w = std::floor((v - min) / step + 0.5) * step + min;
            v = limited(w, min, max);
        }
        break;
    case ParamType::Int:
    case ParamType::Enum:
        v = std::floor(v + 0.5);
        break;
    case ParamType::Bool:
        v = v >= 0.5 ? 1.0 : 0.0;
        break;
    case ParamType::Sample:
        break;
    }
    return v;
}

double ManifestParam::toNormalized(double value) const {
    const double v = clamp(value);
    if (type == ParamType::Bool) return v;
    if (type == ParamType::Enum) {
        const auto n = static_cast<double>(optionValues.size());
        return n > 0.0 ? unitInterval((v + 0.5) / n) : 0.0;
    }
    if (!(max > min)) return 0.0;
    // The rounding of an Int with fractional bounds may step past them; its
    // position is measured within them.
    const double inside = limited(v, min, max);
    const double r = (inside - min) / (max - min);
    switch (scale) {
    case kScaleExp:
        return unitInterval(fm::pow(r, 0.3333333333333333));
    case kScaleLog:
        return unitInterval(fm::log(inside / min) / fm::log(max / min));
    default:
        return unitInterval(r);
    }
}

double ManifestParam::fromNormalized(double norm) const {
    if (std::isnan(norm)) norm = 0.0;
    norm = limited(norm, 0.0, 1.0);
    if (type == ParamType::Enum) {
        const auto n = static_cast<double>(optionValues.size());
        if (n < 1.0) return 0.0;
        return std::fmin(std::floor(norm * n), n - 1.0);
    }
    if (type == ParamType::Bool) return norm >= 0.5 ? 1.0 : 0.0;
    const double d = max - min;
    double v = 0.0;
    switch (scale) {
    case kScaleExp:
        v = ((d * norm) * norm) * norm + min;
        break;
    case kScaleLog:
        v = fm::pow(max / min, norm) * min;
        break;
    default:
        v = norm * d + min;
        break;
    }
    return clamp(v); // also maps a NaN from degenerate bounds to the default
}

double ManifestParam::valueFrom(const Value& value, const std::string& path) const {
    switch (type) {
    case ParamType::Enum:
        if (value.kind != Value::kString) throw LoadError(path, "must be an option value");
        for (std::size_t i = 0; i < optionValues.size(); ++i)
            if (optionValues[i] == value.text) return static_cast<double>(i);
        throw LoadError(path, "'" + value.text + "' is not an option");
    case ParamType::Bool:
        if (value.kind != Value::kBool) throw LoadError(path, "must be true or false");
        return value.boolean ? 1.0 : 0.0;
    default:
        if (value.kind != Value::kNumber) throw LoadError(path, "must be a number");
        if (value.number < min || value.number > max) throw LoadError(path, "is outside the parameter's range");
        return clamp(value.number);
    }
}

} // namespace oq
