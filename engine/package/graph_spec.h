// The parsed "dsp/graph.json": nodes, connections, voice configuration and
// parameter bindings, in document order.
//
// Only the document's shape has been checked (format, reserved and unknown
// top-level keys, list limits, node id pattern, voice configuration values,
// binding map forms). Node types, ports, parameter names, references and ids'
// uniqueness are left to the graph compiler, which reads these records.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "package/value.h"

namespace oq {

struct NodeSpec {
    std::string id;
    std::string type;    // catalogue type key such as "osc@1"
    std::string section; // "mod", "voice" or "main"
    std::vector<std::pair<std::string, Value>> params;
};

struct ConnSpec {
    std::string id; // empty when not given
    std::string from;
    std::string to;
    std::string section;
    bool hasAmount = false;
    double amount = 0.0;
};

struct BindingTargetSpec {
    static constexpr std::int32_t kCurveNone = 0;
    static constexpr std::int32_t kCurveLinear = 1;
    static constexpr std::int32_t kCurveLog = 2;
    static constexpr std::int32_t kCurveExp = 3;
    static constexpr std::int32_t kCurveDb = 4;
    static constexpr std::int32_t kCurveStep = 5;
    static constexpr std::int32_t kCurveEnum = 6;

    std::string target; // "node.param" or a connection id
    std::int32_t curve = kCurveNone;
    double from[2] = {0.0, 1.0};
    double to[2] = {0.0, 1.0};
    std::int32_t steps = 2;
    std::map<std::string, Value> table; // enum maps only
};

struct BindingSpec {
    std::string param;                      // manifest parameter id
    std::vector<BindingTargetSpec> targets; // 1..8
};

struct GraphSpec {
    static constexpr std::int32_t kModePoly = 0;
    static constexpr std::int32_t kModeMono = 1;
    static constexpr std::int32_t kModeLegato = 2;

    bool hasMod = false;
    bool hasVoice = false;
    std::vector<NodeSpec> nodes;       // sections mod, voice, main
    std::vector<ConnSpec> connections; // same order
    std::string voiceOutput;
    std::string mainOutput;
    std::int32_t voices = 8; // 1..16
    std::int32_t mode = kModePoly;
    double glide = 0.0; // ms, 0..5000
    bool glideAlways = false;
    double bendRange = 2.0; // semitones, 0..24
    bool stealQuietest = false;
    std::string ampEnv;
    std::vector<BindingSpec> bindings;
};

} // namespace oq
