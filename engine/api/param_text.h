// The display text of a manifest parameter's value, as the host shows it next
// to a control: "2.50 kHz", "-inf dB", "0.50%", "3 %", "12.3 ms", "On", an
// option label.
//
// The value is first made valid (ManifestParam::clamp). Numbers are written
// with a decimal point whatever the process locale. Pure; allocates only the
// returned text.
//
// This is the DAW's text and deliberately not the faceplate page's
// (formatValue in the faceplate script, "2.5 kHz" for the same 2500 Hz): a
// DAW lists it beside automation and reads typed values back in the
// manifest's own unit, so it keeps fixed decimals and that unit, while the
// page trims for a small label and changes units (ms to s, signed dB). One
// table of cases (tests/data/value_texts.json) holds both texts and runs
// against both.
#pragma once

#include <string>

#include "package/manifest.h"

namespace oq {

std::string paramText(const ManifestParam& param, double value);

} // namespace oq
