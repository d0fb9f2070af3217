// The curve arithmetic that turns a manifest parameter's value into the value
// of one binding target, and the ahead-of-time resolution of "enum" tables.
//
// Thread contract: applyMap runs on the audio thread (parameter and preset
// events) and on loading threads (program builds). It reads only its
// arguments, allocates nothing, takes no lock and never throws; all powers
// and exponentials go through oq::fm, so every build computes the same bits.
// resolveEnumTable runs on the loading thread (it allocates).
#pragma once

#include "compile/plan.h"
#include "package/manifest.h"

namespace oq {

// The value that `target` takes when `parameter` has the value `x` (already
// clamped by ManifestParam::clamp). Numeric curves map x from `from` (limited
// to its ends) onto `to`; the "enum" curve reads `enumValues` (see
// resolveEnumTable). A node-parameter target's value is finally limited to
// its catalogue range and, unless it is a Float, rounded half up; a
// connection amount (def null) is returned unclamped.
double applyMap(const ManifestParam& parameter, double x, const PlanTarget& target) noexcept;

// Fills `target.enumValues` from `target.table` for `parameter`: one value
// per key position (an enum parameter's options in manifest order; "false"
// then "true" for any other parameter), each exactly what the table lookup
// gives, final clamp included. A key without a table entry gets the target's
// catalogue default (0 for a connection amount), unclamped. Call it whenever
// an "enum" target is built; a target whose values were never resolved maps
// every key as missing.
void resolveEnumTable(const ManifestParam& parameter, PlanTarget& target);

} // namespace oq
