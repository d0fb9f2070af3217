// What the compiler builds: value slots, sources, feedback marks, run
// orders, latency compensation and binding targets.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "compile/bindings.h"
#include "compile/compile_detail.h"
#include "compile/compiler.h"
#include "compile/graph_order.h"
#include "package/load_error.h"
#include "support/compile_fixture.h"

namespace oqtest {
namespace {

// Gives a node's position in plan.nodes, the number that source refs and run orders use. An id
// that is absent is recorded as a non-fatal failure and yields -1, so the calling test keeps
// running after the report.
int nodeIndex(const oq::Plan& plan, const std::string& id) {
    for (std::size_t i = 0; i < plan.nodes.size(); ++i)
        if (plan.nodes[i].id == id) return static_cast<int>(i);
    ADD_FAILURE() << "no node " << id;
    return -1;
}

// Turns a run order of node indices into ids, keeping the sequence, so that expectations read as
// names. The indices are used as given, without a range check.
std::vector<std::string> ids(const oq::Plan& plan, const std::vector<int>& order) {
    std::vector<std::string> out;
    for (const int i : order) out.push_back(plan.nodes[static_cast<std::size_t>(i)].id);
    return out;
}

// An effect whose main section is `main` (nodes, connections, output), with
// its "mix" parameter bound to `mixTarget`.
PackageFixture effectWith(const std::string& main, const std::string& mixTarget) {
    // The stock effect supplies the manifest and the rest of the package; only the main section
    // and the first binding's target list are replaced. Both have to change together, because a
    // new main section need not contain the node the stock binding points at.
    PackageFixture f = PackageFixture::effect();
    f.set("dsp/graph.json", "/main", Json::parse(main));
    f.set("dsp/graph.json", "/bindings/0/to", Json::parse(R"([{"target": ")" + mixTarget + R"("}])"));
    return f;
}

TEST(CompilerPlan, InstrumentFixture) {
    // The stock instrument has one voice section and no mod or main nodes, so plan.nodes holds
    // just the voice nodes, numbered from 0 in document order.
    const oq::Plan plan = compiled(PackageFixture::instrument());
    EXPECT_TRUE(plan.isInstrument);
    EXPECT_EQ(ids(plan, {0, 1, 2, 3}), (std::vector<std::string>{"osc", "filter", "env", "amp"}));
    EXPECT_EQ(plan.nodes[1].type, "svf@1");
    EXPECT_EQ(plan.nodes[1].section, "voice");
    // Fatal on purpose: the binding check further down reads def->params[1] and would dereference
    // null otherwise.
    ASSERT_NE(plan.nodes[1].def, nullptr);

    // Slots: osc's 11 parameters, svf's 4, adsr's 5, gain's 2, then the one
    // cv amount.
    EXPECT_EQ(plan.nodes[0].slots.front(), 0);
    // Numbering runs on from node to node: osc takes 0 to 10, svf 11 to 14, adsr 15 to 19, gain 20
    // and 21. Adding a parameter to one node type therefore shifts the numbers of all later slots.
    EXPECT_EQ(plan.nodes[1].slots, (std::vector<int>{11, 12, 13, 14}));
    EXPECT_EQ(plan.nodes[3].slots, (std::vector<int>{20, 21}));
    // 11 + 4 + 5 + 2 node parameters make 22 slots, and the single cv amount brings the total to
    // 23. The sizes are asserted because the lines below index both vectors directly.
    ASSERT_EQ(plan.slotInit.size(), 23u);
    ASSERT_EQ(plan.noSmooth.size(), 23u);
    // Slot 12 is svf's first slot, 11, plus parameter position 1.
    EXPECT_EQ(plan.slotInit[12], 2000.0); // the document's cutoff
    EXPECT_EQ(plan.slotInit[11], 0.0);    // mode "lp", an option index
    EXPECT_EQ(plan.slotInit[21], 0.0);    // amp given 0
    EXPECT_EQ(plan.slotInit[20], 0.0);    // gain's default
    // Enum and int values are marked as not to be smoothed, since a glide between two options or
    // octaves would pass through values that mean nothing; the float cutoff and the cv amount stay
    // smoothable.
    EXPECT_TRUE(plan.noSmooth[0]);        // enum wave
    EXPECT_TRUE(plan.noSmooth[1]);        // int octave
    EXPECT_FALSE(plan.noSmooth[12]);      // float cutoff
    ASSERT_EQ(plan.cv.size(), 1u);
    // The amount sits in a value slot of its own, after the node parameters, which lets a binding
    // drive it just like a parameter.
    EXPECT_EQ(plan.cv[0].amountSlot, 22);
    EXPECT_EQ(plan.cv[0].node, 3);
    EXPECT_EQ(plan.cv[0].param, 1);
    // The second field of a SrcRef is the node index, here 2 for env. Node 3 with parameter 1 is
    // amp's second parameter, whose own slot is 21, so the envelope modulates a base value of 0.
    EXPECT_EQ(plan.cv[0].src, (oq::SrcRef{oq::SrcRef::NodeOutput, 2, 0, 0}));
    EXPECT_EQ(plan.slotInit[22], 1.0);
    EXPECT_FALSE(plan.noSmooth[22]);

    EXPECT_EQ(plan.voiceOut, (oq::SrcRef{oq::SrcRef::NodeOutput, 3, 0, 0}));
    // With no main section the summed voices are the output themselves, which is also why
    // mainOrder is empty below.
    EXPECT_EQ(plan.mainOut.kind, oq::SrcRef::Voices);
    EXPECT_EQ(plan.ampEnv, 2);
    EXPECT_EQ(plan.ampEnvId, "env");
    EXPECT_EQ(plan.voices, 8);
    EXPECT_EQ(plan.latency, 0);
    EXPECT_TRUE(plan.modOrder.empty());
    EXPECT_TRUE(plan.mainOrder.empty());

    // The outer list has one entry per manifest parameter, and the inner list holds what that
    // parameter drives.
    ASSERT_EQ(plan.targets.size(), 2u);
    ASSERT_EQ(plan.targets[0].size(), 1u);
    EXPECT_EQ(plan.targets[0][0].slot, 12);
    // Compares addresses, not contents: the target has to refer to the very parameter definition
    // that the node's type owns.
    EXPECT_EQ(plan.targets[0][0].def, &plan.nodes[1].def->params[1]);
    EXPECT_EQ(plan.targets[0][0].curve, oq::PlanTarget::None);
    // An enum parameter drives the oscillator's wave by option name: saw and
    // square are positions 1 and 2 of the oscillator's options.
    ASSERT_EQ(plan.targets[1].size(), 1u);
    EXPECT_EQ(plan.targets[1][0].curve, oq::PlanTarget::Enum);
    EXPECT_EQ(plan.targets[1][0].slot, 0);
    EXPECT_EQ(plan.targets[1][0].enumValues, (std::vector<double>{1.0, 2.0}));
}

TEST(CompilerPlan, EffectFixture) {
    const oq::Plan plan = compiled(PackageFixture::effect());
    EXPECT_FALSE(plan.isInstrument);
    // An effect has no voice section, so the envelope index and the voice output's node both stay
    // at -1, the mark for no node.
    EXPECT_EQ(plan.ampEnv, -1);
    EXPECT_EQ(plan.voiceOut.node, -1);
    ASSERT_EQ(plan.audio.size(), 1u);
    EXPECT_EQ(plan.audio[0].src.kind, oq::SrcRef::Input);
    EXPECT_EQ(plan.mainOut, (oq::SrcRef{oq::SrcRef::NodeOutput, 0, 0, 0}));
    EXPECT_EQ(plan.mainOrder, (std::vector<int>{0}));
}

TEST(CompilerSources, SpecialSourcesAndControllers) {
    PackageFixture f = PackageFixture::instrument();
    // The mod section is added to an instrument that has none, and it changes the numbering: mod
    // nodes are placed ahead of voice nodes, so lfo1 becomes node 0 and the voice nodes move up by
    // one.
    f.set("dsp/graph.json", "/mod", Json::parse(R"({"nodes": [{"id": "lfo1", "type": "lfo@1"}]})"));
    for (const char* conn :
         {R"({"from": "cc.7", "to": "osc.fine", "amount": 1})",
          R"({"from": "cc.007", "to": "osc.detune", "amount": 1})", R"({"from": "cc.1", "to": "osc.pw", "amount": 1})",
          R"({"from": "bend", "to": "osc.pitch", "amount": 2})",
          R"({"from": "note.random", "to": "osc.spread", "amount": 1})",
          R"({"from": "mod:lfo1.out", "to": "filter.res", "amount": 0.5})"})
        f.set("dsp/graph.json", "/voice/connections/-", Json::parse(conn));
    const oq::Plan plan = compiled(f);
    // Three connections name a controller, but the list keeps each number once and in ascending
    // order: 7 is met first, then 007, which is read as 7 again, then 1, giving 1 and 7.
    EXPECT_EQ(plan.ccs, (std::vector<int>{1, 7}));
    // The stock envelope connection is cv[0], and the six appended ones follow as cv[1] to cv[6]
    // in the order written above.
    ASSERT_EQ(plan.cv.size(), 7u);
    // Sources that are not node outputs carry -1 as their node; for a controller the last field
    // holds its number.
    EXPECT_EQ(plan.cv[1].src, (oq::SrcRef{oq::SrcRef::Cc, -1, 0, 7}));
    EXPECT_EQ(plan.cv[2].src, (oq::SrcRef{oq::SrcRef::Cc, -1, 0, 7}));
    EXPECT_EQ(plan.cv[4].src, (oq::SrcRef{oq::SrcRef::Bend, -1, 0, 0}));
    EXPECT_EQ(plan.cv[5].src, (oq::SrcRef{oq::SrcRef::NoteRandom, -1, 0, 0}));
    EXPECT_EQ(plan.cv[6].src, (oq::SrcRef{oq::SrcRef::NodeOutput, 0, 0, 0})); // the mod LFO is node 0
    EXPECT_EQ(plan.modOrder, (std::vector<int>{0}));
    // Amount slots follow every node parameter, in connection order.
    EXPECT_EQ(plan.cv[6].amountSlot, plan.cv[0].amountSlot + 6);
    EXPECT_EQ(plan.slotInit[static_cast<std::size_t>(plan.cv[6].amountSlot)], 0.5);
}

TEST(CompilerSources, SplitRefKeepsFurtherDotsInThePort) {
    using Split = std::pair<std::string, std::string>;
    // The split is made at the first dot, so the node part can never contain one while the port
    // part can.
    EXPECT_EQ(oq::compiledetail::splitRef("a.b.c", "p"), (Split{"a", "b.c"}));
    EXPECT_EQ(oq::compiledetail::splitRef("osc.out", "p"), (Split{"osc", "out"}));
    // Both sides must be non-empty: the four inputs lack the node, the port, the dot, and
    // everything.
    for (const char* bad : {".x", "x.", "x", ""}) {
        try {
            (void)oq::compiledetail::splitRef(bad, "p");
            ADD_FAILURE() << bad << " was split";
        } catch (const oq::LoadError& e) {
            // The second argument of splitRef is the prefix of the message, which tells the reader
            // where in the document the bad reference stands.
            EXPECT_EQ(std::string(e.what()), std::string("p: '") + bad + "' must be <node>.<port>");
        }
    }
}

TEST(CompilerSources, GlobalSourcesInEverySection) {
    PackageFixture f = PackageFixture::instrument();
    f.set("dsp/graph.json", "/mod", Json::parse(R"({"nodes": [{"id": "lfo1", "type": "lfo@1"}],
        "connections": [{"from": "bend", "to": "lfo1.rate", "amount": 1}]})"));
    f.set("dsp/graph.json", "/main", Json::parse(R"({"nodes": [{"id": "g", "type": "gain@1"}],
        "connections": [{"from": "voices", "to": "g.in"}, {"from": "modwheel", "to": "g.amp", "amount": 1},
                        {"from": "mod:lfo1.out", "to": "g.gain", "amount": 6}],
        "output": "g.out"})"));
    const oq::Plan plan = compiled(f);
    // Connections are gathered mod first, then voice, then main: bend is cv[0], the stock envelope
    // cv[1], the mod wheel cv[2] and the LFO cv[3]. The connection from voices ends at an audio
    // input, so it is listed under audio and not here.
    ASSERT_EQ(plan.cv.size(), 4u);
    EXPECT_EQ(plan.cv[0].src.kind, oq::SrcRef::Bend);
    EXPECT_EQ(plan.cv[2].src.kind, oq::SrcRef::ModWheel);
    EXPECT_EQ(plan.cv[3].src, (oq::SrcRef{oq::SrcRef::NodeOutput, 0, 0, 0}));
    EXPECT_EQ(plan.audio.back().src.kind, oq::SrcRef::Voices);
    EXPECT_EQ(plan.mainOut.node, nodeIndex(plan, "g"));
}

TEST(CompilerSources, SamplerRecordsItsManifestSlot) {
    PackageFixture f = PackageFixture::instrument();
    f.set("manifest.json", "/samples", Json::parse(R"([{"id": "hit", "name": "Hit"}, {"id": "pad", "name": "Pad"}])"));
    f.set("dsp/graph.json", "/voice/nodes/-",
          Json::parse(R"({"id": "smp", "type": "sampler@1", "params": {"slot": "pad", "root": 48}})"));
    const oq::Plan plan = compiled(f);
    const oq::PlanNode& smp = plan.nodes[static_cast<std::size_t>(nodeIndex(plan, "smp"))];
    // The slot name is resolved to its position in the manifest's sample list: hit is 0 and pad is
    // 1.
    EXPECT_EQ(smp.sampleSlot, 1);
    // The chosen sample lives in sampleSlot, so the numeric value of this parameter stays 0 and
    // carries no information.
    EXPECT_EQ(smp.params[0], 0.0);
    EXPECT_EQ(smp.slots[0], -1); // the sample parameter has no value slot
    EXPECT_EQ(smp.params[1], 48.0);
}

TEST(CompilerRunOrder, UnconnectedNodesRunInDocumentOrder) {
    const oq::Plan plan = compiled(effectWith(R"({
      "nodes": [{"id": "eq", "type": "eq@1"}, {"id": "chorus", "type": "chorus@1"}, {"id": "svf", "type": "svf@1"}],
      "connections": [{"from": "input", "to": "svf.in"}, {"from": "svf.out", "to": "eq.in"}],
      "output": "eq.out"})",
                                              "eq.gain"));
    // At the start eq waits for svf while chorus waits for nothing, so chorus is the first ready
    // node in the document. The next pass still skips eq and takes svf, and only then can eq run.
    EXPECT_EQ(ids(plan, plan.mainOrder), (std::vector<std::string>{"chorus", "svf", "eq"}));
}

