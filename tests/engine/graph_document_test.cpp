// The graph document's shape: format, reserved and unknown keys, sections,
// list limits, voice configuration, bindings and their maps.
#include <gtest/gtest.h>

#include <string>

#include "package/parsed_plugin.h"
#include "support/package_fixture.h"

using oqtest::all;
using oqtest::Json;
using oqtest::Mutation;
using oqtest::PackageFixture;
using oqtest::parseError;
using oqtest::removeAt;
using oqtest::setAt;

namespace {

using oqtest::G;

using Case = oqtest::ParseCase;

// Ids n0, n1 and so on are unique and well formed, so the count is the only thing that can be
// wrong with the list.
Json nodes(int count) {
    Json list = Json::array();
    for (int i = 0; i < count; ++i) list.push_back({{"id", "n" + std::to_string(i)}, {"type", "gain@1"}});
    return list;
}

// Every entry is the same connection. Boundaries parses 256 of them, so this stage does not object
// to duplicates.
Json connections(int count) {
    Json list = Json::array();
    for (int i = 0; i < count; ++i) list.push_back({{"from", "voices"}, {"to", "n0.in"}});
    return list;
}

// All entries bind the same parameter to the same target, which the parser accepts, as Boundaries
// shows with 128. The extra pair of braces makes 'to' an array holding one object rather than the
// object itself.
Json bindings(int count) {
    Json list = Json::array();
    for (int i = 0; i < count; ++i) list.push_back({{"param", "cutoff"}, {"to", {{{"target", "filter.cutoff"}}}}});
    return list;
}

// Repeats one target. A list of 8 is the longest accepted and 9 is the shortest refused for
// length.
Json targets(int count) {
    Json list = Json::array();
    for (int i = 0; i < count; ++i) list.push_back({{"target", "filter.cutoff"}});
    return list;
}

// The first binding's only target with `map`.
Mutation withMap(Json map) {
    // Replaces the whole map, so each caller spells out every key it needs. The result is a
    // mutation that does nothing until it is applied to a fixture.
    return setAt(G, "/bindings/0/to/0/map", std::move(map));
}

// Parses the complete package and keeps only its graph, so a test that reshapes the graph must
// leave the rest of the package parseable.
oq::GraphSpec graphOf(const PackageFixture& f) {
    return oq::parsePlugin(f.package()).graph;
}

} // namespace

