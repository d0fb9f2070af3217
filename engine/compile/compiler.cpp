/*
 * Builds the Plan that a program is made from, out of a parsed plug-in and a sample rate, and
 * throws LoadError at the first fault. Nodes come first, because connections, outputs and bindings
 * find them through nodeLookup; connections then add cv amounts and the edges from which delayed
 * marks and run orders are worked out. Latency compensation follows the finished audio list, and
 * bindings come last, since they point at slots made earlier. The steps share one Context that
 * refers to the plan, and MemoryBudget adds up memory along the way.
 */
#include "compile/compiler.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "compile/compile_detail.h"
#include "compile/graph_order.h"
#include "compile/number_text.h"
#include "dsp/node.h"
#include "dsp/node_memory.h"
#include "package/load_error.h"

namespace oq {

using compiledetail::Context;

namespace {

constexpr std::size_t kMaxNodes = 192;
constexpr std::size_t kMaxConnections = 256;
constexpr const char* kSections[] = {"mod", "voice", "main"};

// Words that a source reference or a section already uses. A node called "cc" could not be read as
// a source, since resolveSource takes "cc.5" for a controller before it looks at nodes.
const std::set<std::string>& reservedIds() {
    static const std::set<std::string> words = {"note",  "bend",   "modwheel", "pressure", "cc",
                                                "input", "voices", "mod",      "voice",    "main"};
    return words;
}

// One audio connection before the feedback passes know which are delayed.
struct RawAudio {
    // An entry's index in the raw list is its identity: edges carry it, and the delayed marks are
    // stored under it.
    SrcRef src;
    int node = -1;
    int input = 0;
};

// Adds up what one program built from the plan will allocate, and refuses to
// go past the limit before anything is allocated.
class MemoryBudget {
  public:
    MemoryBudget(double sampleRate, int voiceCopies) : sampleRate_(sampleRate), voiceCopies_(voiceCopies) {}

    // `bytes` for one copy of something in `section`.
    void add(double bytes, const std::string& section, const std::string& path) {
        // Voice nodes count once per copy: with 8 voices there are 10 copies, so a node of 1000
        // bytes adds 10000. Mod and main nodes count once.
        total_ += bytes * (section == "voice" ? static_cast<double>(voiceCopies_) : 1.0);
        // Written so that NaN fails the test as well as infinity; both go on to the message that
        // the memory cannot be bounded.
        if (total_ <= static_cast<double>(kMaxProgramBytes)) return;
        const std::string rate = shortText(sampleRate_);
        if (!std::isfinite(total_)) throw LoadError(path, "the program's memory cannot be bounded at " + rate + " Hz");
        // Rounded up, so 600.2 MiB is reported as 601.
        const double mib = std::ceil(total_ / (1024.0 * 1024.0));
        throw LoadError(path, "the program would need " + fixedText(mib, 0) + " MiB of memory at " + rate +
                                  " Hz, more than the 512 MiB allowed");
    }

    std::uint64_t total() const { return static_cast<std::uint64_t>(total_); }

