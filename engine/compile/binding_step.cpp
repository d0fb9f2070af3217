// The binding step of the graph compiler: every binding of the graph document
// resolved to PlanTarget records of its manifest parameter.
#include <map>
#include <string>
#include <vector>

#include "compile/bindings.h"
#include "compile/compile_detail.h"
#include "compile/number_text.h"
#include "package/load_error.h"

namespace oq::compiledetail {
namespace {

// Asked about both ends of a binding: the manifest parameter in checkMap and the node parameter in
// bindAll. Bool, Enum and Sample count as non-numeric, even where the plan holds them as doubles.
bool isNumericParam(ParamType type) {
    return type == ParamType::Float || type == ParamType::Int;
}

// The "enum" curve's checks: every key of the parameter has an entry that
// suits the target.
void checkEnumTable(const ManifestParam& parameter, const PlanTarget& target, const Context& context,
                    const std::string& path) {
    // The same keys in the same order as resolveEnumTable uses. checkMap refuses a numeric
    // parameter before calling this, so the other case is bool.
    std::vector<std::string> keys;
    if (parameter.type == ParamType::Enum)
        keys = parameter.optionValues;
    else
        keys = {"false", "true"};
    for (const std::string& key : keys) {
        const auto entry = target.table.find(key);
        if (entry == target.table.end()) throw LoadError(path, "map.table has no entry for '" + key + "'");
        const std::string entryPath = path + " table." + key;
        // Only the checks of initValue matter here and its result is dropped; resolveEnumTable
        // works out the number later. A table number outside the node parameter's range is thus
        // refused, not clamped. A connection amount has no ParamDef, so only its kind is checked.
        if (target.def != nullptr)
            initValue(*target.def, entry->second, context.sampleIds, entryPath);
        else if (entry->second.kind != Value::kNumber)
            throw LoadError(entryPath, "must be a number");
    }
}

// The map against the manifest parameter's type and the target; may turn a
// map-less enum binding into an "enum" curve with a table made by name.
void checkMap(const ManifestParam& parameter, PlanTarget& target, bool numericTarget, const Context& context,
              const std::string& path) {
    const bool numericParam = isNumericParam(parameter.type);
    if (target.curve == PlanTarget::Enum) {
        if (numericParam) throw LoadError(path, "map.curve \"enum\" needs an enum or bool parameter");
        checkEnumTable(parameter, target, context, path);
        return;
    }
    if (target.curve != PlanTarget::None) {
        if (!numericParam) throw LoadError(path, "this map curve needs a numeric parameter");
        if (!numericTarget) throw LoadError(path, "this map curve needs a numeric target");
        return;
    }
    // Without a map the value passes straight through applyMap and meets just the final limit: 2.5
    // sent to an Int target with range 0 to 10 becomes 3.
    if (numericParam) {
        if (!numericTarget) throw LoadError(path, "a numeric parameter cannot drive this target without a map");
        return;
    }
    if (parameter.type == ParamType::Bool) {
        if (target.def == nullptr || target.def->type != ParamType::Bool)
            throw LoadError(path, "a bool parameter needs a map unless the target is bool");
        return;
    }
    // An enum parameter without a map drives an enum node parameter by name.
    if (target.def == nullptr || target.def->type != ParamType::Enum)
        throw LoadError(path, "an enum parameter needs map.curve \"enum\" unless the target is an enum");
    // Options are matched by text, since the two lists may be ordered differently. With manifest
    // options saw, sine and node options sine, saw, the table maps each name to itself and
    // resolveEnumTable turns it into 1, 0.
    for (const std::string& option : parameter.optionValues) {
        bool valid = false;
        for (const std::string& nodeOption : target.def->options) valid = valid || nodeOption == option;
        if (!valid) throw LoadError(path, "option '" + option + "' is not valid for the target");
        target.table[option] = Value::ofString(option);
    }
    // bindAll tests the curve right after this and then fills enumValues. Left at None, applyMap
    // would pass on the manifest's option index as if it were the node's.
    target.curve = PlanTarget::Enum;
}

} // namespace

// Needs the nodes and connections compiled first, because it reads their slots through nodeLookup
// and connIds.
void bindAll(Context& context) {
    const Manifest& manifest = context.plugin.manifest;
    Plan& plan = context.plan;
    // Covers all bindings together, so a target has one driver at most, and listing it twice under
    // one parameter fails too. One parameter may still drive several targets.
    std::map<std::string, std::string> boundBy; // target text -> manifest parameter id
    const auto& bindings = context.plugin.graph.bindings;
    for (std::size_t i = 0; i < bindings.size(); ++i) {
        const BindingSpec& binding = bindings[i];
        const std::string path =
            "graph.bindings[" + intText(static_cast<std::int64_t>(i)) + "] (" + binding.param + ")";
        const int paramIndex = manifest.paramIndex(binding.param);
        if (paramIndex < 0) throw LoadError(path, "'" + binding.param + "' is not a manifest parameter");
        const ManifestParam& parameter = manifest.params[static_cast<std::size_t>(paramIndex)];

        for (const BindingTargetSpec& declared : binding.targets) {
            const std::string targetPath = path + " -> " + declared.target;
            const auto earlier = boundBy.find(declared.target);
            if (earlier != boundBy.end())
                throw LoadError(targetPath, declared.target + " is already bound to '" + earlier->second + "'");
            boundBy.emplace(declared.target, binding.param);

            PlanTarget target;
            target.curve = declared.curve;
            target.from[0] = declared.from[0];
            target.from[1] = declared.from[1];
            target.to[0] = declared.to[0];
            target.to[1] = declared.to[1];
            target.steps = declared.steps;
            target.table = declared.table;
            const auto [name, port] = splitRef(declared.target, targetPath);

            bool numericTarget = false;
            // The order of lookup does not matter: compile refuses a connection id that is also a
            // node id. def stays null on this branch, which is how applyMap knows an amount and
            // leaves it unclamped.
            const auto conn = context.connIds.find(name);
            if (conn != context.connIds.end()) {
                if (port != "amount") throw LoadError(targetPath, "connection '" + name + "' only exposes 'amount'");
                target.slot = plan.cv.at(static_cast<std::size_t>(conn->second)).amountSlot;
                numericTarget = true;
            } else {
                const auto node = context.nodeLookup.find(name);
                if (node == context.nodeLookup.end())
                    throw LoadError(targetPath, "'" + name + "' is not a node or a connection id");
                const PlanNode& planNode = plan.nodes.at(static_cast<std::size_t>(node->second));
                const int p = planNode.def->paramIndex(port);
                if (p < 0) throw LoadError(targetPath, planNode.type + " has no param '" + port + "'");
                const ParamDef& def = planNode.def->params[static_cast<std::size_t>(p)];
                // compileNode gives slots to Bind and Cv parameters only, so this check keeps the
                // -1 of a parameter without a slot out of the target.
                if (def.access == ParamAccess::Static || def.type == ParamType::Sample)
                    throw LoadError(targetPath, planNode.type + "." + port + " is static and cannot be bound");
                target.slot = planNode.slots.at(static_cast<std::size_t>(p));
                // Points into the catalogue's entry, not into the plan, so it still holds after
                // compile has returned the plan.
                target.def = &def;
                numericTarget = isNumericParam(def.type);
            }

            checkMap(parameter, target, numericTarget, context, targetPath);
            if (target.curve == PlanTarget::Enum) resolveEnumTable(parameter, target);
            plan.targets.at(static_cast<std::size_t>(paramIndex)).push_back(std::move(target));
        }
    }
}

} // namespace oq::compiledetail