// Each row gives a label, a change to the instrument package and the exact message expected. Rows
// that introduce two faults pin the order of checks: reserved keys are reported before unknown
// ones, mod before voice, a fault inside voice before a missing main, and a fault inside main
// before missing bindings. Reordering the parser's checks changes which message users see and
// fails here.
TEST(GraphDocumentTest, TopLevelAndSectionErrors) {
    // The voices count must be an integer in the document: 8.0 is refused although it equals 8.
    // The value 4294967304 is 2^32 + 8, which would turn into a valid 8 if it were narrowed to 32
    // bits before the range check.
    oqtest::expectParseErrors(
        PackageFixture::instrument(),
        {
            {"format", setAt(G, "/format", "oq-graph/2"), "graph.format: not oq-graph/1"},
            {"not an object", [](PackageFixture& f) { f.setDocument(G, Json::array()); }, "graph: missing 'format'"},
            {"reserved before unknown", all({setAt(G, "/effects", 1), setAt(G, "/taps", 1)}),
             "graph.taps: 'taps' is reserved for a later format version"},
            {"reserved in catalogue order", all({setAt(G, "/sidechain", 1), setAt(G, "/matrix", 1)}),
             "graph.matrix: 'matrix' is reserved for a later format version"},
            {"expr reserved", setAt(G, "/expr", nullptr), "graph.expr: 'expr' is reserved for a later format version"},
            {"unknown key", setAt(G, "/effects", Json::object()), "graph.effects: unknown key"},
            {"main missing", removeAt(G, "/main"), "graph: missing 'main'"},
            {"voice fault before missing main", all({removeAt(G, "/main"), removeAt(G, "/voice/output")}),
             "graph.voice: missing 'output'"},
            {"bindings missing", removeAt(G, "/bindings"), "graph: missing 'bindings'"},
            {"bindings object", setAt(G, "/bindings", Json::object()),
             "graph.bindings: must be an array of at most 128"},
            {"129 bindings", setAt(G, "/bindings", bindings(129)), "graph.bindings: must be an array of at most 128"},
            {"nodes missing", removeAt(G, "/voice/nodes"), "graph.voice: missing 'nodes'"},
            {"nodes object", setAt(G, "/main/nodes", Json::object()),
             "graph.main.nodes: must be an array of at most 64"},
            {"65 nodes", setAt(G, "/voice/nodes", nodes(65)), "graph.voice.nodes: must be an array of at most 64"},
            {"257 connections", setAt(G, "/main/connections", connections(257)),
             "graph.main.connections: more than 256"},
            {"257 connections as object",
             [](PackageFixture& f) {
                 // Connections may also arrive as an object, whose values are the entries, so the
                 // limit has to count object members too. That is why this message says "more than
                 // 256" where nodes and bindings say "must be an array".
                 Json object = Json::object();
                 // Keys c0 to c256 make 257 entries, one over the limit. The endpoints "a" and "b"
                 // name no node, yet the count is what gets reported.
                 for (int i = 0; i < 257; ++i) object["c" + std::to_string(i)] = {{"from", "a"}, {"to", "b"}};
                 // Sets the whole mod section at once, with the empty node list it requires, so
                 // that a missing 'nodes' is not reported first.
                 f.set(G, "/mod", {{"nodes", Json::array()}, {"connections", object}});
             },
             "graph.mod.connections: more than 256"},
            {"node id pattern", setAt(G, "/voice/nodes/0/id", "Osc1"), "graph.voice.nodes.Osc1: bad node id"},
            {"node id missing", removeAt(G, "/voice/nodes/0/id"), "graph.voice.nodes: missing 'id'"},
            {"node type missing", removeAt(G, "/voice/nodes/0/type"), "graph.voice.nodes.osc: missing 'type'"},
            {"node param null", setAt(G, "/voice/nodes/1/params/cutoff", nullptr),
             "graph.voice.filter.params.cutoff: must be a number, bool or string"},
            {"node params array keyed by index", setAt(G, "/voice/nodes/1/params", Json::array({1, Json::array()})),
             "graph.voice.filter.params.1: must be a number, bool or string"},
            {"connection from missing", removeAt(G, "/voice/connections/1/from"),
             "graph.voice.connections: missing 'from'"},
            {"connection to type", setAt(G, "/voice/connections/0/to", 3),
             "graph.voice.connections.to: must be a string"},
            {"connection id type", setAt(G, "/voice/connections/0/id", 3),
             "graph.voice.connections.id: must be a string"},
            {"connection amount type", setAt(G, "/voice/connections/2/amount", "1"),
             "graph.voice.connections.amount: must be a number"},
            {"scalar connections", setAt(G, "/voice/connections", 5), "graph.voice.connections: missing 'from'"},
            {"voice output missing", removeAt(G, "/voice/output"), "graph.voice: missing 'output'"},
            {"main output type", setAt(G, "/main/output", 1), "graph.main.output: must be a string"},
            {"config missing", removeAt(G, "/voice/config"), "graph.voice: missing 'config'"},
            {"voices missing", removeAt(G, "/voice/config/voices"), "graph.voice.config.voices: must be 1..16"},
            {"voices 0", setAt(G, "/voice/config/voices", 0), "graph.voice.config.voices: must be 1..16"},
            {"voices 17", setAt(G, "/voice/config/voices", 17), "graph.voice.config.voices: must be 1..16"},
            {"voices 8.0", setAt(G, "/voice/config/voices", 8.0), "graph.voice.config.voices: must be 1..16"},
            {"voices wraps", setAt(G, "/voice/config/voices", 4294967304LL),
             "graph.voice.config.voices: must be 1..16"},
            {"mode", setAt(G, "/voice/config/mode", "Poly"), "graph.voice.config.mode: must be poly, mono or legato"},
            {"mode missing", removeAt(G, "/voice/config/mode"), "graph.voice.config: missing 'mode'"},
            {"glide text", setAt(G, "/voice/config/glide", "5"), "graph.voice.config.glide: must be a number"},
            {"glideMode type", setAt(G, "/voice/config/glideMode", 1),
             "graph.voice.config.glideMode: must be a string"},
            {"ampEnv missing", removeAt(G, "/voice/config/ampEnv"), "graph.voice.config: missing 'ampEnv'"},
            {"mod before voice", all({setAt(G, "/mod", Json::object()), removeAt(G, "/voice/output")}),
             "graph.mod: missing 'nodes'"},
            {"main fault before bindings", all({removeAt(G, "/bindings"), setAt(G, "/main/nodes/-", {{"id", "X"}})}),
             "graph.main.nodes.X: bad node id"},
        });
}

