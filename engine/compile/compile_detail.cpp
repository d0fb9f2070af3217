/*
 * Turns the text and values of the graph document into indices and numbers for the plan, and
 * throws LoadError with the caller's path at the first thing that does not fit. resolveSource
 * recognises the fixed source words first and hands what is left to splitRef and the node table,
 * so a node must already be in the plan when a source names it. initValue serves both node
 * parameters and enum table entries, so both obey the same type and range rules.
 */
#include "compile/compile_detail.h"

#include <cmath>

#include "compile/number_text.h"
#include "package/load_error.h"

namespace oq::compiledetail {

// Both halves must be non-empty: "osc.out.left" gives "osc" and "out.left", while "osc", ".out"
// and "osc." are refused.
std::pair<std::string, std::string> splitRef(const std::string& text, const std::string& path) {
    const std::size_t dot = text.find('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 >= text.size())
        throw LoadError(path, "'" + text + "' must be <node>.<port>");
    return {text.substr(0, dot), text.substr(dot + 1)};
}

namespace {

// At most three digits keep v at 999 or less, so it cannot overflow. "007" is read as 7, "128" and
// "-1" are refused, and value is left alone on failure.
bool isCcNumber(const std::string& digits, int& value) {
    if (digits.empty() || digits.size() > 3) return false;
    int v = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    if (v > 127) return false;
    value = v;
    return true;
}

} // namespace

SrcRef resolveSource(const std::string& text, const std::string& section, const Context& context, bool& audio,
                     const std::string& path) {
    audio = false;
    SrcRef ref;
    static const std::pair<const char*, std::int32_t> noteSources[] = {{"note.pitch", SrcRef::NotePitch},
                                                                       {"note.vel", SrcRef::NoteVel},
                                                                       {"note.gate", SrcRef::NoteGate},
                                                                       {"note.random", SrcRef::NoteRandom}};
    for (const auto& [name, kind] : noteSources)
        if (text == name) {
            if (section != "voice") throw LoadError(path, "'" + text + "' is only available in the voice section");
            ref.kind = kind;
            return ref;
        }
    // Open to all sections, as the controllers below are, unlike the note sources.
    if (text == "bend" || text == "modwheel" || text == "pressure") {
        ref.kind = text == "bend" ? SrcRef::Bend : text == "modwheel" ? SrcRef::ModWheel : SrcRef::Pressure;
        return ref;
    }
    if (text.rfind("cc.", 0) == 0) {
        int cc = 0;
        if (!isCcNumber(text.substr(3), cc)) throw LoadError(path, "'" + text + "': CC numbers are 0..127");
        ref.kind = SrcRef::Cc;
        ref.cc = cc;
        return ref;
    }
    const bool instrument = context.plugin.manifest.isInstrument;
    if (text == "input") {
        if (section != "main" || instrument)
            throw LoadError(path, "'input' is only available in the main section of an effect");
        ref.kind = SrcRef::Input;
        audio = true;
        return ref;
    }
    if (text == "voices") {
        if (section != "main" || !instrument)
            throw LoadError(path, "'voices' is only available in the main section of an instrument");
        ref.kind = SrcRef::Voices;
        audio = true;
        return ref;
    }

    // The prefix only changes where the node is looked for: in the voice section "mod:lfo.out"
    // becomes "lfo.out", looked up in mod. Without it the node must be in the section of the
    // reference itself.
    std::string rest = text;
    std::string lookIn = section;
    if (text.rfind("mod:", 0) == 0) {
        if (section == "mod") throw LoadError(path, "'mod:' references are for the voice and main sections");
        rest = text.substr(4);
        lookIn = "mod";
    }
    const auto [nodeId, port] = splitRef(rest, path);
    const auto found = context.nodeLookup.find(nodeId);
    if (found == context.nodeLookup.end()) throw LoadError(path, "unknown node '" + nodeId + "'");
    const PlanNode& node = context.plan.nodes.at(static_cast<std::size_t>(found->second));
    if (node.section != lookIn) {
        if (node.section == "mod")
            throw LoadError(path, "node '" + nodeId + "' is in the mod section; use 'mod:" + nodeId + "." + port + "'");
        throw LoadError(path, "node '" + nodeId + "' is in the " + node.section + " section");
    }
    const int output = node.def->outputIndex(port);
    if (output < 0) throw LoadError(path, "node '" + nodeId + "' (" + node.type + ") has no output '" + port + "'");
    ref.kind = SrcRef::NodeOutput;
    ref.node = found->second;
    ref.port = output;
    // The caller branches on this: compile joins an audio source to an input and a cv source to a
    // parameter.
    audio = !node.def->outputs[static_cast<std::size_t>(output)].isCv;
    return ref;
}

namespace {

void checkRange(double v, const ParamDef& def, const std::string& path) {
    if (v < def.min || v > def.max)
        throw LoadError(path, "is outside " + fixedText(def.min, 6) + ".." + fixedText(def.max, 6));
}

} // namespace

double initValue(const ParamDef& def, const Value& value, const std::set<std::string>& sampleIds,
                 const std::string& path) {
    switch (def.type) {
    case ParamType::Float:
        if (value.kind != Value::kNumber) throw LoadError(path, "must be a number");
        checkRange(value.number, def, path);
        return value.number;
    case ParamType::Int:
        if (value.kind != Value::kNumber) throw LoadError(path, "must be a number");
        // 2.0 passes and 2.5 is refused; values from the document are not rounded as applyMap
        // rounds mapped ones.
        if (std::floor(value.number) != value.number) throw LoadError(path, "must be an integer");
        checkRange(value.number, def, path);
        return value.number;
    case ParamType::Bool:
        if (value.kind != Value::kBool) throw LoadError(path, "must be true or false");
        return value.boolean ? 1.0 : 0.0;
    case ParamType::Enum:
        // Options are given by text and become their position, so the third option gives 2.0.
        if (value.kind != Value::kString) throw LoadError(path, "must be one of the options");
        for (std::size_t i = 0; i < def.options.size(); ++i)
            if (def.options[i] == value.text) return static_cast<double>(i);
        throw LoadError(path, "'" + value.text + "' is not an option");
    case ParamType::Sample:
    default:
        // The 0 returned below only fills the parameter's place in the list; compileNode keeps the
        // slot itself in sampleSlot.
        if (value.kind != Value::kString || sampleIds.count(value.text) == 0)
            throw LoadError(path, "is not a sample slot in the manifest");
        return 0.0;
    }
}

} // namespace oq::compiledetail
