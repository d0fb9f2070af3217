/*
 * Finds the audio connections that have to read the previous tick, orders a section's nodes and
 * evens out paths of unequal latency. firstPass keeps a loop-free graph and marks the audio edges
 * it leaves out; runOrder sorts nodes over such a graph, and compensateLatency walks the finished
 * orders. secondPass works from the edge list alone, so its verdict does not depend on which edge
 * firstPass marked.
 */
#include "compile/graph_order.h"

#include <algorithm>

#include "package/load_error.h"

namespace oq::graphorder {

// Depth-first search with its own stack. `visited` ends the search on a graph with loops, which
// secondPass may pass in.
bool reachable(const DepGraph& graph, int start, int goal) {
    if (start == goal) return true;
    std::vector<int> stack{start};
    std::set<int> visited;
    while (!stack.empty()) {
        const int node = stack.back();
        stack.pop_back();
        if (node == goal) return true;
        if (!visited.insert(node).second) continue;
        const auto it = graph.find(node);
        if (it == graph.end()) continue;
        for (const int next : it->second) stack.push_back(next);
    }
    return false;
}

DepGraph firstPass(const std::vector<Edge>& edges, std::vector<bool>& delayed) {
    DepGraph g;
    for (const Edge& e : edges) {
        // An edge closes a loop when its target already reaches its source through the edges kept
        // so far, so list order decides: of 0->1, 1->2, 2->0 the last is marked, but with 2->0
        // listed first it is 1->2.
        if (e.from == e.to || reachable(g, e.to, e.from)) {
            if (!e.audio)
                throw LoadError(e.path, "a cv connection cannot close a cycle; only audio feedback through a "
                                        "delay@1 is allowed");
            delayed.at(static_cast<std::size_t>(e.rawIndex)) = true;
            continue;
        }
        g[e.from].insert(e.to);
    }
    return g;
}

void secondPass(const std::vector<Edge>& edges, const std::vector<bool>& isDelayNode,
                const std::vector<std::string>& ids) {
    const auto isDelay = [&](int n) { return isDelayNode.at(static_cast<std::size_t>(n)); };
    DepGraph h;
    std::vector<const Edge*> kept;
    for (const Edge& e : edges) {
        if (isDelay(e.from) || isDelay(e.to)) continue;
        h[e.from].insert(e.to);
        kept.push_back(&e);
    }
    // Tested only once `h` is complete, because a loop may be closed by an edge later in the list.
    for (const Edge* e : kept) {
        if (e->from == e->to || reachable(h, e->to, e->from))
            throw LoadError("graph", "cycle without a delay@1 through " + ids.at(static_cast<std::size_t>(e->from)) +
                                         " -> " + ids.at(static_cast<std::size_t>(e->to)));
    }
}

std::vector<int> runOrder(const std::vector<int>& sectionNodes, const DepGraph& g,
                          const std::vector<std::string>& ids) {
    std::map<int, int> pending;
    for (const int n : sectionNodes) pending[n] = 0;
    // Successor sets hold a target once, so parallel connections count once here and are taken off
    // once below. A predecessor outside `sectionNodes` would never be taken off and would block
    // its target.
    for (const auto& [from, successors] : g)
        for (const int to : successors) {
            const auto it = pending.find(to);
            if (it != pending.end()) ++it->second;
        }

    std::vector<int> order;
    std::vector<bool> placed(sectionNodes.size(), false);
    while (order.size() < sectionNodes.size()) {
        bool found = false;
        for (std::size_t i = 0; i < sectionNodes.size(); ++i) {
            const int n = sectionNodes[i];
            if (placed[i] || pending[n] != 0) continue;
            placed[i] = true;
            order.push_back(n);
            const auto it = g.find(n);
            if (it != g.end())
                for (const int to : it->second) {
                    const auto p = pending.find(to);
                    if (p != pending.end()) --p->second;
                }
            found = true;
            // Scanning again from the front after each placement keeps the earliest ready node
            // first: nodes 3, 4, 5 with the edge 5->3 run as 4, 5, 3.
            break;
        }
        // The nodes listed are those still waiting, which includes nodes that merely follow a
        // loop.
        if (!found) {
            std::string list;
            for (std::size_t i = 0; i < sectionNodes.size(); ++i) {
                if (placed[i]) continue;
                if (!list.empty()) list += ", ";
                list += ids.at(static_cast<std::size_t>(sectionNodes[i]));
            }
            throw LoadError("graph", "cycle without a delay@1 among: " + list);
        }
    }
    return order;
}

namespace {

// One section's pass: path latency of every node in `order`, compensation of
// the non-delayed audio connections into it. `voicesLatency` is what a
// "voices" source brings.
void compensateSection(Plan& plan, const std::vector<int>& order, std::vector<long long>& pathLatency,
                       long long voicesLatency) {
    const auto sourceLatency = [&](const SrcRef& src) -> long long {
        if (src.kind == SrcRef::NodeOutput && src.node >= 0) return pathLatency[static_cast<std::size_t>(src.node)];
        if (src.kind == SrcRef::Voices) return voicesLatency;
        return 0;
    };
    // `order` must be the run order, so that a source's path latency is final before its targets
    // read it; a delayed connection is skipped because its source may run later. Inputs arriving
    // at 64 and 10 samples give m = 64 and compensations 0 and 54; an own latency of 5 makes the
    // path latency 69.
    for (const int n : order) {
        long long m = 0;
        for (const PlanAudio& a : plan.audio)
            if (a.node == n && !a.delayed) m = std::max(m, sourceLatency(a.src));
        pathLatency[static_cast<std::size_t>(n)] = m + plan.nodes[static_cast<std::size_t>(n)].latency;
        for (PlanAudio& a : plan.audio)
            if (a.node == n && !a.delayed) a.compensation = static_cast<int>(m - sourceLatency(a.src));
    }
}

} // namespace

void compensateLatency(Plan& plan) {
    // At most 192 nodes of a latency that fits an int each: a long long sum
    // cannot overflow.
    std::vector<long long> pathLatency(plan.nodes.size(), 0);
    // The voice section goes first: its output's path latency is what a Voices source brings into
    // the main section.
    compensateSection(plan, plan.voiceOrder, pathLatency, 0);
    const long long voices = plan.voiceOut.node >= 0 ? pathLatency[static_cast<std::size_t>(plan.voiceOut.node)] : 0;
    compensateSection(plan, plan.mainOrder, pathLatency, voices);
    long long total = 0;
    if (plan.mainOut.kind == SrcRef::NodeOutput && plan.mainOut.node >= 0)
        total = pathLatency[static_cast<std::size_t>(plan.mainOut.node)];
    else if (plan.mainOut.kind == SrcRef::Voices)
        total = voices;
    plan.latency = static_cast<int>(total);
}

} // namespace oq::graphorder
