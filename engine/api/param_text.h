// The display text of a manifest parameter's value, as the host shows it next
// to a control: "2.50 kHz", "-inf dB", "0.50%", "3 %", "12.3 ms", "On", an
// option label.
//
// The value is first made valid (ManifestParam::clamp). Numbers are written
// with a decimal point whatever the process locale. Pure; allocates only the
// returned text.
#pragma once

#include <string>

#include "package/manifest.h"

namespace oq {

std::string paramText(const ManifestParam& param, double value);

} // namespace oq