TEST(GraphDocumentTest, BindingErrors) {
    // The location is built from the parameter name and then the full target name, hence cutoff
    // twice. Faults found before the target is known stop at "graph.bindings.cutoff", and a
    // missing param leaves only "graph.bindings".
    const std::string m = "graph.bindings.cutoff.filter.cutoff";
    // Rows with several faults fix the order within a map: 'from' is checked before 'to', and the
    // span of 'from' before the positive 'to' values of a log map. An enum map is asked for its
    // table, not for ranges. Steps, like voices, must be a true integer, so 2.0 is refused
    // although 2 is the lowest legal count.
    oqtest::expectParseErrors(
        PackageFixture::instrument(),
        {
            {"param missing", removeAt(G, "/bindings/0/param"), "graph.bindings: missing 'param'"},
            {"to missing", removeAt(G, "/bindings/0/to"), "graph.bindings.cutoff: 'to' must list 1..8 targets"},
            {"no targets", setAt(G, "/bindings/0/to", Json::array()),
             "graph.bindings.cutoff: 'to' must list 1..8 targets"},
            {"nine targets", setAt(G, "/bindings/0/to", targets(9)),
             "graph.bindings.cutoff: 'to' must list 1..8 targets"},
            {"to object", setAt(G, "/bindings/0/to", {{"target", "x"}}),
             "graph.bindings.cutoff: 'to' must list 1..8 targets"},
            {"target missing", setAt(G, "/bindings/0/to/0", Json::object()), "graph.bindings.cutoff: missing 'target'"},
            {"curve missing", withMap(Json::object()), m + ": missing 'curve'"},
            {"curve unknown", withMap({{"curve", "cubic"}}), m + ": unknown curve 'cubic'"},
            {"enum table missing", withMap({{"curve", "enum"}}), m + ": table must be an object"},
            {"enum table array", withMap({{"curve", "enum"}, {"table", Json::array()}}),
             m + ": table must be an object"},
            {"enum table value", withMap({{"curve", "enum"}, {"table", {{"saw", nullptr}}}}),
             m + ".table.saw: must be a number, bool or string"},
            {"from missing", withMap({{"curve", "linear"}, {"to", {0, 1}}}), m + ": from must be [a, b]"},
            {"to missing", withMap({{"curve", "exp"}, {"from", {0, 1}}}), m + ": to must be [a, b]"},
            {"from three", withMap({{"curve", "linear"}, {"from", {0, 1, 2}}, {"to", {0, 1}}}),
             m + ": from must be [a, b]"},
            {"from text", withMap({{"curve", "linear"}, {"from", {0, "1"}}, {"to", {0, 1}}}),
             m + ": from must be [a, b]"},
            {"to one", withMap({{"curve", "db"}, {"from", {0, 1}}, {"to", {0}}}), m + ": to must be [a, b]"},
            {"from before to", withMap({{"curve", "db"}, {"from", {0}}, {"to", {0}}}), m + ": from must be [a, b]"},
            {"from empty range", withMap({{"curve", "linear"}, {"from", {1, 1}}, {"to", {0, 1}}}),
             m + ": from must span a range"},
            {"step without steps", withMap({{"curve", "step"}, {"from", {0, 1}}, {"to", {0, 10}}}),
             m + ": steps must be 2..128"},
            {"steps 129", withMap({{"curve", "step"}, {"from", {0, 1}}, {"to", {0, 10}}, {"steps", 129}}),
             m + ": steps must be 2..128"},
            {"steps 1", withMap({{"curve", "step"}, {"from", {0, 1}}, {"to", {0, 10}}, {"steps", 1}}),
             m + ": steps must be 2..128"},
            {"steps 2.0", withMap({{"curve", "step"}, {"from", {0, 1}}, {"to", {0, 10}}, {"steps", 2.0}}),
             m + ": steps must be 2..128"},
            {"log zero", withMap({{"curve", "log"}, {"from", {0, 1}}, {"to", {0, 100}}}),
             m + ": a log map needs positive 'to' values"},
            {"log negative", withMap({{"curve", "log"}, {"from", {0, 1}}, {"to", {100, -1}}}),
             m + ": a log map needs positive 'to' values"},
            {"span before log", withMap({{"curve", "log"}, {"from", {1, 1}}, {"to", {0, 100}}}),
             m + ": from must span a range"},
        });
}