TEST(CompilerRunOrder, TwoConnectionsBetweenOnePairCountOnce) {
    const oq::Plan plan = compiled(effectWith(R"({
      "nodes": [{"id": "mx", "type": "mix@1"}, {"id": "svf", "type": "svf@1"}],
      "connections": [{"from": "input", "to": "svf.in"}, {"from": "svf.out", "to": "mx.dry"},
                      {"from": "svf.out", "to": "mx.wet"}],
      "output": "mx.out"})",
                                              "mx.mix"));
    // If mx were made to wait twice for svf but released once, it would never become ready and
    // this valid graph would be refused as a cycle.
    EXPECT_EQ(ids(plan, plan.mainOrder), (std::vector<std::string>{"svf", "mx"}));
}

// One row of the feedback table. The test binds the mix parameter to out.amp, so each graph needs
// a gain node named out.
struct FeedbackCase {
    // Becomes the test's name suffix, so it may hold only letters and digits and must be unique
    // within the table.
    const char* name;
    std::string main;
    std::vector<bool> delayed; // per audio connection
    std::vector<std::string> order;
};

// The table cases run as Table/CompilerFeedback, which keeps them apart from the plain TEST of the
// same suite name further down.
class CompilerFeedback : public ::testing::TestWithParam<FeedbackCase> {};

