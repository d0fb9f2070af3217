// The compiled graph: what oq::compile makes of a parsed plug-in and what the
// engine moves into each program it builds.
//
// Contract:
// - A plan is built once by oq::compile (compile/compiler.h) on a loading thread
//   and is immutable afterwards; programs read it from the audio thread.
// - Node indices address `nodes`, which holds the mod section's nodes, then
//   the voice section's, then the main section's, each in document order.
// - Value slots: every node parameter that a binding or cv connection may
//   change (access Bind or Cv, type not Sample) and every cv connection's
//   amount has one run-time value, numbered in compile order: node parameters
//   node by node in plan order and within a node in catalogue order, then
//   the cv amounts in connection order. `slotInit` and `noSmooth` are indexed
//   by slot.
// - `targets[i]` lists the binding targets of manifest parameter i; each is
//   turned into a slot value by oq::applyMap (compile/bindings.h).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "package/node_catalogue.h"
#include "package/value.h"

namespace oq {

// A resolved signal source: a node output or one of the engine's own sources.
struct SrcRef {
    enum Kind : std::int32_t {
        NodeOutput = 0,
        NotePitch = 1,
        NoteVel = 2,
        NoteGate = 3,
        NoteRandom = 4,
        Bend = 5,
        ModWheel = 6,
        Pressure = 7,
        Cc = 8,
        Input = 9,   // the host's audio input (main section of an effect)
        Voices = 10, // the sum of every voice (main section of an instrument)
    };

    std::int32_t kind = NodeOutput;
    std::int32_t node = -1; // plan node index for a node output, else -1
    std::int32_t port = 0;  // output index in catalogue order for a node output, else 0
    std::int32_t cc = 0;    // controller number for Cc, else 0

    friend bool operator==(const SrcRef&, const SrcRef&) = default;
};

// One binding target of a manifest parameter: a node parameter's slot (with
// `def` set) or a cv connection's amount slot (`def` null).
struct PlanTarget {
    enum Curve : std::int32_t { None = 0, Linear = 1, Log = 2, Exp = 3, Db = 4, Step = 5, Enum = 6 };

    std::int32_t slot = -1;
    std::int32_t curve = None;
    double from[2] = {0.0, 1.0};
    double to[2] = {0.0, 1.0};
    std::int32_t steps = 2;
    std::map<std::string, Value> table; // "enum" curve: key -> target value
    const ParamDef* def = nullptr;
    // "enum" curve, resolved ahead of time by oq::resolveEnumTable: the target
    // value for each key position (for an enum manifest parameter, its option
    // positions; for any other, 0 = "false" and 1 = "true"). This is what
    // oq::applyMap reads, so the audio thread does no string work.
    std::vector<double> enumValues;
};

struct PlanNode {
    std::string id;
    std::string type;             // catalogue type key, such as "osc@1"
    std::string section;          // "mod", "voice" or "main"
    const NodeDef* def = nullptr; // never null in a compiled plan
    std::vector<double> params;   // per catalogue parameter: given value or default
                                  // (enum: option index; bool: 0 or 1; sample: 0)
    std::vector<int> slots;       // per catalogue parameter: its value slot or -1
    int sampleSlot = -1;          // manifest sample slot of the sample parameter, or -1
    int latency = 0;              // the node's own latency in samples at the compile rate
};

struct PlanAudio {
    SrcRef src;           // a node output, Input or Voices
    int node = -1;        // target node index
    int input = 0;        // target audio input in catalogue order
    bool delayed = false; // closes a feedback loop: reads the source's previous tick
    int compensation = 0; // samples of delay that line this path up with the slowest
                          // audio path into the same node; 0 for delayed connections
};

struct PlanCv {
    SrcRef src;          // a cv node output or a cv source
    int node = -1;       // target node index
    int param = 0;       // target parameter in catalogue order
    int amountSlot = -1; // value slot of the connection's amount
};

struct Plan {
    std::vector<PlanNode> nodes;
    std::vector<int> modOrder;
    std::vector<int> voiceOrder;
    std::vector<int> mainOrder;
    std::vector<PlanAudio> audio; // connection order
    std::vector<PlanCv> cv;       // connection order
    SrcRef voiceOut;              // node -1 without a voice section
    SrcRef mainOut;
    std::vector<double> slotInit;
    std::vector<bool> noSmooth;                   // per slot: Int, Bool and Enum parameters step, the rest ramp
    std::vector<std::vector<PlanTarget>> targets; // per manifest parameter, manifest order
    std::vector<int> ccs;                         // controller numbers that cv connections read, ascending
    int ampEnv = -1;                              // node index of the voice amplitude envelope; -1 for an effect
    int latency = 0;                              // total latency of the graph in samples
    int voices = 8;
    int mode = 0;       // 0 poly, 1 mono, 2 legato
    double glide = 0.0; // ms
    bool glideAlways = false;
    double bendRange = 2.0; // semitones
    bool stealQuietest = false;
    std::string ampEnvId;
    bool isInstrument = false;
    // What one program built from this plan allocates for its nodes (every
    // voice's copy included) and compensation delays, in bytes, as estimated
    // before anything was allocated; never above kMaxProgramBytes.
    std::uint64_t memoryBytes = 0;
};

} // namespace oq