// Puts every list at its largest legal size in one document, the counterpart of the rows above
// that go one over. The node limit holds per section, so three sections of 64 are fine, even
// though the ids n0 to n63 repeat in each.
TEST(GraphDocumentTest, Boundaries) {
    PackageFixture f = PackageFixture::instrument();
    // This removes the nodes that the voice section's connections, output and ampEnv still name.
    // Parsing succeeds all the same, so references are not resolved at this stage.
    f.set(G, "/voice/nodes", nodes(64));
    f.set(G, "/main/nodes", nodes(64));
    f.set(G, "/mod", {{"nodes", nodes(64)}, {"connections", connections(256)}});
    f.set(G, "/main/connections", connections(256));
    f.set(G, "/bindings", bindings(128));
    // Must follow the line above, which replaces the whole bindings list and would discard the
    // longer target list.
    f.set(G, "/bindings/0/to", targets(8));
    const oq::GraphSpec g = graphOf(f);
    EXPECT_EQ(g.nodes.size(), 192u);
    // Sections are stored as mod, voice, main, whatever order they were set in. With 64 nodes each
    // they begin at indices 0, 64 and 128.
    EXPECT_EQ(g.nodes[0].section, "mod");
    EXPECT_EQ(g.nodes[64].section, "voice");
    EXPECT_EQ(g.nodes[128].section, "main");
    // 256 from mod, the fixture's own 3 from voice and 256 from main, so index 256 is the first
    // voice connection.
    EXPECT_EQ(g.connections.size(), 256u + 3u + 256u);
    EXPECT_EQ(g.connections[256].section, "voice");
    EXPECT_EQ(g.bindings.size(), 128u);
    EXPECT_EQ(g.bindings[0].targets.size(), 8u);
}

// Without a voice section the voice fields must keep their defaults, so code reading the spec
// finds usable values even when hasVoice is false.
TEST(GraphDocumentTest, EffectGraphKeepsVoiceDefaults) {
    PackageFixture f = PackageFixture::effect();
    // Bindings, manifest parameters and preset values are emptied together, so that no part of the
    // package still mentions a parameter the others have dropped.
    f.set(G, "/bindings", Json::array());
    f.set("manifest.json", "/parameters", Json::array());
    f.set("presets/init.json", "/values", Json::object());
    // An empty object is accepted in place of an array and yields no connections.
    f.set(G, "/main/connections", Json::object());
    const oq::GraphSpec g = graphOf(f);
    EXPECT_FALSE(g.hasVoice);
    EXPECT_FALSE(g.hasMod);
    EXPECT_EQ(g.voices, 8);
    EXPECT_EQ(g.mode, oq::GraphSpec::kModePoly);
    EXPECT_EQ(g.glide, 0.0);
    EXPECT_FALSE(g.glideAlways);
    EXPECT_EQ(g.bendRange, 2.0);
    EXPECT_FALSE(g.stealQuietest);
    EXPECT_EQ(g.ampEnv, "");
    EXPECT_EQ(g.voiceOutput, "");
    EXPECT_TRUE(g.connections.empty());
    EXPECT_TRUE(g.bindings.empty());
}