TEST_P(CompilerFeedback, MarksDelayedConnectionsAndOrdersTheSection) {
    const oq::Plan plan = compiled(effectWith(GetParam().main, "out.amp"));
    std::vector<bool> delayed;
    for (const oq::PlanAudio& a : plan.audio) delayed.push_back(a.delayed);
    EXPECT_EQ(delayed, GetParam().delayed);
    EXPECT_EQ(ids(plan, plan.mainOrder), GetParam().order);
    for (const oq::PlanAudio& a : plan.audio)
        if (a.delayed) {
            // A delayed connection delivers an earlier block's signal, so it is left out of the
            // alignment of parallel paths.
            EXPECT_EQ(a.compensation, 0);
        }
}

// The mark falls on the connection that closes a loop with those declared before it, not on a
// fixed side of the delay. In the first case dly to svf comes after svf to dly and is marked; in
// the second the two are swapped, so svf to dly is marked and dly runs first. Marked connections
// impose no order.
INSTANTIATE_TEST_SUITE_P(
    Table, CompilerFeedback,
    ::testing::Values(FeedbackCase{"LoopThroughDelay",
                                   R"({"nodes": [{"id": "svf", "type": "svf@1"}, {"id": "dly", "type": "delay@1"},
                                   {"id": "out", "type": "gain@1"}],
                         "connections": [{"from": "input", "to": "svf.in"}, {"from": "svf.out", "to": "dly.in"},
                                         {"from": "dly.out", "to": "svf.in"}, {"from": "dly.out", "to": "out.in"}],
                         "output": "out.out"})",
                                   {false, false, true, false},
                                   {"svf", "dly", "out"}},
                      FeedbackCase{"LoopThroughDelayDeclaredFromTheDelay",
                                   R"({"nodes": [{"id": "svf", "type": "svf@1"}, {"id": "dly", "type": "delay@1"},
                                   {"id": "out", "type": "gain@1"}],
                         "connections": [{"from": "input", "to": "svf.in"}, {"from": "dly.out", "to": "svf.in"},
                                         {"from": "svf.out", "to": "dly.in"}, {"from": "svf.out", "to": "out.in"}],
                         "output": "out.out"})",
                                   {false, false, true, false},
                                   {"dly", "svf", "out"}},
                      FeedbackCase{"LongLoopThroughDelay",
                                   R"({"nodes": [{"id": "svf", "type": "svf@1"}, {"id": "dly", "type": "delay@1"},
                                   {"id": "eq", "type": "eq@1"}, {"id": "out", "type": "gain@1"}],
                         "connections": [{"from": "input", "to": "svf.in"}, {"from": "svf.out", "to": "dly.in"},
                                         {"from": "dly.out", "to": "eq.in"}, {"from": "eq.out", "to": "svf.in"},
                                         {"from": "eq.out", "to": "out.in"}],
                         "output": "out.out"})",
                                   {false, false, false, true, false},
                                   {"svf", "dly", "eq", "out"}},
                      FeedbackCase{"DelayFeedingItself",
                                   R"({"nodes": [{"id": "dly", "type": "delay@1"}, {"id": "out", "type": "gain@1"}],
                         "connections": [{"from": "input", "to": "dly.in"}, {"from": "dly.out", "to": "dly.in"},
                                         {"from": "dly.out", "to": "out.in"}],
                         "output": "out.out"})",
                                   {false, true, false},
                                   {"dly", "out"}}),
    [](const ::testing::TestParamInfo<FeedbackCase>& param) { return std::string(param.param.name); });

