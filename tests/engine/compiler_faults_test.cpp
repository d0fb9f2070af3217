// Every fault of the graph compiler, each one mutation of a valid fixture
// package, with the exact text the user sees.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "compile/compiler.h"
#include "support/compile_fixture.h"

namespace oqtest {
namespace {

// Picks the valid package a case starts from. The instrument has a voice and a main section, three
// connections, all in voice, and two bindings, cutoff at 0 and wave at 1; the effect has a main
// section and no voice. The indices in the expected messages follow from these counts.
enum class Base { Instrument, Effect };

// One row: a base, a change that breaks it, and the complete text expected back. Rows are filled
// by position, so the field order cannot change on its own.
struct FaultCase {
    // Becomes part of the test's name, so it has to be unique in the table and made of letters,
    // digits or underscores.
    const char* name;
    // Chosen per row because some faults exist for one kind only: voices is refused in an effect,
    // input in an instrument.
    Base base;
    // Changes the package before it is parsed and compiled; all() joins several changes into one
    // where a fault needs more than one, such as a second node to connect to.
    Mutation mutate;
    // Path, colon, message. Ranges print with six decimals, so the limits 20 and 20000 appear as
    // 20.000000..20000.000000.
    std::string expected;
};

// Builds a new package on each call, so a change made for one case cannot leak into another. The
// case itself is not altered.
PackageFixture build(const FaultCase& c) {
    PackageFixture f = c.base == Base::Instrument ? PackageFixture::instrument() : PackageFixture::effect();
    c.mutate(f);
    return f;
}

// Pieces the cases share.
Mutation voiceNode(const std::string& json) {
    // Appends through the pointer's final dash, which leaves the positions of the existing nodes
    // alone: osc stays voice node 0 and filter node 1, as the cases that edit them in place
    // expect.
    return graphAt("/voice/nodes/-", json);
}
Mutation mainNode(const std::string& json) {
    // Used for faults of the node itself, such as a duplicate or reserved id, and to give main a
    // node g that a faulty connection can point to.
    return graphAt("/main/nodes/-", json);
}
Mutation voiceConn(const std::string& json) {
    // Follows the instrument's own three voice connections, so the first one added is reported as
    // connections[3] and a second as connections[4]. When a case adds two, the first is valid and
    // the second carries the fault, as with the repeated id m1.
    return graphAt("/voice/connections/-", json);
}
Mutation mainConn(const std::string& json) {
    // Indices run on through the sections, mod first, then voice, then main. The instrument has
    // three voice connections and none in main, so the first connection added here is reported as
    // graph.main.connections[3], not [0].
    return graphAt("/main/connections/-", json);
}
Mutation modSection(const std::string& nodes, const std::string& connections) {
    // Sets the whole mod section from the text of two JSON arrays, with [] for no connections. Mod
    // comes first in the numbering, so its connections start at 0 and push later sections up: with
    // two of them, voice connection 2 is reported as connections[4].
    return graphAt("/mod", R"({"nodes": )" + nodes + R"(, "connections": )" + connections + "}");
}
Mutation bindingTo(int binding, const std::string& target) {
    // Replaces the first target of an existing binding, so the parameter stays bound and the
    // compiler cannot stop at a missing binding instead. Binding 0 belongs to the numeric cutoff
    // and binding 1 to the enum wave, which decides which map rules apply.
    return graphAt("/bindings/" + std::to_string(binding) + "/to/0", target);
}
// A valid node by itself: lfo@1 may stand in the mod and voice sections, and putting it in main is
// one of the faults.
const std::string kLfo = R"({"id": "lfo1", "type": "lfo@1"})";
// The envelope's connection to the amp, with the id "envamt".
const Mutation kEnvAmountId = graphAt("/voice/connections/2/id", R"("envamt")");
// A manifest bool parameter "boost" (slot 3).
const Mutation kBoostParam =
    manifestAt("/parameters/-", R"({"id": "boost", "slot": 3, "name": "Boost", "type": "bool", "default": false})");

// Junk connections to fill a section (they fail only when examined).
Mutation junk(const std::string& section, int count) {
    // Captures by copy because the mutation runs after this call has returned, when section, a
    // reference to the caller's string, may no longer exist.
    return [=](PackageFixture& f) {
        // With the instrument's own three connections, 130 + 124 gives 257 and exceeds the total,
        // while 130 + 123 gives exactly 256 and passes it. In the passing case the first junk
        // entry then fails on its source x, which shows that the total is checked before the
        // single connections and the source before the target.
        for (int i = 0; i < count; ++i)
            f.set("dsp/graph.json", "/" + section + "/connections/-", Json::parse(R"({"from": "x.y", "to": "z.w"})"));
    };
}

// Returns the rows in groups, from nodes and totals through sources, targets and feedback to
// outputs and bindings. One compile yields one message, so a new row must not bring in another
// fault that is found earlier than the one it is meant to show.
const std::vector<FaultCase>& cases() {
    // Built once, on the first call, from the constants defined above it. A cv connection that
    // closes a loop is refused at that connection, even from a node to itself, while an audio loop
    // is reported for the whole graph with the nodes on it: amp.out to filter.in gives filter ->
    // amp. An enum map needs a table entry for each option, and each entry must fit the target: a
    // table with saw alone misses square, and 10 is outside a level range of -60..6.
    static const std::vector<FaultCase> table = {
        // Kind against sections.
        {"InstrumentWithoutVoice", Base::Instrument, removeAt("dsp/graph.json", "/voice"),
         "graph: an instrument needs a voice section"},
        {"EffectWithVoice", Base::Effect, graphAt("/voice", R"({"nodes": [], "output": "x.out",
                               "config": {"voices": 1, "mode": "poly", "ampEnv": "env"}})"),
         "graph.voice: an effect has no voice section"},
        // Nodes.
        {"IdUsedTwiceAcrossSections", Base::Instrument,
         all({modSection("[" + kLfo + "]", "[]"), mainNode(R"({"id": "lfo1", "type": "gain@1"})")}),
         "graph.main.lfo1: node id is used twice"},
        {"ReservedId", Base::Instrument, mainNode(R"({"id": "voices", "type": "gain@1"})"),
         "graph.main.voices: node id is reserved"},
        {"ReservedType", Base::Instrument, graphAt("/voice/nodes/0/type", R"("wavetable@1")"),
         "graph.voice.osc: 'wavetable@1' is reserved for a later engine"},
        {"ReservedTypeWithoutVersion", Base::Instrument, graphAt("/voice/nodes/0/type", R"("ladder")"),
         "graph.voice.osc: 'ladder' is reserved for a later engine"},
        {"UnknownType", Base::Instrument, graphAt("/voice/nodes/0/type", R"("wobble@1")"),
         "graph.voice.osc: unknown node type 'wobble@1'"},
        {"TypeNotAllowedInVoice", Base::Instrument, graphAt("/voice/nodes/1/type", R"("reverb@1")"),
         "graph.voice.filter: reverb@1 is not allowed in the voice section"},
        {"TypeNotAllowedInMain", Base::Instrument, mainNode(kLfo),
         "graph.main.lfo1: lfo@1 is not allowed in the main section"},
        {"UnknownParam", Base::Instrument, graphAt("/voice/nodes/0/params/shape", "1"),
         "graph.voice.osc.params.shape: osc@1 has no param 'shape'"},
        {"FloatOutsideRange", Base::Instrument, graphAt("/voice/nodes/1/params/cutoff", "10"),
         "graph.voice.filter.params.cutoff: is outside 20.000000..20000.000000"},
        {"FloatOutsideNegativeRange", Base::Instrument, graphAt("/voice/nodes/0/params/level", "-70"),
         "graph.voice.osc.params.level: is outside -60.000000..6.000000"},
        {"FloatGivenBool", Base::Instrument, graphAt("/voice/nodes/1/params/cutoff", "true"),
         "graph.voice.filter.params.cutoff: must be a number"},
        {"IntNotWhole", Base::Instrument, graphAt("/voice/nodes/0/params/semi", "2.5"),
         "graph.voice.osc.params.semi: must be an integer"},
        {"IntGivenText", Base::Instrument, graphAt("/voice/nodes/0/params/semi", R"("2")"),
         "graph.voice.osc.params.semi: must be a number"},
        {"IntOutsideRange", Base::Instrument, graphAt("/voice/nodes/0/params/semi", "13"),
         "graph.voice.osc.params.semi: is outside -12.000000..12.000000"},
        {"BoolGivenNumber", Base::Instrument,
         voiceNode(R"({"id": "lfo1", "type": "lfo@1", "params": {"retrigger": 1}})"),
         "graph.voice.lfo1.params.retrigger: must be true or false"},
        {"EnumGivenNumber", Base::Instrument, graphAt("/voice/nodes/0/params/wave", "1"),
         "graph.voice.osc.params.wave: must be one of the options"},
        {"EnumNotAnOption", Base::Instrument, graphAt("/voice/nodes/0/params/wave", R"("pulse")"),
         "graph.voice.osc.params.wave: 'pulse' is not an option"},
        {"SampleNotASlot", Base::Instrument,
         voiceNode(R"({"id": "smp", "type": "sampler@1", "params": {"slot": "pad"}})"),
         "graph.voice.smp.params.slot: is not a sample slot in the manifest"},
        {"SampleGivenNumber", Base::Instrument,
         all({manifestAt("/samples", R"([{"id": "pad", "name": "Pad"}])"),
              voiceNode(R"({"id": "smp", "type": "sampler@1", "params": {"slot": 0}})")}),
         "graph.voice.smp.params.slot: is not a sample slot in the manifest"},
        {"SampleSlotRequired", Base::Instrument, voiceNode(R"({"id": "smp", "type": "sampler@1"})"),
         "graph.voice.smp: 'slot' (sample slot) is required"},
        // Totals.
        {"MoreThan256ConnectionsOverSections", Base::Instrument, all({junk("voice", 130), junk("main", 124)}),
         "graph: more than 256 connections"},
        {"Exactly256ConnectionsPassTheTotal", Base::Instrument, all({junk("voice", 130), junk("main", 123)}),
         "graph.voice.connections[3]: unknown node 'x'"},
        // Sources.
        {"NoteSourceOutsideVoice", Base::Instrument,
         all({mainNode(R"({"id": "g", "type": "gain@1"})"),
              mainConn(R"({"from": "note.gate", "to": "g.amp", "amount": 1})")}),
         "graph.main.connections[3]: 'note.gate' is only available in the voice section"},
        {"CcAbove127", Base::Instrument, voiceConn(R"({"from": "cc.128", "to": "amp.gain", "amount": 1})"),
         "graph.voice.connections[3]: 'cc.128': CC numbers are 0..127"},
        {"CcFourDigits", Base::Instrument, voiceConn(R"({"from": "cc.1234", "to": "amp.gain", "amount": 1})"),
         "graph.voice.connections[3]: 'cc.1234': CC numbers are 0..127"},
        {"CcNotDigits", Base::Instrument, voiceConn(R"({"from": "cc.x", "to": "amp.gain", "amount": 1})"),
         "graph.voice.connections[3]: 'cc.x': CC numbers are 0..127"},
        {"CcAlone", Base::Instrument, voiceConn(R"({"from": "cc", "to": "amp.gain", "amount": 1})"),
         "graph.voice.connections[3]: 'cc' must be <node>.<port>"},
        {"RefWithoutPort", Base::Instrument, voiceConn(R"({"from": "osc.", "to": "amp.in"})"),
         "graph.voice.connections[3]: 'osc.' must be <node>.<port>"},
        {"RefWithoutNode", Base::Instrument, voiceConn(R"({"from": ".out", "to": "amp.in"})"),
         "graph.voice.connections[3]: '.out' must be <node>.<port>"},
        {"InputInInstrument", Base::Instrument,
         all({mainNode(R"({"id": "g", "type": "gain@1"})"), mainConn(R"({"from": "input", "to": "g.in"})")}),
         "graph.main.connections[3]: 'input' is only available in the main section of an effect"},
        {"InputInModSectionOfEffect", Base::Effect,
         modSection("[" + kLfo + "]", R"([{"from": "input", "to": "lfo1.rate", "amount": 1}])"),
         "graph.mod.connections[0]: 'input' is only available in the main section of an effect"},
        {"VoicesInEffect", Base::Effect, graphAt("/main/connections/0/from", R"("voices")"),
         "graph.main.connections[0]: 'voices' is only available in the main section of an instrument"},
        {"VoicesAsEffectOutput", Base::Effect, graphAt("/main/output", R"("voices")"),
         "graph.main.output: 'voices' is only available in the main section of an instrument"},
        {"ModNodeWithoutPrefix", Base::Instrument,
         all({modSection("[" + kLfo + "]", "[]"), voiceConn(R"({"from": "lfo1.out", "to": "amp.gain", "amount": 1})")}),
         "graph.voice.connections[3]: node 'lfo1' is in the mod section; use 'mod:lfo1.out'"},
        {"ModPrefixOnVoiceNode", Base::Instrument,
         voiceConn(R"({"from": "mod:env.out", "to": "amp.gain", "amount": 1})"),
         "graph.voice.connections[3]: node 'env' is in the voice section"},
        {"ModPrefixInModSection", Base::Instrument,
         modSection(R"([{"id": "lfo1", "type": "lfo@1"}, {"id": "lfo2", "type": "lfo@1"}])",
                    R"([{"from": "mod:lfo1.out", "to": "lfo2.rate", "amount": 1}])"),
         "graph.mod.connections[0]: 'mod:' references are for the voice and main sections"},
        {"VoiceNodeFromMain", Base::Instrument,
         all({mainNode(R"({"id": "g", "type": "gain@1"})"), mainConn(R"({"from": "osc.out", "to": "g.in"})")}),
         "graph.main.connections[3]: node 'osc' is in the voice section"},
        {"NoSuchOutput", Base::Instrument, voiceConn(R"({"from": "osc.sig", "to": "amp.in"})"),
         "graph.voice.connections[3]: node 'osc' (osc@1) has no output 'sig'"},
        {"UnknownSourceNode", Base::Instrument, voiceConn(R"({"from": "ghost.out", "to": "amp.in"})"),
         "graph.voice.connections[3]: unknown node 'ghost'"},
        {"MisspeltSource", Base::Instrument, voiceConn(R"({"from": "note.pitchh", "to": "amp.gain", "amount": 1})"),
         "graph.voice.connections[3]: unknown node 'note'"},
        // Targets.
        {"UnknownTargetNode", Base::Instrument, voiceConn(R"({"from": "osc.out", "to": "ghost.in"})"),
         "graph.voice.connections[3]: unknown node 'ghost'"},
        {"TargetInOtherSection", Base::Instrument,
         all({mainNode(R"({"id": "g", "type": "gain@1"})"), voiceConn(R"({"from": "osc.out", "to": "g.in"})")}),
         "graph.voice.connections[3]: 'g' is in the main section; connections stay inside one section"},
        {"NoSuchAudioInput", Base::Instrument, voiceConn(R"({"from": "osc.out", "to": "amp.gain"})"),
         "graph.voice.connections[3]: gain@1 has no audio input 'gain'"},
        {"AudioWithAmount", Base::Instrument, voiceConn(R"({"from": "osc.out", "to": "amp.in", "amount": 0.5})"),
         "graph.voice.connections[3]: audio connections take no amount"},
        {"NoSuchParam", Base::Instrument, voiceConn(R"({"from": "env.out", "to": "amp.volume", "amount": 1})"),
         "graph.voice.connections[3]: gain@1 has no param 'volume'"},
        {"ParamNotModulatable", Base::Instrument, voiceConn(R"({"from": "env.out", "to": "osc.semi", "amount": 1})"),
         "graph.voice.connections[3]: osc@1.semi cannot be modulated"},
        {"CvWithoutAmount", Base::Instrument, voiceConn(R"({"from": "env.out", "to": "osc.pitch"})"),
         "graph.voice.connections[3]: cv connections need an amount"},
        {"ConnectionIndexCountsAllSections", Base::Instrument,
         all({modSection(R"([{"id": "lfo1", "type": "lfo@1"}, {"id": "lfo2", "type": "lfo@1"}])",
                         R"([{"from": "lfo1.out", "to": "lfo2.rate", "amount": 1},
                             {"from": "lfo1.out", "to": "lfo2.depth", "amount": 1}])"),
              removeAt("dsp/graph.json", "/voice/connections/2/amount")}),
         "graph.voice.connections[4]: cv connections need an amount"},
        // Connection ids.
        {"ConnectionIdIsNodeId", Base::Instrument,
         voiceConn(R"({"id": "osc", "from": "env.out", "to": "osc.pitch", "amount": 1})"),
         "graph.voice.connections[3] (osc): connection id 'osc' is not unique among nodes and connections"},
        {"ConnectionIdTwice", Base::Instrument,
         all({voiceConn(R"({"id": "m1", "from": "env.out", "to": "osc.pitch", "amount": 1})"),
              voiceConn(R"({"id": "m1", "from": "env.out", "to": "osc.fine", "amount": 1})")}),
         "graph.voice.connections[4] (m1): connection id 'm1' is not unique among nodes and connections"},
        {"AudioConnectionWithId", Base::Instrument, graphAt("/voice/connections/0/id", R"("dry")"),
         "graph.voice.connections[0] (dry): only cv connections may have an id (their amount is bindable)"},
        // Feedback.
        {"CvSelfModulation", Base::Instrument,
         all({voiceNode(kLfo), voiceConn(R"({"from": "lfo1.out", "to": "lfo1.rate", "amount": 1})")}),
         "graph.voice.connections[3]: a cv connection cannot close a cycle; only audio feedback through a delay@1 "
         "is allowed"},
        {"CvClosingLoop", Base::Instrument,
         all({voiceNode(kLfo), voiceNode(R"({"id": "lfo2", "type": "lfo@1"})"),
              voiceConn(R"({"from": "lfo1.out", "to": "lfo2.rate", "amount": 1})"),
              voiceConn(R"({"from": "lfo2.out", "to": "lfo1.rate", "amount": 1})")}),
         "graph.voice.connections[4]: a cv connection cannot close a cycle; only audio feedback through a delay@1 "
         "is allowed"},
        {"AudioLoopWithoutDelay", Base::Instrument, voiceConn(R"({"from": "amp.out", "to": "filter.in"})"),
         "graph: cycle without a delay@1 through filter -> amp"},
        {"AudioSelfLoopWithoutDelay", Base::Instrument, voiceConn(R"({"from": "amp.out", "to": "amp.in"})"),
         "graph: cycle without a delay@1 through amp -> amp"},
        // Outputs and the amplitude envelope.
        {"VoiceOutputUnknown", Base::Instrument, graphAt("/voice/output", R"("ghost.out")"),
         "graph.voice.output: 'ghost' is not a node in the voice section"},
        {"VoiceOutputCv", Base::Instrument, graphAt("/voice/output", R"("env.out")"),
         "graph.voice.output: env.out is not an audio output"},
        {"VoiceOutputNoSuchPort", Base::Instrument, graphAt("/voice/output", R"("amp.wet")"),
         "graph.voice.output: amp.wet is not an audio output"},
        {"VoiceOutputSpecial", Base::Instrument, graphAt("/voice/output", R"("voices")"),
         "graph.voice.output: 'voices' must be <node>.<port>"},
        {"MainOutputVoiceNode", Base::Instrument, graphAt("/main/output", R"("amp.out")"),
         "graph.main.output: 'amp' is not a node in the main section"},
        {"MainOutputInputInInstrument", Base::Instrument, graphAt("/main/output", R"("input")"),
         "graph.main.output: 'input' is only available in the main section of an effect"},
        {"AmpEnvNotAnEnvelope", Base::Instrument, graphAt("/voice/config/ampEnv", R"("osc")"),
         "graph.voice.config.ampEnv: 'osc' must be an adsr@1 node in the voice section"},
        {"AmpEnvMissing", Base::Instrument, graphAt("/voice/config/ampEnv", R"("nope")"),
         "graph.voice.config.ampEnv: 'nope' must be an adsr@1 node in the voice section"},
        // Bindings.
        {"BindingUnknownParameter", Base::Instrument,
         graphAt("/bindings/-", R"({"param": "ghost", "to": [{"target": "osc.pitch"}]})"),
         "graph.bindings[2] (ghost): 'ghost' is not a manifest parameter"},
        {"TargetBoundTwice", Base::Instrument, graphAt("/bindings/1/to/-", R"({"target": "filter.cutoff"})"),
         "graph.bindings[1] (wave) -> filter.cutoff: filter.cutoff is already bound to 'cutoff'"},
        {"ConnectionOnlyExposesAmount", Base::Instrument,
         all({kEnvAmountId, bindingTo(0, R"({"target": "envamt.depth"})")}),
         "graph.bindings[0] (cutoff) -> envamt.depth: connection 'envamt' only exposes 'amount'"},
        {"TargetNotNodeOrConnection", Base::Instrument, bindingTo(0, R"({"target": "ghost.cutoff"})"),
         "graph.bindings[0] (cutoff) -> ghost.cutoff: 'ghost' is not a node or a connection id"},
        {"TargetWithoutPort", Base::Instrument, bindingTo(0, R"({"target": "filter"})"),
         "graph.bindings[0] (cutoff) -> filter: 'filter' must be <node>.<port>"},
        {"TargetNoSuchParam", Base::Instrument, bindingTo(0, R"({"target": "filter.freq"})"),
         "graph.bindings[0] (cutoff) -> filter.freq: svf@1 has no param 'freq'"},
        {"TargetStatic", Base::Instrument, all({voiceNode(kLfo), bindingTo(0, R"({"target": "lfo1.seed"})")}),
         "graph.bindings[0] (cutoff) -> lfo1.seed: lfo@1.seed is static and cannot be bound"},
        {"EnumCurveOnFloat", Base::Instrument,
         bindingTo(0, R"({"target": "filter.cutoff", "map": {"curve": "enum", "table": {"a": 1}}})"),
         "graph.bindings[0] (cutoff) -> filter.cutoff: map.curve \"enum\" needs an enum or bool parameter"},
        {"NumericCurveOnEnum", Base::Instrument,
         bindingTo(1, R"({"target": "osc.pitch", "map": {"curve": "linear", "from": [0, 1], "to": [0, 12]}})"),
         "graph.bindings[1] (wave) -> osc.pitch: this map curve needs a numeric parameter"},
        {"NumericCurveOnEnumTarget", Base::Instrument,
         bindingTo(0, R"({"target": "filter.mode", "map": {"curve": "linear", "from": [20, 20000], "to": [0, 3]}})"),
         "graph.bindings[0] (cutoff) -> filter.mode: this map curve needs a numeric target"},
        {"NumericWithoutMapToEnum", Base::Instrument, bindingTo(0, R"({"target": "filter.mode"})"),
         "graph.bindings[0] (cutoff) -> filter.mode: a numeric parameter cannot drive this target without a map"},
        {"BoolWithoutMapToFloat", Base::Instrument,
         all({kBoostParam, graphAt("/bindings/-", R"({"param": "boost", "to": [{"target": "amp.gain"}]})")}),
         "graph.bindings[2] (boost) -> amp.gain: a bool parameter needs a map unless the target is bool"},
        {"EnumWithoutMapToFloat", Base::Instrument, bindingTo(1, R"({"target": "filter.res"})"),
         "graph.bindings[1] (wave) -> filter.res: an enum parameter needs map.curve \"enum\" unless the target is an "
         "enum"},
        {"EnumOptionNotInTarget", Base::Instrument, bindingTo(1, R"({"target": "filter.mode"})"),
         "graph.bindings[1] (wave) -> filter.mode: option 'saw' is not valid for the target"},
        {"EnumTableMissingKey", Base::Instrument,
         bindingTo(1, R"({"target": "osc.level", "map": {"curve": "enum", "table": {"saw": 0}}})"),
         "graph.bindings[1] (wave) -> osc.level: map.table has no entry for 'square'"},
        {"BoolTableMissingKey", Base::Instrument, all({kBoostParam, graphAt("/bindings/-", R"({"param": "boost",
              "to": [{"target": "amp.gain", "map": {"curve": "enum", "table": {"true": 6}}}]})")}),
         "graph.bindings[2] (boost) -> amp.gain: map.table has no entry for 'false'"},
        {"EnumTableValueOutsideRange", Base::Instrument,
         bindingTo(1, R"({"target": "osc.level", "map": {"curve": "enum", "table": {"saw": 0, "square": 10}}})"),
         "graph.bindings[1] (wave) -> osc.level table.square: is outside -60.000000..6.000000"},
        {"EnumTableValueNotAnOption", Base::Instrument,
         bindingTo(
             1, R"({"target": "filter.mode", "map": {"curve": "enum", "table": {"saw": "lp", "square": "lowpass"}}})"),
         "graph.bindings[1] (wave) -> filter.mode table.square: 'lowpass' is not an option"},
        {"EnumTableAmountNotNumber", Base::Instrument,
         all({kEnvAmountId,
              bindingTo(
                  1, R"({"target": "envamt.amount", "map": {"curve": "enum", "table": {"saw": 1, "square": "x"}}})")}),
         "graph.bindings[1] (wave) -> envamt.amount table.square: must be a number"},
        {"ParameterWithoutBinding", Base::Instrument, removeAt("dsp/graph.json", "/bindings/1"),
         "manifest.parameters.wave: has no binding in dsp/graph.json"},
    };
    // The static lives until the program ends, so the reference stays valid for the test
    // registration.
    return table;
}

// Carries nothing but the row; the package is built inside the test, so a broken one shows up as
// that row's failure.
class CompilerFault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(CompilerFault, ReportsThePathAndMessage) {
    // Compares the whole text, so a changed path, index or wording fails. A package that compiles
    // without a fault comes back as (compiled), which no row expects, so a missing check in the
    // compiler fails here as well.
    EXPECT_EQ(compileError(build(GetParam())), GetParam().expected);
}

// Makes one test per row, so each can be run alone with a filter on its name.
INSTANTIATE_TEST_SUITE_P(Table, CompilerFault, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<FaultCase>& param) {
                             // GoogleTest would otherwise number the rows, and inserting one would
                             // shift the names after it.
                             return std::string(param.param.name);
                         });

