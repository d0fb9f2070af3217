// The node catalogue: the fixed vocabulary of the DSP graph (node types, the
// sections they may stand in, their ports and parameters, the sources each
// section offers, and the graph keys and node type names kept for later
// format versions).
//
// Contract:
// - The catalogue document is compiled in byte for byte from
//   engine/package/nodes.json as `kNodesJson` (`kNodesJsonSize` bytes, plus a
//   terminating NUL that the size does not count).
// - `nodeReference()` parses it once, on the first call from any thread
//   (thread-safe static initialisation), and hands out the same immutable
//   object afterwards; it is read-only and may be read from any thread
//   without locking. It is meant for loading threads, never the audio thread.
// - A fault in the document surfaces as the JSON library's exception from the
//   first call; nothing is kept, and the next call parses again.
// - A node's parameter n is `params[n]` here; node implementations read their
//   parameters by that position.
// - All names compare byte for byte, case-sensitively.
#pragma once

#include "package/param_type.h"

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace oq {

extern const char kNodesJson[];
extern const std::size_t kNodesJsonSize;

// Who may drive a parameter: Static takes only the graph document's value;
// Bind may also be set by a manifest parameter's binding; Cv may in addition
// be modulated by cv connections.
enum class ParamAccess : int {
    Static = 0,
    Bind = 1,
    Cv = 2,
};

// How summed cv modulation combines with a parameter: Oct multiplies the value
// by 2^modulation; every other unit adds the modulation in the parameter's
// own unit. None: the parameter takes no cv.
enum class CvUnit : int {
    None = 0,
    Oct = 1,
    St = 2,
    Ct = 3,
    Db = 4,
    Ms = 5,
    Percent = 6,
    Linear = 7,
};

struct PortDef {
    std::string name;
    bool isCv = false;              // "kind" is "cv"; every other kind is audio
    bool bipolar = false;           // "polarity" is "bipolar"
    bool polarityFromParam = false; // "polarity" is "param:<name>": a parameter selects it
};

struct ParamDef {
    std::string name;
    ParamType type = ParamType::Float;
    double min = 0.0;
    double max = 1.0;
    double defaultValue = 0.0;        // enum: position of the default option; bool: 0 or 1
    std::vector<std::string> options; // enum only, document order
    std::string unit;                 // display unit, empty when absent
    ParamAccess access = ParamAccess::Bind;
    CvUnit cvUnit = CvUnit::None;
    bool audioRate = false;  // evaluated every sample ("rate" "a"), else once per tick
    std::string defaultText; // enum default option text, empty for other types
};

struct NodeDef {
    std::string type; // the type key, such as "osc@1"
    std::vector<std::string> sections;
    std::vector<PortDef> inputs;
    std::vector<PortDef> outputs;
    std::vector<ParamDef> params;

    // Positions in the lists, -1 when absent; the first match wins.
    int paramIndex(const std::string& name) const;
    int inputIndex(const std::string& name) const;
    int outputIndex(const std::string& name) const;
    // True when `section` is one of `sections`.
    bool allowedIn(const std::string& section) const;
};

struct SourceDef {
    std::string name;
    bool isCv = false;
    std::string section; // "voice", "global" or "main"
    bool bipolar = false;
};

struct NodeReference {
    std::string profile;
    std::map<std::string, NodeDef> nodes;       // by type key
    std::map<std::string, SourceDef> sources;   // by source name
    std::vector<std::string> reservedGraphKeys; // document order
    std::vector<std::string> reservedNodeTypes; // document order

    // The node type `type`, or null when the catalogue has no such type.
    const NodeDef* find(const std::string& type) const;
};

// The catalogue, parsed on the first call and kept until the module unloads.
const NodeReference& nodeReference();

// Parses `kNodesJson` into a fresh catalogue. Throws the JSON library's
// exceptions on a malformed document.
NodeReference parse();

// One port entry of the document ("kind" required; "polarity" optional).
PortDef parsePort(const std::string& name, const nlohmann::ordered_json& entry);

// "oct", "st", "ct", "dB", "ms", "%", "linear" -> their unit; anything else -> None.
CvUnit cvUnitFromString(const std::string& text);

} // namespace oq