// The loop is a to b and back to a. Its earliest declared connection is a to b, so the message
// starts there; out hangs off the loop and is not named.
TEST(CompilerFeedback, LoopWithoutDelayIsReportedOnItsFirstEdge) {
    const std::string error = compileError(effectWith(R"({
      "nodes": [{"id": "a", "type": "svf@1"}, {"id": "b", "type": "eq@1"}, {"id": "out", "type": "gain@1"}],
      "connections": [{"from": "input", "to": "a.in"}, {"from": "a.out", "to": "b.in"}, {"from": "b.out", "to": "a.in"},
                      {"from": "b.out", "to": "out.in"}],
      "output": "out.out"})",
                                                      "out.amp"));
    EXPECT_EQ(error, "graph: cycle without a delay@1 through a -> b");
}

TEST(CompilerLatency, SaturationOnAParallelPathIsCompensated) {
    PackageFixture f = PackageFixture::instrument();
    // The new voice keeps nodes named osc and filter because the stock bindings still target them.
    // The envelope drives amp through an amount, which makes it a cv connection, so five audio
    // connections remain.
    f.set("dsp/graph.json", "/voice", Json::parse(R"({
      "nodes": [{"id": "osc", "type": "osc@1"}, {"id": "sat", "type": "saturate@1", "params": {"oversample": "2"}},
                {"id": "mx", "type": "mix@1"}, {"id": "env", "type": "adsr@1"}, {"id": "filter", "type": "svf@1"},
                {"id": "amp", "type": "gain@1"}],
      "connections": [{"from": "osc.out", "to": "mx.dry"}, {"from": "osc.out", "to": "sat.in"},
                      {"from": "sat.out", "to": "mx.wet"}, {"from": "mx.out", "to": "filter.in"},
                      {"from": "filter.out", "to": "amp.in"}, {"from": "env.out", "to": "amp.amp", "amount": 1}],
      "output": "amp.out",
      "config": {"voices": 4, "mode": "poly", "ampEnv": "env"}})"));
    const oq::Plan plan = compiled(f);
    EXPECT_EQ(plan.nodes[static_cast<std::size_t>(nodeIndex(plan, "sat"))].latency, 15);
    ASSERT_EQ(plan.audio.size(), 5u);
    // At the mixer the dry input arrives with 0 samples of latency and the wet one with 15, so the
    // dry connection is held back by 15 - 0.
    EXPECT_EQ(plan.audio[0].compensation, 15); // osc -> mix dry, lined up with the wet path
    EXPECT_EQ(plan.audio[1].compensation, 0);
    EXPECT_EQ(plan.audio[2].compensation, 0);
    EXPECT_EQ(plan.audio[3].compensation, 0);
    EXPECT_EQ(plan.latency, 15); // "voices" carries the voice output's path latency
}

