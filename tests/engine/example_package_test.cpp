// The example package in examples/init-saw must stay usable: every node,
// parameter value, connection and binding it writes has to exist in the node
// catalogue and respect its sections, ranges and access rules. The package
// parser and graph compiler test the full rules; this keeps the example from
// drifting away from the catalogue it documents.
#include "package/node_catalogue.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace {

using Json = nlohmann::ordered_json;

// Reads one file of the example, with entry given relative to the init-saw folder. A missing file
// records a failure but doesn't stop here: the text stays empty, so the parse throws and the test
// ends there.
Json readExample(const std::string& entry) {
    std::ifstream file(std::string(OQ_EXAMPLES_DIR) + "/init-saw/" + entry, std::ios::binary);
    EXPECT_TRUE(file) << entry;
    std::ostringstream text;
    text << file.rdbuf();
    // Comments in the JSON count as syntax errors, so the example has to be strict JSON.
    return Json::parse(text.str(), nullptr, true, /*ignore_comments=*/false);
}

// One end of a connection or binding. The port may name an output, an input or a parameter; the
// caller decides which by where it looks it up.
struct Ref {
    std::string node, port;
};

// Cuts at the first dot: "osc.out" gives node "osc" and port "out", while "a.b.c" gives port
// "b.c". With no dot, or nothing on one side of it, both fields come back empty, so the caller's
// node lookup fails instead of matching half a name.
Ref split(const std::string& text) {
    const auto dot = text.find('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == text.size()) return {};
    return {text.substr(0, dot), text.substr(dot + 1)};
}

// A document value checked as the graph compiler checks it against a parameter.
void expectValueFits(const oq::ParamDef& p, const Json& value, const std::string& where) {
    // A failed ASSERT here leaves only this helper, so the test goes on to the next value. It also
    // keeps the get calls from throwing on a wrong type.
    switch (p.type) {
    case oq::ParamType::Float:
    case oq::ParamType::Int:
        ASSERT_TRUE(value.is_number()) << where;
        EXPECT_GE(value.get<double>(), p.min) << where;
        EXPECT_LE(value.get<double>(), p.max) << where;
        // A whole number written as 3.0 passes; 3.5 fails because its floor is 3.
        if (p.type == oq::ParamType::Int) {
            const double v = value.get<double>();
            EXPECT_EQ(v, std::floor(v)) << where;
        }
        break;
    case oq::ParamType::Bool:
        EXPECT_TRUE(value.is_boolean()) << where;
        break;
    case oq::ParamType::Enum:
        ASSERT_TRUE(value.is_string()) << where;
        EXPECT_NE(std::find(p.options.begin(), p.options.end(), value.get<std::string>()), p.options.end()) << where;
        break;
    case oq::ParamType::Sample:
        EXPECT_TRUE(value.is_string()) << where;
        break;
    }
}

TEST(ExamplePackage, InitSawMatchesTheCatalogue) {
    const oq::NodeReference& ref = oq::nodeReference();
    const Json manifest = readExample("manifest.json");
    const Json graph = readExample("dsp/graph.json");

    EXPECT_EQ(manifest.at("format"), "oq-plugin/1");
    EXPECT_EQ(manifest.at("engine").at("profile"), ref.profile);
    EXPECT_EQ(graph.at("format"), "oq-graph/1");
    // Compares two booleans, so it holds both ways: an instrument needs a voice section and any
    // other kind must not have one.
    EXPECT_EQ(manifest.at("kind") == "instrument", graph.contains("voice"));
    for (const std::string& key : ref.reservedGraphKeys) EXPECT_FALSE(graph.contains(key)) << key;

    // A preset's id doubles as its file name, and the id inside the file must repeat it.
    for (const auto& presetId : manifest.at("presets")) {
        const Json preset = readExample("presets/" + presetId.get<std::string>() + ".json");
        EXPECT_EQ(preset.at("format"), "oq-preset/1");
        EXPECT_EQ(preset.at("id"), presetId);
    }

    // Filled section by section and shared by all later checks. Connections are checked right
    // after their own section's nodes, so the order mod, voice, main matters: a voice connection
    // can name a mod node, but a mod connection naming a voice node fails the lookup.
    std::map<std::string, std::pair<const oq::NodeDef*, std::string>> nodes; // id -> (def, section)
    for (const char* section : {"mod", "voice", "main"}) {
        if (!graph.contains(section)) continue;
        const Json& s = graph.at(section);
        for (const Json& node : s.at("nodes")) {
            const std::string id = node.at("id");
            SCOPED_TRACE(id);
            const oq::NodeDef* def = ref.find(node.at("type").get<std::string>());
            ASSERT_NE(def, nullptr);
            EXPECT_TRUE(def->allowedIn(section));
            // emplace refuses an id already present, so ids must be unique across all sections,
            // not just within one.
            EXPECT_TRUE(nodes.emplace(id, std::make_pair(def, section)).second) << "repeated id";
            if (!node.contains("params")) continue;
            for (const auto& [name, value] : node.at("params").items()) {
                const int index = def->paramIndex(name);
                ASSERT_GE(index, 0) << name;
                expectValueFits(def->params[static_cast<std::size_t>(index)], value, id + "." + name);
            }
        }
        for (const Json& conn : s.value("connections", Json::array())) {
            const std::string from = conn.at("from");
            const Ref to = split(conn.at("to").get<std::string>());
            SCOPED_TRACE(from + " -> " + conn.at("to").get<std::string>());
            const Ref src = split(from);
            ASSERT_TRUE(nodes.count(src.node) && nodes.count(to.node));
            const oq::NodeDef* srcDef = nodes.at(src.node).first;
            const oq::NodeDef* dstDef = nodes.at(to.node).first;
            const int out = srcDef->outputIndex(src.port);
            ASSERT_GE(out, 0);
            // The source output decides how the target port is read. A CV output must reach a
            // parameter with Cv access and carry an amount; any other output must reach an input
            // and carry none.
            if (srcDef->outputs[static_cast<std::size_t>(out)].isCv) {
                const int param = dstDef->paramIndex(to.port);
                ASSERT_GE(param, 0);
                EXPECT_EQ(dstDef->params[static_cast<std::size_t>(param)].access, oq::ParamAccess::Cv);
                EXPECT_TRUE(conn.contains("amount"));
            } else {
                EXPECT_GE(dstDef->inputIndex(to.port), 0);
                EXPECT_FALSE(conn.contains("amount"));
            }
        }
    }

    if (graph.contains("voice")) {
        const Json& config = graph.at("voice").at("config");
        const auto env = nodes.find(config.at("ampEnv").get<std::string>());
        ASSERT_NE(env, nodes.end());
        // The version is part of the type name, so an envelope of another version fails too.
        EXPECT_EQ(env->second.first->type, "adsr@1");
        EXPECT_EQ(env->second.second, "voice");
        const Ref out = split(graph.at("voice").at("output").get<std::string>());
        ASSERT_TRUE(nodes.count(out.node));
        EXPECT_GE(nodes.at(out.node).first->outputIndex(out.port), 0);
    }

    // Counts targets per parameter id. A binding with an empty target list adds nothing, so its
    // parameter still counts as unbound.
    std::map<std::string, int> bound;
    for (const Json& binding : graph.at("bindings")) {
        const std::string param = binding.at("param");
        for (const Json& target : binding.at("to")) {
            const Ref t = split(target.at("target").get<std::string>());
            SCOPED_TRACE(param + " -> " + target.at("target").get<std::string>());
            ASSERT_TRUE(nodes.count(t.node));
            const oq::NodeDef* def = nodes.at(t.node).first;
            const int index = def->paramIndex(t.port);
            ASSERT_GE(index, 0);
            EXPECT_NE(def->params[static_cast<std::size_t>(index)].access, oq::ParamAccess::Static);
            ++bound[param];
        }
    }
    // Indexing the map inserts 0 for an id never bound, which turns a missing binding into a plain
    // failure.
    for (const Json& p : manifest.at("parameters")) EXPECT_GT(bound[p.at("id").get<std::string>()], 0) << p.at("id");
}

} // namespace
