// A parsed preset document ("presets/<id>.json"): a set of parameter values
// and the sample slots it points at defaults or user samples.
//
// Values are kept as written (document order, parameters the manifest lacks
// left out); each has been checked with its parameter's valueFrom, and the
// engine converts it again when it applies the preset.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "package/value.h"

namespace oq {

struct SampleRef {
    bool isDefault = true; // true: the slot's default asset; false: a user sample
    std::string hash;      // user sample only
    std::string name;      // user sample only, may be empty
};

struct Preset {
    std::string id;
    std::string name;
    std::vector<std::pair<std::string, Value>> values;
    std::vector<std::pair<std::string, SampleRef>> samples;
};

} // namespace oq