struct EffectLatencyCase {
    const char* name;
    std::string oversample;
    std::string output;
    // Latency of the path that ends at the chosen output, which is what the plan reports for the
    // whole effect.
    int latency;
    // Extra delay expected on the connection from input to mx.dry, whichever output is chosen.
    int dryCompensation;
};

class CompilerEffectLatency : public ::testing::TestWithParam<EffectLatencyCase> {};

TEST_P(CompilerEffectLatency, InputPathsLineUp) {
    const EffectLatencyCase& c = GetParam();
    const oq::Plan plan = compiled(effectWith(R"({
      "nodes": [{"id": "sat", "type": "saturate@1", "params": {"oversample": ")" +
                                                  c.oversample + R"("}},
                {"id": "mx", "type": "mix@1"}, {"id": "dly", "type": "delay@1"}],
      "connections": [{"from": "input", "to": "sat.in"}, {"from": "sat.out", "to": "mx.wet"},
                      {"from": "input", "to": "mx.dry"}, {"from": "mx.out", "to": "dly.in"},
                      {"from": "dly.out", "to": "dly.in"}],
      "output": ")" + c.output + R"("})",
                                              "mx.mix"));
    EXPECT_EQ(plan.latency, c.latency);
    // Audio connections keep document order: 0 is input to sat, 1 sat to mx.wet, 2 input to
    // mx.dry, 3 mx to dly, and 4 the delay's feedback.
    EXPECT_EQ(plan.audio[2].compensation, c.dryCompensation);
    EXPECT_EQ(plan.audio[0].compensation, 0);
    EXPECT_TRUE(plan.audio[4].delayed);
    EXPECT_EQ(plan.audio[4].compensation, 0); // feedback neither raises nor takes compensation
    EXPECT_EQ(plan.audio[3].compensation, 0);
}

