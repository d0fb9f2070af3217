// A bundle as the window and conformance checks open it: the name its
// tests carry, its path, and the name the plug-in reports.
#pragma once

#include <ostream>
#include <string>

namespace oqtest::vst3 {

struct Bundle {
    const char* name;
    const char* path;
    const char* pluginName;
};

inline void PrintTo(const Bundle& bundle, std::ostream* out) {
    *out << bundle.name;
}

// For INSTANTIATE_TEST_SUITE_P: the tests are named by the bundle.
template <typename Info> std::string bundleTestName(const Info& info) {
    return info.param.name;
}

} // namespace oqtest::vst3