// The whole table rests on this: its rows assume that a base has no fault of its own. If this test
// fails, start here and not with the rows, since they may then report the base's fault instead of
// theirs.
TEST(CompilerFaultBase, TheFixturesCompile) {
    EXPECT_EQ(compileError(PackageFixture::instrument()), "(compiled)");
    EXPECT_EQ(compileError(PackageFixture::effect()), "(compiled)");
}

// The parser allows 64 nodes per section, so the node total is only reachable
// with a hand-made parsed plug-in.
oq::ParsedPlugin effectWithGainNodes(int count) {
    // Extends the graph after parsing, so the parser's limit per section does not apply, though
    // the added nodes all go into main.
    oq::ParsedPlugin plugin = parsed(PackageFixture::effect());
    // Starts at the number of nodes the fixture has, so count is the total and the last id is g
    // followed by count - 1. A count at or below the fixture's own adds nothing. The added nodes
    // are unconnected, which the compiler accepts.
    for (int i = static_cast<int>(plugin.graph.nodes.size()); i < count; ++i)
        plugin.graph.nodes.push_back({"g" + std::to_string(i), "gain@1", "main", {}});
    return plugin;
}

TEST(CompilerTotals, NodeCountLimitsTheWholeGraph) {
    // The largest total accepted: 192 is 64 for each of the three sections. One node more is
    // refused, and the message names the graph rather than a section, because the limit covers all
    // of them together.
    EXPECT_EQ(compileError(effectWithGainNodes(192)), "(compiled)");
    EXPECT_EQ(compileError(effectWithGainNodes(193)), "graph: too many nodes");
}

TEST(CompilerTotals, NodeFaultsComeBeforeTheNodeTotal) {
    // One node over the limit, so two faults compete for the message.
    oq::ParsedPlugin plugin = effectWithGainNodes(193);
    // Counting from 0, the last of 193 nodes is g192. As the fault sits in the very node that
    // exceeds the limit, reporting it shows that node types are checked before the total; the
    // other order would give "too many nodes".
    plugin.graph.nodes.back().type = "wobble@1";
    EXPECT_EQ(compileError(plugin), "graph.main.g192: unknown node type 'wobble@1'");
}

} // namespace
} // namespace oqtest