// Taking the output from dly, mx or sat gives the same 19 at four times oversampling, so delay@1
// adds no latency of its own. In the last row the output bypasses the saturator and reports 0, yet
// the dry path still gets 19 because the mixer's inputs have to meet regardless.
INSTANTIATE_TEST_SUITE_P(Table, CompilerEffectLatency,
                         ::testing::Values(EffectLatencyCase{"NoOversampling", "1", "dly.out", 0, 0},
                                           EffectLatencyCase{"TwoTimes", "2", "dly.out", 15, 15},
                                           EffectLatencyCase{"FourTimes", "4", "dly.out", 19, 19},
                                           EffectLatencyCase{"FromTheMixer", "4", "mx.out", 19, 19},
                                           EffectLatencyCase{"FromTheSaturator", "4", "sat.out", 19, 19},
                                           EffectLatencyCase{"OutputIsTheInput", "4", "input", 0, 19}),
                         [](const ::testing::TestParamInfo<EffectLatencyCase>& param) {
                             return std::string(param.param.name);
                         });

TEST(CompilerBindings, NodeParametersAndConnectionAmounts) {
    PackageFixture f = PackageFixture::instrument();
    // A connection needs an id before a binding can name its amount. This one is the envelope's,
    // the only cv connection in the fixture, hence cv[0] below.
    f.set("dsp/graph.json", "/voice/connections/2/id", "envamt");
    f.set(
        "dsp/graph.json", "/bindings/0/to/-",
        Json::parse(R"({"target": "envamt.amount", "map": {"curve": "linear", "from": [20, 20000], "to": [-2, 2]}})"));
    f.set("dsp/graph.json", "/bindings/0/to/-",
          Json::parse(R"({"target": "osc.semi", "map": {"curve": "linear", "from": [20, 20000], "to": [-20, 20]}})"));
    const oq::Plan plan = compiled(f);
    ASSERT_EQ(plan.targets[0].size(), 3u);
    // The plan is compiled from the same package, but applyMap also needs the manifest parameter
    // being moved. plugin has to stay alive as long as the reference to its first parameter is
    // used.
    const oq::ParsedPlugin plugin = parsed(f);
    const oq::ManifestParam& cutoff = plugin.manifest.params[0];

    const oq::PlanTarget& amount = plan.targets[0][1];
    EXPECT_EQ(amount.slot, plan.cv[0].amountSlot);
    // An amount belongs to a connection, not to a catalogue parameter, so there is no definition
    // and no range to limit it to.
    EXPECT_EQ(amount.def, nullptr);
    EXPECT_EQ(oq::applyMap(cutoff, 20.0, amount), -2.0); // amounts are never clamped
    EXPECT_EQ(oq::applyMap(cutoff, 20000.0, amount), 2.0);

    const oq::PlanTarget& semi = plan.targets[0][2];
    EXPECT_EQ(semi.slot, plan.nodes[0].slots[2]);
    // The map alone would give -20 at the bottom of the cutoff range and 20 at the top; both lie
    // outside the target's range.
    EXPECT_EQ(oq::applyMap(cutoff, 20.0, semi), -12.0); // limited to the catalogue's -12..12
    EXPECT_EQ(oq::applyMap(cutoff, 20000.0, semi), 12.0);

    // Without a map the value passes through and is limited to the target.
    EXPECT_EQ(oq::applyMap(cutoff, 5000.0, plan.targets[0][0]), 5000.0);
}

