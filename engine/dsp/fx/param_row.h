// A parameter's values for the samples of one call of an effect core, one
// per sample, and whether they are all one value (the program knows when a
// value holds over a whole call). A core may then take what follows from
// that value once instead of at every sample.
#pragma once

namespace oq::dsp {

struct ParamRow {
    // Not explicit: a plain row of values converts, as one that may move.
    ParamRow(const float* v, bool h = false) noexcept : values(v), held(h) {}

    const float* values;
    bool held;
};

} // namespace oq::dsp
