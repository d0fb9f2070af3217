/*
 * Turns the embedded JSON text into records for nodes, ports, parameters and sources, and answers
 * lookups by name on them. nodeReference() owns the shared copy and fills it through parse(),
 * which walks the document from the top and hands each port to parsePort and each parameter to
 * parseParam. A missing required key or a value of the wrong kind throws out of parse(), so
 * callers do not see a half-filled catalogue. An unknown word for a type, access or unit does not
 * throw: it takes the last case of its conversion.
 */
#include "package/node_catalogue.h"

#include <nlohmann/json.hpp>

#include <string_view>
#include <utility>

namespace oq {

namespace {

using Json = nlohmann::ordered_json;

// The library's own type error, so that every fault in the document reads
// the same way whether a scalar or a container had the wrong kind.
[[noreturn]] void wrongKind(const Json& value, const char* wanted) {
    throw Json::type_error::create(302, std::string("type must be ") + wanted + ", but is " + value.type_name(),
                                   &value);
}

// at() throws when the key is missing, so every key read this way is required. The kind is checked
// because items() also accepts an array and would then hand out positions as names. The result
// refers into `parent` and must not outlive it.
const Json& objectAt(const Json& parent, const char* key) {
    const Json& value = parent.at(key);
    if (!value.is_object()) wrongKind(value, "object");
    return value;
}

// The check matters because a range-for over an object would quietly yield its member values, and
// over null nothing at all.
const Json& arrayAt(const Json& parent, const char* key) {
    const Json& value = parent.at(key);
    if (!value.is_array()) wrongKind(value, "array");
    return value;
}

// An item that is not a string throws; an empty array gives an empty list.
std::vector<std::string> stringsOf(const Json& array) {
    std::vector<std::string> out;
    out.reserve(array.size());
    for (const Json& item : array) out.push_back(item.get<std::string>());
    return out;
}

// An optional string member: absent gives `fallback`; present must be a string.
std::string optionalString(const Json& entry, const char* key, std::string fallback = {}) {
    // A member written as null counts as present, so it throws instead of giving the fallback.
    const auto it = entry.find(key);
    return it == entry.end() ? std::move(fallback) : it->get<std::string>();
}

// The match is exact, so "Float" with a capital ends as Sample, and parseParam then reads no range
// or default for it.
ParamType paramTypeFromString(std::string_view text) {
    if (text == "float") return ParamType::Float;
    if (text == "int") return ParamType::Int;
    if (text == "bool") return ParamType::Bool;
    if (text == "enum") return ParamType::Enum;
    return ParamType::Sample;
}

// Bind covers every word but the two tested, and matches the field's own initial value.
ParamAccess accessFromString(std::string_view text) {
    if (text == "static") return ParamAccess::Static;
    if (text == "cv") return ParamAccess::Cv;
    return ParamAccess::Bind;
}

// "type" and "access" are required for every parameter; which further members must be present
// depends on the type read first.
ParamDef parseParam(const std::string& name, const Json& entry) {
    if (!entry.is_object()) wrongKind(entry, "object");
    ParamDef p;
    p.name = name;
    p.type = paramTypeFromString(entry.at("type").get<std::string>());
    p.access = accessFromString(entry.at("access").get<std::string>());
    p.unit = optionalString(entry, "unit");
    p.cvUnit = cvUnitFromString(optionalString(entry, "cvUnit"));
    p.audioRate = optionalString(entry, "rate") == "a";

    switch (p.type) {
    case ParamType::Float:
    case ParamType::Int:
        // get<double> takes whole and fractional JSON numbers alike, which lets Int share this
        // branch.
        p.min = entry.at("min").get<double>();
        p.max = entry.at("max").get<double>();
        p.defaultValue = entry.at("default").get<double>();
        break;
    case ParamType::Bool:
        // The default must be a JSON true or false, since a number throws here. The range keeps
        // ParamDef's initial 0 to 1.
        p.defaultValue = entry.at("default").get<bool>() ? 1.0 : 0.0;
        break;
    case ParamType::Enum: {
        p.options = stringsOf(arrayAt(entry, "options"));
        // An enum's value is an option's position, so three options give the range 0 to 2, and a
        // default naming the second becomes 1. The size is converted before the subtraction: an
        // empty list then gives -1 instead of wrapping round.
        p.min = 0.0;
        p.max = static_cast<double>(p.options.size()) - 1.0;
        p.defaultText = entry.at("default").get<std::string>();
        // The last matching option wins; a default that names no option
        // falls back to the first.
        for (std::size_t i = 0; i < p.options.size(); ++i)
            if (p.options[i] == p.defaultText) p.defaultValue = static_cast<double>(i);
        break;
    }
    case ParamType::Sample:
        break;
    }
    return p;
}

int indexOf(const std::vector<PortDef>& ports, const std::string& name) {
    for (std::size_t i = 0; i < ports.size(); ++i)
        if (ports[i].name == name) return static_cast<int>(i);
    return -1;
}

} // namespace

// Repeats the scan of indexOf, which accepts only port lists.
int NodeDef::paramIndex(const std::string& name) const {
    for (std::size_t i = 0; i < params.size(); ++i)
        if (params[i].name == name) return static_cast<int>(i);
    return -1;
}

int NodeDef::inputIndex(const std::string& name) const {
    return indexOf(inputs, name);
}

int NodeDef::outputIndex(const std::string& name) const {
    return indexOf(outputs, name);
}

bool NodeDef::allowedIn(const std::string& section) const {
    for (const std::string& s : sections)
        if (s == section) return true;
    return false;
}

// The pointer leads into the map's own element, so it is valid only while this NodeReference
// lives.
const NodeDef* NodeReference::find(const std::string& type) const {
    const auto it = nodes.find(type);
    return it == nodes.end() ? nullptr : &it->second;
}

// Case counts: "dB" is known, while "db" gives None, the same as an absent "cvUnit".
CvUnit cvUnitFromString(const std::string& text) {
    if (text == "oct") return CvUnit::Oct;
    if (text == "st") return CvUnit::St;
    if (text == "ct") return CvUnit::Ct;
    if (text == "dB") return CvUnit::Db;
    if (text == "ms") return CvUnit::Ms;
    if (text == "%") return CvUnit::Percent;
    if (text == "linear") return CvUnit::Linear;
    return CvUnit::None;
}

PortDef parsePort(const std::string& name, const nlohmann::ordered_json& entry) {
    if (!entry.is_object()) wrongKind(entry, "object");
    PortDef port;
    port.name = name;
    port.isCv = entry.at("kind").get<std::string>() == "cv";
    const auto polarity = entry.find("polarity");
    if (polarity != entry.end()) {
        // rfind with position 0 tests the prefix alone: "param:mode" sets polarityFromParam and
        // leaves bipolar false. The name after the colon is not stored. Without a "polarity"
        // member both flags stay false.
        const auto text = polarity->get<std::string>();
        port.bipolar = text == "bipolar";
        port.polarityFromParam = text.rfind("param:", 0) == 0;
    }
    return port;
}

NodeReference parse() {
    // Exceptions on, comments refused: the document is plain JSON.
    const Json doc = Json::parse(kNodesJson, kNodesJson + kNodesJsonSize,
                                 /*cb=*/nullptr, /*allow_exceptions=*/true,
                                 /*ignore_comments=*/false);
    if (!doc.is_object()) wrongKind(doc, "object");

    NodeReference ref;
    ref.profile = doc.at("profile").get<std::string>();

    for (const auto& [type, entry] : objectAt(doc, "nodes").items()) {
        if (!entry.is_object()) wrongKind(entry, "object");
        NodeDef node;
        node.type = type;
        node.sections = stringsOf(arrayAt(entry, "sections"));
        for (const auto& [name, port] : objectAt(entry, "inputs").items()) node.inputs.push_back(parsePort(name, port));
        for (const auto& [name, port] : objectAt(entry, "outputs").items())
            node.outputs.push_back(parsePort(name, port));
        // ordered_json iterates in document order, which makes params[n] the nth one written. The
        // default nlohmann::json sorts its keys and would shift those positions.
        for (const auto& [name, param] : objectAt(entry, "params").items())
            node.params.push_back(parseParam(name, param));
        ref.nodes.emplace(type, std::move(node)); // a repeated key keeps its first entry
    }

    for (const auto& [section, group] : objectAt(doc, "sources").items()) {
        if (!group.is_object()) wrongKind(group, "object");
        for (const auto& [name, entry] : group.items()) {
            if (!entry.is_object()) wrongKind(entry, "object");
            SourceDef source;
            source.name = name;
            source.isCv = entry.at("kind").get<std::string>() == "cv";
            source.section = section;
            source.bipolar = optionalString(entry, "polarity") == "bipolar";
            // Sources of all sections share one map keyed by name alone, so a name that appears
            // again in a later section is dropped and the first keeps its section.
            ref.sources.emplace(name, std::move(source));
        }
    }

    const Json& reserved = objectAt(doc, "reserved");
    ref.reservedGraphKeys = stringsOf(arrayAt(reserved, "graphKeys"));
    ref.reservedNodeTypes = stringsOf(arrayAt(reserved, "nodeTypes"));
    return ref;
}

const NodeReference& nodeReference() {
    // Thread-safe static initialisation serialises the first call; if parse()
    // throws, the static stays unbuilt and the next call tries again.
    static const NodeReference reference = parse();
    return reference;
}

} // namespace oq
