// Feedback rules, run order and latency compensation of a compiled graph.
//
// Internal to the graph compiler (compile/compiler.h), kept apart so that the
// graph algorithms can be read and tested on small hand-made graphs. Works
// on node indices of the plan; every fault throws oq::LoadError.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "compile/plan.h"

namespace oq::graphorder {

// One connection between two nodes of the same section, in connection order.
struct Edge {
    int from = 0;
    int to = 0;
    bool audio = false;
    int rawIndex = -1; // index in the raw audio list; -1 for a cv connection
    std::string path;  // the connection's path, for messages
};

// Node index -> its successors, both ordered.
using DepGraph = std::map<int, std::set<int>>;

// True when `goal` can be reached from `start` (also when they are equal).
bool reachable(const DepGraph& graph, int start, int goal);

// First feedback pass. Builds the loop-free dependency graph G from the edges
// in order: an edge that would close a loop is left out of G; when it is an
// audio edge its raw connection is marked in `delayed` (sized by the caller
// to the raw audio list), when it is a cv edge the compilation fails at the
// edge's path.
DepGraph firstPass(const std::vector<Edge>& edges, std::vector<bool>& delayed);

// Second feedback pass: every loop of the graph must pass through a node for
// which `isDelayNode` is true, whichever of its edges the first pass delayed.
// Fails at "graph" naming the first offending edge by node ids.
void secondPass(const std::vector<Edge>& edges, const std::vector<bool>& isDelayNode,
                const std::vector<std::string>& ids);

// The run order of one section's nodes (given in plan order) over G: of the
// nodes whose predecessors in G have all run, the earliest listed runs first.
std::vector<int> runOrder(const std::vector<int>& sectionNodes, const DepGraph& g, const std::vector<std::string>& ids);

// Path latencies and compensation: fills `compensation` of every non-delayed
// audio connection of the voice and main sections and sets `plan.latency`.
// Needs the run orders, the nodes' own latencies, `audio` with its delayed
// marks, `voiceOut` and `mainOut`.
void compensateLatency(Plan& plan);

} // namespace oq::graphorder
