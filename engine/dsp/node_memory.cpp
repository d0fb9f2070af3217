#include "dsp/node_memory.h"

#include <cmath>
#include <limits>

#include "dsp/fx/fdn_reverb.h"
#include "dsp/fx/saturator.h"
#include "dsp/node.h"

namespace oq {
namespace {

// The node object and the state it keeps inline (oscillator phases, filter
// states, oversampling stages and their small rings), generously.
constexpr double kObjectAllowance = 8192.0;

// Bytes of a single-precision ring sized as the effect cores size theirs:
// the smallest power of two that is at least minLength and at least 16.
double ringBytes(double minLength) {
    if (!(minLength <= 1e15)) return std::numeric_limits<double>::infinity();
    double n = 16.0;
    while (n < minLength) n *= 2.0;
    return n * static_cast<double>(sizeof(float));
}

double paramValue(const NodeDef& def, const std::vector<double>& params, const char* name, double fallback) {
    const int i = def.paramIndex(name);
    if (i < 0 || static_cast<std::size_t>(i) >= params.size()) return fallback;
    return params[static_cast<std::size_t>(i)];
}

} // namespace

double nodeMemoryBytes(const NodeDef& def, const std::vector<double>& params, double sampleRate) {
    if (!(sampleRate > 0.0) || !std::isfinite(sampleRate)) return std::numeric_limits<double>::infinity();

    double bytes = kObjectAllowance;
    bytes += static_cast<double>(def.params.size()) * static_cast<double>(sizeof(ParamRt) + sizeof(double));
    bytes += static_cast<double>(def.inputs.size()) * static_cast<double>(sizeof(AudioIn));
    bytes += static_cast<double>(def.outputs.size()) * static_cast<double>(sizeof(Out));

    if (def.type == "delay@1") {
        // Two lines for the longest time the static maxTime allows, plus the
        // interpolation's margin.
        const double maxTime = paramValue(def, params, "maxTime", 2000.0);
        double maxSamples = maxTime * 0.001 * sampleRate;
        if (!(maxSamples >= 2.0)) maxSamples = 2.0;
        bytes += 2.0 * ringBytes(std::floor(maxSamples) + 12.0);
    } else if (def.type == "chorus@1") {
        bytes += 2.0 * ringBytes(std::floor(0.045 * sampleRate) + 12.0);
    } else if (def.type == "saturate@1") {
        // Its oversampling stages keep their histories inline, one stretch
        // long each: more than the allowance covers.
        bytes += static_cast<double>(sizeof(dsp::Saturator));
    } else if (def.type == "reverb@1") {
        for (const double ms : dsp::FdnReverb::kBaseMs)
            bytes += ringBytes(std::floor(sampleRate * (ms * 1.5 / 1000.0)) + 12.0);
        bytes += ringBytes(std::floor(sampleRate * 0.2) + 12.0);
    }
    return bytes;
}

} // namespace oq
