// Resolution rules shared by the steps of the graph compiler: reference
// splitting, source resolution, parameter values and the binding step.
//
// Internal to compile/compiler.cpp and compile/binding_step.cpp; runs on the
// compiler's thread and throws oq::LoadError at the first fault.
#pragma once

#include <map>
#include <set>
#include <string>
#include <utility>

#include "compile/plan.h"
#include "package/parsed_plugin.h"

namespace oq::compiledetail {

// The working tables of one compilation.
struct Context {
    const ParsedPlugin& plugin;
    Plan& plan;
    std::map<std::string, int> nodeLookup; // node id -> index in plan.nodes
    std::map<std::string, int> connIds;    // connection id -> index in plan.cv
    std::set<std::string> sampleIds;       // the manifest's sample slot ids
};

// "node.port" split at the first dot; the port keeps any further dots.
// Fails at `path` with "'<text>' must be <node>.<port>".
std::pair<std::string, std::string> splitRef(const std::string& text, const std::string& path);

// A connection's "from" (or a section output) in `section`. Sets `audio` when
// the source carries audio rather than cv.
SrcRef resolveSource(const std::string& text, const std::string& section, const Context& context, bool& audio,
                     const std::string& path);

// A node parameter value from the graph document, checked against its
// catalogue entry and turned into a number (enum: option index; bool: 0 or 1;
// sample: 0).
double initValue(const ParamDef& def, const Value& value, const std::set<std::string>& sampleIds,
                 const std::string& path);

// Resolves every binding of the graph document, in order, into
// plan.targets (already sized to the manifest's parameters).
void bindAll(Context& context);

} // namespace oq::compiledetail
