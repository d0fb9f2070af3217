// The kind of a parameter value. Shared by the node catalogue's parameters
// and the manifest's parameters; manifest parameters are never Sample.
// The numeric values are stable: they appear in engine records and tests.
#pragma once

namespace oq {

enum class ParamType : int {
    Float = 0,
    Int = 1,
    Bool = 2,
    Enum = 3,
    Sample = 4,
};

} // namespace oq
