// The implementation table behind createNode and implementedParams: one row
// per node type key, holding the factory and the parameter names that the
// implementation reads (which must equal the catalogue's list, in order).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "dsp/node.h"

namespace oq {

struct Impl {
    std::function<std::unique_ptr<Node>()> make;
    std::vector<std::string> params;
};

// Built on first use and read-only afterwards.
const std::map<std::string, Impl>& impls();

} // namespace oq