TEST(CompilerBindings, TwoBindingsOfOneParameterJoinOneList) {
    PackageFixture f = PackageFixture::instrument();
    f.set("dsp/graph.json", "/bindings/-", Json::parse(R"({"param": "cutoff", "to": [{"target": "osc.pitch",
          "map": {"curve": "linear", "from": [20, 20000], "to": [0, 12]}}]})"));
    const oq::Plan plan = compiled(f);
    // The list belongs to the manifest parameter and not to the binding: filter.cutoff from the
    // stock binding comes first, and osc.pitch from the appended one follows.
    ASSERT_EQ(plan.targets[0].size(), 2u);
    EXPECT_EQ(plan.targets[0][1].slot, plan.nodes[0].slots[4]);
}

TEST(GraphOrder, ReachabilityAndTheRunOrderSafeguard) {
    // Each key lists the nodes that must run after it: 0, 1 and 2 form a ring, and 3 stands alone.
    const oq::graphorder::DepGraph g = {{0, {1}}, {1, {2}}, {2, {0}}, {3, {}}};
    EXPECT_TRUE(oq::graphorder::reachable(g, 0, 2));
    // A node reaches itself even without an edge, so a connection from a node to itself counts as
    // closing a loop.
    EXPECT_TRUE(oq::graphorder::reachable(g, 3, 3));
    EXPECT_FALSE(oq::graphorder::reachable(g, 0, 3));
    const std::vector<std::string> names = {"a", "b", "c", "d"};
    try {
        (void)oq::graphorder::runOrder({0, 1, 2, 3}, g, names);
        ADD_FAILURE() << "a cycle was ordered";
    } catch (const oq::LoadError& e) {
        // Node 3 waits for nothing and can be ordered, so d is missing from the message; only the
        // nodes left stuck are listed.
        EXPECT_STREQ(e.what(), "graph: cycle without a delay@1 among: a, b, c");
    }
}

TEST(GraphOrder, ReadyNodesRunInListOrderAndTheScanRestarts) {
    // 2 -> 0 and 1 -> 2: 1 runs first, then 2, then 0; 3 waits for nothing.
    const oq::graphorder::DepGraph g = {{2, {0}}, {1, {2}}};
    // Nodes 0 and 3 have no key in the graph, which means nothing depends on them. After 2 has
    // run, the scan goes back to the front and finds 0 before 3; a scan that simply went on would
    // give 1, 2, 3, 0.
    EXPECT_EQ(oq::graphorder::runOrder({0, 1, 2, 3}, g, {"a", "b", "c", "d"}), (std::vector<int>{1, 2, 0, 3}));
}

} // namespace
} // namespace oqtest