// Out-of-range numbers are clamped here, not refused: glide to 0..5000 and bendRange to 0..24.
// Unknown words for glideMode and steal quietly give false, whereas an unknown mode is an error in
// the section table above.
TEST(GraphDocumentTest, VoiceConfigLimitsAndWords) {
    struct Row {
        // Only the keys to overwrite; the other config keys keep the fixture's values.
        Json config;
        double glide;
        double bend;
        bool always;
        bool quietest;
        // 0 is poly, 1 mono and 2 legato.
        int mode;
    };
    // The first row exceeds both upper limits: 9000 becomes 5000 and 48 becomes 24. The second
    // goes below zero on both and uses words that are not recognised. The third stays in range and
    // leaves the mode and both word options alone, so it shows what the fixture gives without
    // them.
    const std::vector<Row> rows = {
        {{{"glide", 9000}, {"bendRange", 48}, {"glideMode", "always"}, {"steal", "quietest"}, {"mode", "mono"}},
         5000,
         24,
         true,
         true,
         1},
        {{{"glide", -3}, {"bendRange", -1}, {"glideMode", "sometimes"}, {"steal", "newest"}, {"mode", "legato"}},
         0,
         0,
         false,
         false,
         2},
        {{{"glide", 12.5}, {"bendRange", 7}}, 12.5, 7, false, false, 0},
    };
    for (const Row& row : rows) {
        PackageFixture f = PackageFixture::instrument();
        // Writes key by key instead of replacing config, because required entries such as ampEnv
        // have to survive.
        for (auto it = row.config.begin(); it != row.config.end(); ++it)
            f.set(G, "/voice/config/" + it.key(), it.value());
        // The highest legal count, which the error table only approaches from above with 17.
        f.set(G, "/voice/config/voices", 16);
        const oq::GraphSpec g = graphOf(f);
        EXPECT_EQ(g.glide, row.glide) << row.config.dump();
        EXPECT_EQ(g.bendRange, row.bend) << row.config.dump();
        EXPECT_EQ(g.glideAlways, row.always) << row.config.dump();
        EXPECT_EQ(g.stealQuietest, row.quietest) << row.config.dump();
        EXPECT_EQ(g.mode, row.mode) << row.config.dump();
        EXPECT_EQ(g.voices, 16);
    }
}

