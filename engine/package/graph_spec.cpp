/*
 * Turns the parsed graph document into a GraphSpec and throws LoadError at the first fault.
 * readGraph settles the format and the top-level keys, then reads the sections, which append to
 * shared node and connection lists, and the bindings last. Each node and connection carries its
 * section's name, because the lists mix the sections. Node types, connection ends and binding
 * targets are kept as text and not looked up here.
 */
#include "package/graph_spec.h"

#include <algorithm>

#include "package/document_rules.h"
#include "package/identifiers.h"
#include "package/node_catalogue.h"

namespace oq::rules {
namespace {

using jsonread::Json;
using jsonread::member;
using jsonread::num;
using jsonread::req;
using jsonread::str;

// The first two limits hold per section, so three sections together may reach 192 nodes and 768
// connections. The error texts below spell these limits out as literals and must be changed along
// with them.
constexpr std::size_t kMaxNodesPerSection = 64;
constexpr std::size_t kMaxConnectionsPerSection = 256;
constexpr std::size_t kMaxBindings = 128;
constexpr std::size_t kMaxTargets = 8;

// Pulls a value to the nearer end of the range and does not refuse it: a glide of 6000 becomes
// 5000, one of -3 becomes 0.
double limited(double v, double lo, double hi) {
    return std::min(std::max(v, lo), hi);
}

void readNode(const Json& node, const std::string& section, const std::string& sectionPath, GraphSpec& graph) {
    NodeSpec parsed;
    parsed.section = section;
    parsed.id = str(node, "id", sectionPath + ".nodes");
    // The id is checked before anything else is read from the node, because the later error paths
    // are built from it, such as graph.main.nodes.osc for a fault in the type of node osc.
    if (!matchesNodeId(parsed.id)) throw LoadError(sectionPath + ".nodes." + parsed.id, "bad node id");
    parsed.type = str(node, "type", sectionPath + ".nodes." + parsed.id);
    if (const Json* params = member(node, "params")) {
        const std::string paramsPath = sectionPath + "." + parsed.id + ".params.";
        jsonread::forEachEntry(*params, [&](const std::string& name, const Json& value) {
            parsed.params.emplace_back(name, jsonread::toValue(value, paramsPath + name));
        });
    }
    graph.nodes.push_back(std::move(parsed));
}

void readConnection(const Json& conn, const std::string& section, const std::string& path, GraphSpec& graph) {
    ConnSpec parsed;
    parsed.section = section;
    parsed.id = jsonread::optStr(conn, "id", path, "");
    parsed.from = str(conn, "from", path);
    parsed.to = str(conn, "to", path);
    // The flag keeps a written amount of 0 distinct from an absent one.
    if (member(conn, "amount") != nullptr) {
        parsed.hasAmount = true;
        parsed.amount = num(conn, "amount", path);
    }
    graph.connections.push_back(std::move(parsed));
}

void readVoiceConfig(const Json& config, GraphSpec& graph) {
    const std::string v = "graph.voice.config";
    const Json* voices = member(config, "voices");
    // The voice count is refused when out of range, not limited like glide and bendRange: 20
    // voices throw, while a bend range of 48 becomes 24.
    if (voices == nullptr || !jsonread::isIntegerIn(*voices, 1, 16)) throw LoadError(v + ".voices", "must be 1..16");
    graph.voices = voices->get<std::int32_t>();

    const std::string& mode = str(config, "mode", v);
    if (mode == "poly")
        graph.mode = GraphSpec::kModePoly;
    else if (mode == "mono")
        graph.mode = GraphSpec::kModeMono;
    else if (mode == "legato")
        graph.mode = GraphSpec::kModeLegato;
    else
        throw LoadError(v + ".mode", "must be poly, mono or legato");

    if (member(config, "glide") != nullptr) graph.glide = limited(num(config, "glide", v), 0.0, 5000.0);
    // Only the exact text "always" sets the flag; any other text acts like "legato". The steal
    // setting below works the same way with "quietest".
    graph.glideAlways = jsonread::optStr(config, "glideMode", v, "legato") == "always";
    if (member(config, "bendRange") != nullptr) graph.bendRange = limited(num(config, "bendRange", v), 0.0, 24.0);
    graph.stealQuietest = jsonread::optStr(config, "steal", v, "oldest") == "quietest";
    graph.ampEnv = str(config, "ampEnv", v);
}

void readSection(const Json& section, const std::string& name, GraphSpec& graph) {
    const std::string s = "graph." + name;
    // There is no such flag for main, since readGraph refuses a document without it.
    if (name == "mod") graph.hasMod = true;
    if (name == "voice") graph.hasVoice = true;

    const Json& nodes = req(section, "nodes", s);
    if (!nodes.is_array() || nodes.size() > kMaxNodesPerSection)
        throw LoadError(s + ".nodes", "must be an array of at most 64");
    for (const Json& node : nodes) readNode(node, name, s, graph);

    if (const Json* conns = member(section, "connections")) {
        if ((conns->is_object() || conns->is_array()) && conns->size() > kMaxConnectionsPerSection)
            throw LoadError(s + ".connections", "more than 256");
        const std::string path = s + ".connections";
        // The entry key is ignored: a connection's id comes from its own "id" member alone and is
        // empty when that is absent.
        jsonread::forEachEntry(*conns,
                               [&](const std::string&, const Json& conn) { readConnection(conn, name, path, graph); });
    }

    // Only voice and main have an output read, and voice must also bring its config; an "output"
    // in mod is not looked at.
    if (name == "voice") {
        graph.voiceOutput = str(section, "output", s);
        readVoiceConfig(req(section, "config", s), graph);
    } else if (name == "main") {
        graph.mainOutput = str(section, "output", s);
    }
}

// Reads [a, b]: exactly two JSON numbers; false when absent or of another form.
bool readPair(const Json* json, double (&out)[2]) {
    // The tests run from left to right, so the elements are indexed only once the value is known
    // to be an array of two. On false, out is left untouched.
    if (json == nullptr || !json->is_array() || json->size() != 2 || !(*json)[0].is_number() || !(*json)[1].is_number())
        return false;
    out[0] = (*json)[0].get<double>();
    out[1] = (*json)[1].get<double>();
    return true;
}

void readMap(const Json& map, const std::string& m, BindingTargetSpec& target) {
    const std::string& curve = str(map, "curve", m);
    if (curve == "linear")
        target.curve = BindingTargetSpec::kCurveLinear;
    else if (curve == "log")
        target.curve = BindingTargetSpec::kCurveLog;
    else if (curve == "exp")
        target.curve = BindingTargetSpec::kCurveExp;
    else if (curve == "db")
        target.curve = BindingTargetSpec::kCurveDb;
    else if (curve == "step")
        target.curve = BindingTargetSpec::kCurveStep;
    else if (curve == "enum")
        target.curve = BindingTargetSpec::kCurveEnum;
    else
        throw LoadError(m, "unknown curve '" + curve + "'");

    // An enum map is a lookup from option text to value, so it returns before the ranges: "from",
    // "to" and "steps" are not read for it.
    if (target.curve == BindingTargetSpec::kCurveEnum) {
        const Json* table = member(map, "table");
        if (table == nullptr || !table->is_object()) throw LoadError(m, "table must be an object");
        for (auto it = table->begin(); it != table->end(); ++it)
            target.table[it.key()] = jsonread::toValue(it.value(), m + ".table." + it.key());
        return;
    }
    if (!readPair(member(map, "from"), target.from)) throw LoadError(m, "from must be [a, b]");
    if (!readPair(member(map, "to"), target.to)) throw LoadError(m, "to must be [a, b]");
    // A range such as [5, 5] has no width to place a value in. A descending one such as [1, 0] is
    // accepted.
    if (target.from[0] == target.from[1]) throw LoadError(m, "from must span a range");
    if (target.curve == BindingTargetSpec::kCurveStep) {
        const Json* steps = member(map, "steps");
        if (steps == nullptr || !jsonread::isIntegerIn(*steps, 2, 128)) throw LoadError(m, "steps must be 2..128");
        target.steps = steps->get<std::int32_t>();
    }
    // Both ends of "to" need a logarithm: [20, 20000] passes, [0, 1] does not. "from" may hold
    // zero or negative numbers.
    if (target.curve == BindingTargetSpec::kCurveLog && !(target.to[0] > 0.0 && target.to[1] > 0.0))
        throw LoadError(m, "a log map needs positive 'to' values");
}

BindingSpec readBinding(const Json& binding) {
    BindingSpec parsed;
    parsed.param = str(binding, "param", "graph.bindings");
    const std::string b = "graph.bindings." + parsed.param;
    const Json* to = member(binding, "to");
    if (to == nullptr || !to->is_array() || to->empty() || to->size() > kMaxTargets)
        throw LoadError(b, "'to' must list 1..8 targets");
    for (const Json& element : *to) {
        // A fresh target for each element, so one without a map keeps the defaults of
        // BindingTargetSpec and takes nothing over from the element before it.
        BindingTargetSpec target;
        target.target = str(element, "target", b);
        if (const Json* map = member(element, "map")) readMap(*map, b + "." + target.target, target);
        parsed.targets.push_back(std::move(target));
    }
    return parsed;
}

} // namespace

GraphSpec readGraph(const Json& doc) {
    GraphSpec graph;
    // Tested first, so a document of another format is reported as that and not as one with
    // unknown keys.
    if (str(doc, "format", "graph") != "oq-graph/1") throw LoadError("graph.format", "not oq-graph/1");

    // Must come before the unknown-key loop, which would otherwise refuse these keys with its less
    // helpful text.
    for (const std::string& key : nodeReference().reservedGraphKeys)
        if (member(doc, key.c_str()) != nullptr)
            throw LoadError("graph." + key, "'" + key + "' is reserved for a later format version");
    for (auto it = doc.begin(); it != doc.end(); ++it) {
        const std::string& key = it.key();
        if (key != "mod" && key != "main" && key != "voice" && key != "format" && key != "bindings")
            throw LoadError("graph." + key, "unknown key");
    }

    // The order is fixed here and does not follow the document, so the order of the node list and
    // the first fault reported do not depend on how the keys are arranged.
    for (const char* section : {"mod", "voice", "main"})
        if (const Json* s = member(doc, section)) readSection(*s, section, graph);
    if (member(doc, "main") == nullptr) throw LoadError("graph", "missing 'main'");

    // The member is required, but an empty array is accepted.
    const Json& bindings = req(doc, "bindings", "graph");
    if (!bindings.is_array() || bindings.size() > kMaxBindings)
        throw LoadError("graph.bindings", "must be an array of at most 128");
    for (const Json& binding : bindings) graph.bindings.push_back(readBinding(binding));
    return graph;
}

} // namespace oq::rules