  private:
    double sampleRate_;
    int voiceCopies_;
    double total_ = 0.0;
};

// Step 4: one node checked, measured and appended to the plan.
void compileNode(const NodeSpec& declared, Context& context, MemoryBudget& budget, double sampleRate) {
    Plan& plan = context.plan;
    const std::string path = "graph." + declared.section + "." + declared.id;
    if (context.nodeLookup.count(declared.id) != 0) throw LoadError(path, "node id is used twice");
    if (reservedIds().count(declared.id) != 0) throw LoadError(path, "node id is reserved");

    const NodeReference& catalogue = nodeReference();
    const NodeDef* def = catalogue.find(declared.type);
    if (def == nullptr) {
        // The name without its version, "delay@1" giving "delay"; a type without '@' is taken
        // whole, since npos as a length means up to the end.
        const std::string name = declared.type.substr(0, declared.type.find('@'));
        const auto& reserved = catalogue.reservedNodeTypes;
        if (std::find(reserved.begin(), reserved.end(), name) != reserved.end())
            throw LoadError(path, "'" + declared.type + "' is reserved for a later engine");
        throw LoadError(path, "unknown node type '" + declared.type + "'");
    }
    if (!def->allowedIn(declared.section))
        throw LoadError(path, declared.type + " is not allowed in the " + declared.section + " section");

    PlanNode node;
    node.id = declared.id;
    node.type = declared.type;
    node.section = declared.section;
    node.def = def;
    // -1 means the parameter has no slot and so cannot be bound. The values start as the catalogue
    // defaults, so a parameter the document leaves out still has one.
    node.slots.assign(def->params.size(), -1);
    for (const ParamDef& p : def->params) node.params.push_back(p.defaultValue);

    // Needed for sample parameters alone: their stored number cannot show whether the document
    // named a slot.
    std::vector<bool> given(def->params.size(), false);
    for (const auto& [name, value] : declared.params) {
        const std::string paramPath = path + ".params." + name;
        const int i = def->paramIndex(name);
        if (i < 0) throw LoadError(paramPath, declared.type + " has no param '" + name + "'");
        const auto index = static_cast<std::size_t>(i);
        const ParamDef& p = def->params[index];
        node.params[index] = compiledetail::initValue(p, value, context.sampleIds, paramPath);
        given[index] = true;
        // Looked up after initValue has accepted the name, so the slot id is known to be in the
        // manifest.
        if (p.type == ParamType::Sample) node.sampleSlot = context.plugin.manifest.sampleIndex(value.text);
    }

    for (std::size_t i = 0; i < def->params.size(); ++i) {
        const ParamDef& p = def->params[i];
        if (p.type == ParamType::Sample) {
            if (!given[i]) throw LoadError(path, "'" + p.name + "' (sample slot) is required");
            continue;
        }
        if (p.access == ParamAccess::Bind || p.access == ParamAccess::Cv) {
            // slotInit and noSmooth grow together, so one index serves both. If five slots exist,
            // a node with a Static, a Cv and a Bind parameter gets -1, 5 and 6.
            node.slots[i] = static_cast<int>(plan.slotInit.size());
            plan.slotInit.push_back(node.params[i]);
            plan.noSmooth.push_back(p.type != ParamType::Float);
        }
    }

    // One instance, prepared at the engine's rate, tells the node's latency;
    // parameters that shape it (an oversampling factor) act through their
    // document values. The memory a program will need is checked first, so
    // that neither this instance nor the program can allocate past the limit.
    std::unique_ptr<Node> instance = createNode(declared.type);
    if (!instance) throw LoadError(path, "this engine has no implementation of " + declared.type);
    budget.add(nodeMemoryBytes(*def, node.params, sampleRate), declared.section, path);
    // The definition, the document's values and the port lists are in place before prepare runs,
    // and latency is asked only after it, since it may depend on the rate.
    instance->def = def;
    instance->id = declared.id;
    instance->initial = node.params;
    instance->params.resize(def->params.size());
    for (std::size_t i = 0; i < def->params.size(); ++i) instance->params[i].def = &def->params[i];
    instance->inputs.resize(def->inputs.size());
    instance->outputs.resize(def->outputs.size());
    instance->prepare(sampleRate);
    node.latency = instance->latency();
    // Freed at once, so compiling holds one trial node at a time, not the whole graph.
    instance.reset();

    // The size before push_back is the index the node is about to get.
    context.nodeLookup.emplace(declared.id, static_cast<int>(plan.nodes.size()));
    plan.nodes.push_back(std::move(node));
}

// A section's "output": an audio output of one of its own nodes, or (where
// `specials` allows) "voices" or "input".
SrcRef sectionOutput(const std::string& text, const std::string& section, bool specials, const Context& context) {
    const std::string path = "graph." + section + ".output";
    // resolveSource decides whether the word suits the plug-in: "voices" needs an instrument and
    // "input" an effect.
    if (specials && (text == "voices" || text == "input")) {
        bool audio = false;
        return compiledetail::resolveSource(text, section, context, audio, path);
    }
    const auto [nodeId, port] = compiledetail::splitRef(text, path);
    const auto found = context.nodeLookup.find(nodeId);
    if (found == context.nodeLookup.end() ||
        context.plan.nodes[static_cast<std::size_t>(found->second)].section != section)
        throw LoadError(path, "'" + nodeId + "' is not a node in the " + section + " section");
    const NodeDef& def = *context.plan.nodes[static_cast<std::size_t>(found->second)].def;
    const int output = def.outputIndex(port);
    if (output < 0 || def.outputs[static_cast<std::size_t>(output)].isCv)
        throw LoadError(path, text + " is not an audio output");
    SrcRef ref;
    ref.kind = SrcRef::NodeOutput;
    ref.node = found->second;
    ref.port = output;
    return ref;
}

} // namespace

// sampleRate shapes the plan through the node latencies and the memory sum, so another rate needs
// its own plan.
Plan compile(const ParsedPlugin& plugin, double sampleRate) {
    const GraphSpec& graph = plugin.graph;
    const Manifest& manifest = plugin.manifest;

    // 1. The plan starts empty, with the voice configuration copied.
    Plan plan;
    plan.voices = graph.voices;
    plan.mode = graph.mode;
    plan.glide = graph.glide;
    plan.glideAlways = graph.glideAlways;
    plan.bendRange = graph.bendRange;
    plan.stealQuietest = graph.stealQuietest;
    plan.ampEnvId = graph.ampEnv;
    plan.isInstrument = manifest.isInstrument;
    Context context{plugin, plan, {}, {}, {}};

    // 2. Kind against sections.
    if (manifest.isInstrument && !graph.hasVoice) throw LoadError("graph", "an instrument needs a voice section");
    if (!manifest.isInstrument && graph.hasVoice) throw LoadError("graph.voice", "an effect has no voice section");

    // 3. Sample slot ids.
    for (const SampleSlot& slot : manifest.samples) context.sampleIds.insert(slot.id);

    // 4. Nodes. A program holds the voice section once per voice, plus two
    // spares for voices fading out after a steal.
    MemoryBudget budget(sampleRate, manifest.isInstrument ? graph.voices + 2 : 0);
    // Document order sets the node indices. The sample ids must be filled by now, because
    // initValue checks sample parameters against them.
    for (const NodeSpec& declared : graph.nodes) compileNode(declared, context, budget, sampleRate);

    // 5. Totals.
    if (plan.nodes.size() > kMaxNodes) throw LoadError("graph", "too many nodes");
    if (graph.connections.size() > kMaxConnections) throw LoadError("graph", "more than 256 connections");

    // 6. Connections.
    std::vector<RawAudio> raw;
    std::vector<graphorder::Edge> edges;
    for (std::size_t i = 0; i < graph.connections.size(); ++i) {
        const ConnSpec& conn = graph.connections[i];
        // i counts connections across the whole graph, so the first one of a section need not read
        // [0].
        std::string path = "graph." + conn.section + ".connections[" + intText(static_cast<std::int64_t>(i)) + "]";
        if (!conn.id.empty()) path += " (" + conn.id + ")";

        bool audio = false;
        const SrcRef src = compiledetail::resolveSource(conn.from, conn.section, context, audio, path);
        const auto [targetId, port] = compiledetail::splitRef(conn.to, path);
        const auto found = context.nodeLookup.find(targetId);
        if (found == context.nodeLookup.end()) throw LoadError(path, "unknown node '" + targetId + "'");
        const int target = found->second;
        const PlanNode& targetNode = plan.nodes[static_cast<std::size_t>(target)];
        if (targetNode.section != conn.section)
            throw LoadError(path, "'" + targetId + "' is in the " + targetNode.section +
                                      " section; connections stay inside one section");
        // A voice node reading "mod:lfo.out", or a source such as bend, adds no edge, so edges
        // never cross sections.
        const bool sameSectionSource =
            src.kind == SrcRef::NodeOutput && plan.nodes[static_cast<std::size_t>(src.node)].section == conn.section;

        if (audio) {
            const int input = targetNode.def->inputIndex(port);
            if (input < 0) throw LoadError(path, targetNode.type + " has no audio input '" + port + "'");
            if (conn.hasAmount) throw LoadError(path, "audio connections take no amount");
            raw.push_back({src, target, input});
            // raw has just grown, so its last index is this connection; cv edges carry -1 instead.
            if (sameSectionSource) edges.push_back({src.node, target, true, static_cast<int>(raw.size()) - 1, path});
        } else {
            const int param = targetNode.def->paramIndex(port);
            if (param < 0) throw LoadError(path, targetNode.type + " has no param '" + port + "'");
            if (targetNode.def->params[static_cast<std::size_t>(param)].access != ParamAccess::Cv)
                throw LoadError(path, targetNode.type + "." + port + " cannot be modulated");
            if (!conn.hasAmount) throw LoadError(path, "cv connections need an amount");
            PlanCv cv;
            cv.src = src;
            cv.node = target;
            cv.param = param;
            // The amount has a slot of its own, so bindAll can bind it by the connection id. Slots
            // of node parameters and of amounts share one numbering.
            cv.amountSlot = static_cast<int>(plan.slotInit.size());
            plan.slotInit.push_back(conn.amount);
            plan.noSmooth.push_back(false);
            plan.cv.push_back(cv);
            if (src.kind == SrcRef::Cc) plan.ccs.push_back(src.cc);
            if (sameSectionSource) edges.push_back({src.node, target, false, -1, path});
        }

        if (!conn.id.empty()) {
            // All nodes exist by now, so this catches a clash with any of them. bindAll relies on
            // it to tell a connection from a node by name alone.
            if (context.connIds.count(conn.id) != 0 || context.nodeLookup.count(conn.id) != 0)
                throw LoadError(path, "connection id '" + conn.id + "' is not unique among nodes and connections");
            if (audio) throw LoadError(path, "only cv connections may have an id (their amount is bindable)");
            // The last cv entry belongs to this connection, because audio connections were refused
            // just above.
            context.connIds.emplace(conn.id, static_cast<int>(plan.cv.size()) - 1);
        }
    }

    // 7. Controllers read, ascending, each once.
    std::sort(plan.ccs.begin(), plan.ccs.end());
    // unique drops equal neighbours only, hence the sort: 74, 1, 74 becomes 1, 74.
    plan.ccs.erase(std::unique(plan.ccs.begin(), plan.ccs.end()), plan.ccs.end());

    // 8 and 9. Feedback.
    std::vector<bool> delayed(raw.size(), false);
    // delayed has one mark per raw entry and is read back in step 10; the graph returned here
    // orders each section in step 11.
    const graphorder::DepGraph g = graphorder::firstPass(edges, delayed);
    std::vector<bool> isDelayNode;
    std::vector<std::string> ids;
    for (const PlanNode& node : plan.nodes) {
        // Both lists line up with plan.nodes, which is what the node indices in edges refer to.
        isDelayNode.push_back(node.type == "delay@1");
        ids.push_back(node.id);
    }
    graphorder::secondPass(edges, isDelayNode, ids);

    // 10. Audio connections with their delayed marks.
    for (std::size_t i = 0; i < raw.size(); ++i) {
        PlanAudio a;
        a.src = raw[i].src;
        a.node = raw[i].node;
        a.input = raw[i].input;
        a.delayed = delayed[i];
        plan.audio.push_back(a);
    }

    // 11. Run orders.
    for (const char* section : kSections) {
        std::vector<int> members;
        for (std::size_t i = 0; i < plan.nodes.size(); ++i)
            if (plan.nodes[i].section == section) members.push_back(static_cast<int>(i));
        std::vector<int> order = graphorder::runOrder(members, g, ids);
        if (std::string(section) == "mod")
            plan.modOrder = std::move(order);
        else if (std::string(section) == "voice")
            plan.voiceOrder = std::move(order);
        else
            plan.mainOrder = std::move(order);
    }

    // 12. Voice output and amplitude envelope.
    if (graph.hasVoice) {
        plan.voiceOut = sectionOutput(graph.voiceOutput, "voice", false, context);
        const auto env = context.nodeLookup.find(plan.ampEnvId);
        // A missing node becomes -1, and that is tested first, so one message covers a missing
        // node, a wrong section and a wrong type without indexing by -1.
        plan.ampEnv = env == context.nodeLookup.end() ? -1 : env->second;
        if (plan.ampEnv < 0 || plan.nodes[static_cast<std::size_t>(plan.ampEnv)].section != "voice" ||
            plan.nodes[static_cast<std::size_t>(plan.ampEnv)].type != "adsr@1")
            throw LoadError("graph.voice.config.ampEnv",
                            "'" + plan.ampEnvId + "' must be an adsr@1 node in the voice section");
    }

    // 13. Main output.
    plan.mainOut = sectionOutput(graph.mainOutput, "main", true, context);

    // 14. Latency and compensation; the compensation delay lines count
    // towards the program's memory too.
    graphorder::compensateLatency(plan);
    for (const PlanAudio& a : plan.audio) {
        if (a.compensation <= 0) continue;
        // With a 4-byte float, a compensation of 63 costs 2 * 64 * 4 + 64 = 576 bytes; into a
        // voice node with 8 voices it counts ten times.
        const double line = 2.0 * (static_cast<double>(a.compensation) + 1.0) * sizeof(float) + 64.0;
        budget.add(line, plan.nodes[static_cast<std::size_t>(a.node)].section, "graph");
    }
    plan.memoryBytes = budget.total();

    // 15. Bindings.
    plan.targets.resize(manifest.params.size());
    // targets must have its full size first, since bindAll indexes it by parameter. A list still
    // empty afterwards is how step 16 finds a parameter without a binding.
    compiledetail::bindAll(context);

    // 16. Every manifest parameter drives something.
    for (std::size_t i = 0; i < manifest.params.size(); ++i)
        if (plan.targets[i].empty())
            throw LoadError("manifest.parameters." + manifest.params[i].id, "has no binding in dsp/graph.json");

    return plan;
}

} // namespace oq
