// Every exported function called with a null handle answers as documented
// and touches none of the caller's buffers.
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "oq_engine.h"

namespace oqtest {
namespace {

// The caller's memory that a null-handle call must leave alone.
struct Buffers {
    char text[16];
    // As long as the frame count given to oq_process below; raise both together.
    float outL[8];
    float outR[8];
    oq_param_info info;
    // Filling the whole object, padding included, lets untouched() compare it byte by byte. The
    // fill is not zero, so a function that clears its output is noticed as well. This works only
    // while the members are plain data: one with a constructor would be overwritten here.
    Buffers() { std::memset(this, 0x5a, sizeof(*this)); }
    bool untouched() const {
        Buffers fresh;
        return std::memcmp(this, &fresh, sizeof(*this)) == 0;
    }
};

// The quotes keep an empty string apart from a null pointer: "" becomes two quote marks, null
// becomes (null). The test for null must come first, since building a std::string from null is
// undefined.
std::string str(const char* s) {
    return s == nullptr ? "(null)" : "\"" + std::string(s) + "\"";
}
// Expected values pass through here as well, so both sides have the same form: 0.0 is "0.000000".
std::string num(double v) {
    return std::to_string(v);
}

// Turning each result into text lets functions that return an int, a double, a string or nothing
// share one table and one test body.
struct NullCase {
    // Also the name of the test, so each function can have only one row.
    const char* function;
    std::function<std::string(Buffers&)> call; // the result as text; "-" for none
    std::string expected;
};

class NullHandle : public ::testing::TestWithParam<NullCase> {};

// The second check has work to do in the rows that pass parts of the buffers: oq_param_get_info,
// oq_param_format, oq_process and oq_get_state.
TEST_P(NullHandle, AnswersWithoutTouchingAnything) {
    Buffers buffers;
    EXPECT_EQ(GetParam().call(buffers), GetParam().expected);
    EXPECT_TRUE(buffers.untouched());
}

// A complete note-on (channel 1, note 60, velocity 100), so the null handle is the only thing
// wrong with the call.
const std::uint8_t kMidi[3] = {0x90, 60, 100};
const std::uint8_t kBytes[4] = {1, 2, 3, 4};
const oq_entry kEntries[1] = {{"manifest.json", kBytes, sizeof kBytes}};

// Strings come back empty and not null, so a caller can print them unchecked; counts, latency and
// parameter values are 0. Failures are -1, except for oq_prepare and oq_get_state, which give -2.
// oq_plugin_is_instrument needs its -1 because 0 and 1 are real answers. A new exported function
// needs a row here to be covered.
const NullCase kCases[] = {
    {"oq_destroy",
     [](Buffers&) {
         // There is no result to compare: the row passes if the call returns, and the "-" only
         // matches the expected text.
         oq_destroy(nullptr);
         return std::string("-");
     },
     "-"},
    {"oq_prepare", [](Buffers&) { return std::to_string(oq_prepare(nullptr, 512, 48000.0)); }, "-2"},
    {"oq_last_error", [](Buffers&) { return str(oq_last_error(nullptr)); }, "\"no engine\""},
    {"oq_collect",
     [](Buffers&) {
         oq_collect(nullptr);
         return std::string("-");
     },
     "-"},
    {"oq_load", [](Buffers&) { return std::to_string(oq_load(nullptr, kEntries, 1)); }, "-1"},
    {"oq_load_sample",
     [](Buffers&) { return std::to_string(oq_load_sample(nullptr, "hit", kBytes, sizeof kBytes, "a.wav")); }, "-1"},
    {"oq_reset_sample", [](Buffers&) { return std::to_string(oq_reset_sample(nullptr, "hit")); }, "-1"},
    {"oq_plugin_id", [](Buffers&) { return str(oq_plugin_id(nullptr)); }, "\"\""},
    {"oq_plugin_version", [](Buffers&) { return str(oq_plugin_version(nullptr)); }, "\"\""},
    {"oq_plugin_hash", [](Buffers&) { return str(oq_plugin_hash(nullptr)); }, "\"\""},
    {"oq_plugin_is_instrument", [](Buffers&) { return std::to_string(oq_plugin_is_instrument(nullptr)); }, "-1"},
    {"oq_param_count", [](Buffers&) { return std::to_string(oq_param_count(nullptr)); }, "0"},
    {"oq_param_get_info", [](Buffers& b) { return std::to_string(oq_param_get_info(nullptr, 0, &b.info)); }, "-1"},
    {"oq_param_index", [](Buffers&) { return std::to_string(oq_param_index(nullptr, "cutoff")); }, "-1"},
    {"oq_param_option", [](Buffers&) { return str(oq_param_option(nullptr, 0, 0)); }, "\"\""},
    {"oq_param_option_label", [](Buffers&) { return str(oq_param_option_label(nullptr, 0, 0)); }, "\"\""},
    {"oq_param_format",
     [](Buffers& b) { return std::to_string(oq_param_format(nullptr, 0, b.text, sizeof b.text, 1.0)); }, "-1"},
    {"oq_param_to_normalized", [](Buffers&) { return num(oq_param_to_normalized(nullptr, 0, 0.5)); }, num(0.0)},
    {"oq_param_from_normalized", [](Buffers&) { return num(oq_param_from_normalized(nullptr, 0, 0.5)); }, num(0.0)},
    {"oq_param_get", [](Buffers&) { return num(oq_param_get(nullptr, 0)); }, num(0.0)},
    {"oq_preset_count", [](Buffers&) { return std::to_string(oq_preset_count(nullptr)); }, "0"},
    {"oq_preset_id", [](Buffers&) { return str(oq_preset_id(nullptr, 0)); }, "\"\""},
    {"oq_preset_name", [](Buffers&) { return str(oq_preset_name(nullptr, 0)); }, "\"\""},
    {"oq_latency", [](Buffers&) { return std::to_string(oq_latency(nullptr)); }, "0"},
    {"oq_set_param",
     [](Buffers&) {
         oq_set_param(nullptr, 0, 0, 1.0);
         return std::string("-");
     },
     "-"},
    {"oq_set_param_normalized",
     [](Buffers&) {
         oq_set_param_normalized(nullptr, 0, 0, 1.0);
         return std::string("-");
     },
     "-"},
    {"oq_load_preset",
     [](Buffers&) {
         oq_load_preset(nullptr, 0, 0);
         return std::string("-");
     },
     "-"},
    {"oq_midi",
     [](Buffers&) {
         oq_midi(nullptr, kMidi, 3, 0);
         return std::string("-");
     },
     "-"},
    {"oq_set_transport",
     [](Buffers&) {
         oq_set_transport(nullptr, 1, 0, 120.0, 0.0);
         return std::string("-");
     },
     "-"},
    {"oq_process",
     [](Buffers& b) {
         // Real output buffers with a matching frame count: with no engine the call must leave
         // them as they are and not even write silence.
         float* out[2] = {b.outL, b.outR};
         oq_process(nullptr, nullptr, out, 8);
         return std::string("-");
     },
     "-"},
    {"oq_panic",
     [](Buffers&) {
         oq_panic(nullptr);
         return std::string("-");
     },
     "-"},
    {"oq_get_state", [](Buffers& b) { return std::to_string(oq_get_state(nullptr, b.text, sizeof b.text)); }, "-2"},
    {"oq_set_state", [](Buffers&) { return std::to_string(oq_set_state(nullptr, "{}")); }, "-1"},
    {"oq_state_missing_samples", [](Buffers&) { return str(oq_state_missing_samples(nullptr)); }, "\"\""},
};

// Naming each instance after its function makes a failure point at the call and not at an index in
// the table.
INSTANTIATE_TEST_SUITE_P(AllFunctions, NullHandle, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<NullCase>& p) { return std::string(p.param.function); });

} // namespace
} // namespace oqtest