// Checks that every field arrives in its record, and what a record holds where the document leaves
// a key out.
TEST(GraphDocumentTest, RecordsInDocumentOrder) {
    PackageFixture f = PackageFixture::instrument();
    f.set(G, "/voice/connections/0/id", "c0");
    // The "-" at the end of the path appends, so this becomes the third binding, at index 2. Its
    // targets cover no map, step, enum and log in turn. The unknown key "extra" is tolerated here,
    // unlike at the top level of the graph, and "a.b" shows that a target need not name an
    // existing node.
    f.set(G, "/bindings/-",
          {{"param", "wave"},
           {"extra", 1},
           {"to",
            {
                {{"target", "a.b"}},
                {{"target", "c0"}, {"map", {{"curve", "step"}, {"from", {0, 1}}, {"to", {-1, 1}}, {"steps", 2}}}},
                {{"target", "osc.wave"},
                 {"map", {{"curve", "enum"}, {"table", {{"square", 1}, {"saw", "saw"}}}, {"from", "ignored"}}}},
                {{"target", "env.release"},
                 {"map", {{"curve", "log"}, {"from", {0.5, -2}}, {"to", {1, 5000}}, {"table", "ignored"}}}},
            }}});
    const oq::GraphSpec g = graphOf(f);
    ASSERT_EQ(g.nodes.size(), 4u);
    EXPECT_EQ(g.nodes[1].id, "filter");
    EXPECT_EQ(g.nodes[1].type, "svf@1");
    ASSERT_EQ(g.nodes[1].params.size(), 2u);
    // Parameters keep their document order: "mode" comes before "cutoff", which sorting by key
    // would reverse.
    EXPECT_EQ(g.nodes[1].params[0].first, "mode");
    // The parsed value keeps its JSON kind, so "lp" stays a string here and is not yet turned into
    // an option number.
    EXPECT_EQ(g.nodes[1].params[0].second, oq::Value::ofString("lp"));
    EXPECT_EQ(g.nodes[1].params[1].second, oq::Value::ofNumber(2000));
    ASSERT_EQ(g.connections.size(), 3u);
    EXPECT_EQ(g.connections[0].id, "c0");
    // A separate flag records whether an amount was written. The third connection states 1.0
    // outright, and the flag keeps that apart from a connection that gives none.
    EXPECT_FALSE(g.connections[0].hasAmount);
    // A missing id is stored as an empty string and is not an error.
    EXPECT_EQ(g.connections[1].id, "");
    EXPECT_TRUE(g.connections[2].hasAmount);
    EXPECT_EQ(g.connections[2].amount, 1.0);
    EXPECT_EQ(g.connections[2].from, "env.out");
    EXPECT_EQ(g.connections[2].to, "amp.amp");
    EXPECT_EQ(g.voiceOutput, "amp.out");
    EXPECT_EQ(g.mainOutput, "voices");
    EXPECT_EQ(g.ampEnv, "env");

    ASSERT_EQ(g.bindings.size(), 3u);
    const oq::BindingSpec& b = g.bindings[2];
    EXPECT_EQ(b.param, "wave");
    ASSERT_EQ(b.targets.size(), 4u);
    // A target without a map gets curve none along with the default ranges 0..1 and 2 steps.
    EXPECT_EQ(b.targets[0].curve, oq::BindingTargetSpec::kCurveNone);
    EXPECT_EQ(b.targets[0].from[0], 0.0);
    EXPECT_EQ(b.targets[0].from[1], 1.0);
    EXPECT_EQ(b.targets[0].to[1], 1.0);
    EXPECT_EQ(b.targets[0].steps, 2);
    EXPECT_EQ(b.targets[1].curve, oq::BindingTargetSpec::kCurveStep);
    EXPECT_EQ(b.targets[1].to[0], -1.0);
    EXPECT_EQ(b.targets[2].curve, oq::BindingTargetSpec::kCurveEnum);
    ASSERT_EQ(b.targets[2].table.size(), 2u);
    EXPECT_EQ(b.targets[2].table.begin()->first, "saw"); // ordered by key
    EXPECT_EQ(b.targets[2].table.at("square"), oq::Value::ofNumber(1));
    // The enum map's 'from' was the text "ignored". It is neither read nor rejected, so the
    // default upper end of 1 remains.
    EXPECT_EQ(b.targets[2].from[1], 1.0);
    EXPECT_EQ(b.targets[3].curve, oq::BindingTargetSpec::kCurveLog);
    // A log map restricts only 'to'. Its 'from' may run downwards and below zero, as 0.5 to -2
    // does.
    EXPECT_EQ(b.targets[3].from[1], -2.0);
    EXPECT_EQ(b.targets[3].to[1], 5000.0);
    // The table was likewise given as plain text, but only an enum map reads it, so it stays empty
    // here.
    EXPECT_TRUE(b.targets[3].table.empty());
}

TEST(GraphDocumentTest, EveryCurveName) {
    // The codes are written as plain numbers, so renumbering the curve constants fails this test.
    // Step and enum need extra keys and are covered by the test above.
    const std::vector<std::pair<std::string, int>> curves = {{"linear", 1}, {"log", 2}, {"exp", 3}, {"db", 4}};
    for (const auto& [name, code] : curves) {
        PackageFixture f = PackageFixture::instrument();
        // One map serves all four names because 'to' is 1..2: a log map would refuse a zero there.
        // The mutation is applied directly to the fixture.
        withMap({{"curve", name}, {"from", {0, 1}}, {"to", {1, 2}}})(f);
        EXPECT_EQ(graphOf(f).bindings[0].targets[0].curve, code) << name;
    }
}
