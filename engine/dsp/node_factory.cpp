/*
 * Looks up a node type by its text key and either builds a new node or reports its parameter
 * names, both from one shared table. Keys match exactly, suffix included: "svf@1" is found, "svf"
 * is not, and a miss yields null or an empty list.
 */
#include "dsp/node_factory.h"

#include "dsp/nodes/node_makers.h"

namespace oq {

const std::map<std::string, Impl>& impls() {
    // Initialised once even if several threads arrive together, and const afterwards, so lookups
    // need no lock. Name order within a row matters: the "adsr@1" node reads its sustain as
    // params[2], the third name here.
    static const std::map<std::string, Impl> table = {
        {"osc@1",
         {nodes::makeOsc,
          {"wave", "octave", "semi", "fine", "pitch", "keytrack", "unison", "detune", "spread", "pw", "level"}}},
        {"noise@1", {nodes::makeNoise, {"type", "density", "level", "seed"}}},
        {"sampler@1",
         {nodes::makeSampler,
          {"slot", "root", "fine", "pitch", "keytrack", "start", "loop", "loopStart", "loopEnd", "level"}}},
        {"adsr@1", {nodes::makeAdsr, {"attack", "decay", "sustain", "release", "velSens"}}},
        {"lfo@1", {nodes::makeLfo, {"wave", "rate", "sync", "depth", "phase", "polarity", "retrigger", "seed"}}},
        {"svf@1", {nodes::makeSvf, {"mode", "cutoff", "res", "keytrack"}}},
        {"eq@1", {nodes::makeEq, {"type", "freq", "gain", "q"}}},
        {"saturate@1", {nodes::makeSaturate, {"mode", "drive", "tone", "output", "mix", "oversample"}}},
        {"chorus@1", {nodes::makeChorus, {"rate", "depth", "delay", "feedback", "mix"}}},
        {"delay@1", {nodes::makeDelay, {"time", "sync", "feedback", "mode", "tone", "mix", "maxTime"}}},
        {"reverb@1", {nodes::makeReverb, {"size", "decay", "damp", "predelay", "width", "mix"}}},
        {"gain@1", {nodes::makeGain, {"gain", "amp"}}},
        {"mix@1", {nodes::makeMix, {"mix"}}},
        {"width@1", {nodes::makeWidth, {"width", "pan"}}},
    };
    return table;
}

std::unique_ptr<Node> createNode(const std::string& type) {
    const auto& table = impls();
    const auto it = table.find(type);
    if (it == table.end()) return nullptr;
    return it->second.make();
}

std::vector<std::string> implementedParams(const std::string& type) {
    const auto& table = impls();
    const auto it = table.find(type);
    if (it == table.end()) return {};
    // Returns a copy, so callers can alter their list without touching the table.
    return it->second.params;
}

void markLfoInVoice(Node* node) {
    nodes::setLfoInVoice(node);
}

} // namespace oq
