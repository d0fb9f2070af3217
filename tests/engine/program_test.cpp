// The program on its own: ramps, modulation, delayed reads, compensation,
// presets and samples, with small graphs of real nodes as probes. Every
// audio-thread call runs inside the real-time guard.
#include "runtime/program.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "compile/bindings.h"
#include "compile/compiler.h"
#include "support/alloc_guard.h"
#include "support/engine_harness.h"

namespace {

using oqtest::Json;
using oqtest::PackageFixture;

struct Built {
    std::shared_ptr<const oq::ParsedPlugin> plugin;
    std::unique_ptr<oq::Globals> globals = std::make_unique<oq::Globals>();
    std::unique_ptr<oq::Program> program;

    int node(const std::string& id) const {
        const auto& nodes = program->plan().nodes;
        for (std::size_t i = 0; i < nodes.size(); ++i) {
            if (nodes[i].id == id) return static_cast<int>(i);
        }
        ADD_FAILURE() << "no node " << id;
        return -1;
    }
    const oq::Node& at(const std::string& id) const { return *program->node(node(id)); }
    int param(const std::string& id, const std::string& name) const { return at(id).def->paramIndex(name); }
    // Renders one tick in the given sub-blocks, advancing ramps first.
    oq::AudioBuf tick(std::vector<int> cuts = {}) {
        oq::AudioBuf out;
        cuts.push_back(oq::kTickSize);
        oqtest::RealtimeScope guard("program tick");
        program->advanceTick();
        int first = 0;
        for (int c : cuts) {
            program->render(first, c - first, out);
            first = c;
        }
        program->endTick();
        return out;
    }
};

Built build(const PackageFixture& f, double rate = 48000.0) {
    Built b;
    b.plugin = std::make_shared<const oq::ParsedPlugin>(oq::parsePlugin(f.package()));
    oq::Plan plan = oq::compile(*b.plugin, rate);
    std::vector<std::unique_ptr<oq::SampleData>> defaults(b.plugin->manifest.samples.size());
    b.program = std::make_unique<oq::Program>(b.plugin, std::move(plan), rate, *b.globals, std::move(defaults));
    return b;
}

// An effect whose main section is `main` (nodes, connections, output); its
// parameter "mix" (0..1, default 1) is bound to `mixTarget` with a linear map
// onto [lo, hi].
PackageFixture effectGraph(Json main, const std::string& mixTarget, double lo = 0.0, double hi = 1.0) {
    PackageFixture f = PackageFixture::effect();
    Json graph = Json{{"format", "oq-graph/1"}, {"main", std::move(main)}};
    graph["bindings"] = Json::array(
        {Json{{"param", "mix"},
              {"to", Json::array({Json{{"target", mixTarget},
                                       {"map", Json{{"curve", "linear"}, {"from", {0, 1}}, {"to", {lo, hi}}}}}})}}});
    f.setDocument("dsp/graph.json", graph);
    return f;
}

void setInput(oq::Globals& g, float value) {
    for (int i = 0; i < oq::kTickSize; ++i) g.input.cur.L[i] = g.input.cur.R[i] = value;
}

// A note of a scripted render, due at sample `offset` of tick `tick`.
struct NoteEvent {
    int tick, offset, note, velocity; // velocity 0: note-off
};

// Renders `ticks` ticks of the package with the events that `plays` passes.
// Stretch by stretch: every tick cut at the offsets of all the events (played
// or not), so that renders of different selections cut the same stretches,
// with the played events applied between the cuts. Listed: one render call
// per tick that takes the played events inside it (those at offset 0 are
// applied before it, as the engine does). Returns the voices' sum, left then
// right per tick; `afterTick` sees the program after each tick.
std::vector<float> renderNotes(const PackageFixture& f, std::vector<NoteEvent> events, int ticks,
                               const std::function<bool(const NoteEvent&)>& plays, bool listed,
                               const std::function<void(const oq::Program&, int)>& afterTick = {}) {
    std::stable_sort(events.begin(), events.end(), [](const NoteEvent& a, const NoteEvent& b) {
        return a.tick != b.tick ? a.tick < b.tick : a.offset < b.offset;
    });
    Built b = build(f);
    std::vector<float> out;
    oq::AudioBuf main;
    std::vector<oq::NoteEvent> inside;
    inside.reserve(events.size());
    const auto apply = [&b](const NoteEvent& e, std::size_t i) {
        if (e.velocity > 0)
            b.program->noteOn(e.note, e.velocity, static_cast<std::uint32_t>(i));
        else
            b.program->noteOff(e.note);
    };
    for (int t = 0; t < ticks; ++t) {
        std::vector<int> cuts;
        inside.clear();
        for (std::size_t i = 0; i < events.size(); ++i) {
            const NoteEvent& e = events[i];
            if (e.tick == t && e.offset > 0) cuts.push_back(e.offset);
            if (e.tick == t && e.offset > 0 && plays(e)) {
                inside.push_back(oq::NoteEvent{e.offset, e.velocity > 0, static_cast<std::uint8_t>(e.note),
                                               static_cast<std::uint8_t>(e.velocity), static_cast<std::uint32_t>(i)});
            }
        }
        cuts.push_back(oq::kTickSize);
        {
            oqtest::RealtimeScope guard("scripted notes");
            b.program->advanceTick();
            if (listed) {
                for (std::size_t i = 0; i < events.size(); ++i) {
                    if (events[i].tick == t && events[i].offset == 0 && plays(events[i])) apply(events[i], i);
                }
                b.program->render(0, oq::kTickSize, main, inside);
            } else {
                int first = 0;
                for (const int cut : cuts) {
                    for (std::size_t i = 0; i < events.size(); ++i) {
                        const NoteEvent& e = events[i];
                        if (e.tick == t && e.offset == first && plays(e)) apply(e, i);
                    }
                    if (cut <= first) continue;
                    b.program->render(first, cut - first, main);
                    first = cut;
                }
            }
            b.program->endTick();
        }
        if (afterTick) afterTick(*b.program, t);
        const oq::AudioBuf& sum = b.program->voicesSum().cur;
        out.insert(out.end(), sum.L, sum.L + oq::kTickSize);
        out.insert(out.end(), sum.R, sum.R + oq::kTickSize);
    }
    return out;
}

// Bit for bit, with the place of the first difference; and not silence.
void expectSameBits(const std::vector<float>& a, const std::vector<float>& b) {
    ASSERT_EQ(a.size(), b.size());
    float peak = 0.0f;
    for (std::size_t i = 0; i < a.size(); ++i) {
        ASSERT_EQ(std::bit_cast<std::uint32_t>(a[i]), std::bit_cast<std::uint32_t>(b[i]))
            << "tick " << i / 64 << ", sample " << i % 64;
        peak = std::max(peak, std::fabs(a[i]));
    }
    EXPECT_GT(peak, 0.05f); // the notes were heard
}

TEST(Program, RampLengthFollowsTheSampleRate) {
    struct Case {
        double rate;
        int ticks;
    } cases[] = {{48000.0, 15}, {44100.0, 14}, {96000.0, 30}, {1000.0, 1}, {8.0, 1}};
    for (const Case& c : cases) {
        Built b = build(oqtest::effectWithMix(1.0), c.rate);
        EXPECT_EQ(b.program->smoothTicks(), c.ticks) << c.rate;
        const int slot = b.program->plan().targets[0][0].slot;
        {
            oqtest::RealtimeScope guard("ramp");
            b.program->setParam(0, 0.0, false);
            for (int t = 1; t < c.ticks; ++t) {
                b.program->advanceTick();
                ASSERT_GT(b.program->slotValue(slot).end, 0.0) << c.rate << " tick " << t;
            }
            b.program->advanceTick();
        }
        EXPECT_EQ(b.program->slotValue(slot).end, 0.0) << c.rate;
        b.program->advanceTick();
        EXPECT_EQ(b.program->slotValue(slot).start, 0.0) << c.rate;
        EXPECT_EQ(b.program->slotValue(slot).end, 0.0) << c.rate;
    }
}

TEST(Program, AudioRateValuesMoveLinearlyWithinATick) {
    Built b = build(oqtest::effectWithMix(1.0));
    setInput(*b.globals, 1.0f);
    b.program->setParam(0, 0.0, false);
    b.tick(); // ramp from 1 towards 0: this tick runs 1 -> 14/15
    const oq::BaseValue& v = b.program->slotValue(b.program->plan().targets[0][0].slot);
    const double start = v.end; // the next tick starts here
    const oq::AudioBuf out = b.tick({7, 20});
    const double end = v.end;
    for (int i = 0; i < oq::kTickSize; ++i) {
        const float amp = static_cast<float>(start + static_cast<double>(i) * (end - start) / 32.0);
        ASSERT_EQ(out.L[i], amp) << i;
    }
}

// A held audio-rate value is refilled only when it differs from the last
// fill; a ramp in between overwrites the samples, so the same held value
// afterwards must be written again.
TEST(Program, AHeldValueReturnsWholeAfterARamp) {
    Built b = build(oqtest::effectWithMix(1.0));
    setInput(*b.globals, 1.0f);
    for (float v : b.tick().L) ASSERT_EQ(v, 1.0f);
    b.program->setParam(0, 0.0, false);
    for (int t = 0; t < 3; ++t) b.tick({11}); // ramping down
    b.program->setParam(0, 1.0, true);
    const oq::AudioBuf out = b.tick({5});
    for (int i = 0; i < oq::kTickSize; ++i) ASSERT_EQ(out.L[i], 1.0f) << i;
}

TEST(Program, JumpsAndSteppedSlotsApplyAtOnce) {
    Json main = Json::parse(R"({
      "nodes": [{"id": "d", "type": "delay@1", "params": {"mix": 100}}],
      "connections": [{"from": "input", "to": "d.in"}],
      "output": "d.out"})");
    PackageFixture f = effectGraph(main, "d.feedback", 0, 90);
    // A second parameter, an enum, drives the delay's mode (stepped).
    f.set("manifest.json", "/parameters/-", Json::parse(R"({"id": "mode", "slot": 2, "name": "Mode", "type": "enum",
            "options": [{"value": "stereo", "label": "Stereo"}, {"value": "pingpong", "label": "Ping"}],
            "default": "stereo"})"));
    f.doc("dsp/graph.json")["bindings"].push_back(Json::parse(R"({"param": "mode", "to": [{"target": "d.mode"}]})"));
    Built b = build(f);
    const auto& targets = b.program->plan().targets;
    const oq::BaseValue& feedback = b.program->slotValue(targets[0][0].slot);
    const oq::BaseValue& mode = b.program->slotValue(targets[1][0].slot);
    oqtest::RealtimeScope guard("program parameters");
    b.program->setParam(0, 0.5, true);
    EXPECT_EQ(feedback.start, 45.0);
    EXPECT_EQ(feedback.ticksLeft, 0);
    b.program->setParam(1, 1.0, false);
    EXPECT_TRUE(mode.noSmooth);
    EXPECT_EQ(mode.start, 1.0);
    EXPECT_EQ(mode.end, 1.0);
    b.program->setParam(0, 1.5, false); // clamped by the manifest to 1
    EXPECT_EQ(feedback.target, 90.0);
    b.program->setParam(-1, 0.0, true); // ignored
    b.program->setParam(2, 0.0, true);
}

// Control values are re-evaluated only after some slot moved; whatever moves
// a slot (a ramp, a jump, a held value after a ramp) must reach k on the tick
// it applies, and a k must hold while nothing moves.
TEST(Program, ControlValuesFollowTheirSlotsTickByTick) {
    Json main = Json::parse(R"({
      "nodes": [{"id": "d", "type": "delay@1", "params": {"mix": 100, "time": 10}}],
      "connections": [{"from": "input", "to": "d.in"}],
      "output": "d.out"})");
    Built b = build(effectGraph(main, "d.feedback", 0, 90));
    const oq::BaseValue& slot = b.program->slotValue(b.program->plan().targets[0][0].slot);
    const oq::ParamRt& feedback = b.at("d").params[static_cast<std::size_t>(b.param("d", "feedback"))];
    const oq::ParamRt& time = b.at("d").params[static_cast<std::size_t>(b.param("d", "time"))];
    auto expectK = [&](const char* what, int tick) {
        ASSERT_EQ(feedback.k, static_cast<float>(slot.start)) << what << ", tick " << tick;
        ASSERT_EQ(time.k, 10.0f) << what << ", tick " << tick;
    };
    for (int t = 0; t < 3; ++t) {
        b.tick();
        expectK("held", t);
    }
    b.program->setParam(0, 0.25, false);
    for (int t = 0; t < b.program->smoothTicks() + 3; ++t) {
        b.tick({5});
        expectK("ramp", t);
    }
    EXPECT_EQ(feedback.k, 22.5f);
    b.program->setParam(0, 0.75, true);
    b.tick();
    expectK("jump", 0);
    EXPECT_EQ(feedback.k, 67.5f);
    b.program->setParam(0, 0.75, true); // the same value again moves nothing
    b.tick();
    expectK("same jump", 0);
}

// Audio-rate values are evaluated again only after some slot moved: a ramp
// that starts from a held value moves only the end of its slot at first,
// and every move (ramp steps, the last one, jumps) must reach each sample on
// the tick it applies, one parameter moving while the other stands.
TEST(Program, AudioRateValuesFollowTheirSlotsTickByTick) {
    Json main = Json::parse(R"({
      "nodes": [{"id": "g", "type": "gain@1"}],
      "connections": [{"from": "input", "to": "g.in"}],
      "output": "g.out"})");
    PackageFixture f = effectGraph(main, "g.amp");
    f.set("manifest.json", "/parameters/-",
          Json::parse(R"({"id": "trim", "slot": 2, "name": "Trim", "type": "float", "min": -24, "max": 0,
                          "default": 0})"));
    f.doc("dsp/graph.json")["bindings"].push_back(Json::parse(R"({"param": "trim", "to": [{"target": "g.gain"}]})"));
    Built b = build(f);
    const auto& targets = b.program->plan().targets;
    const oq::BaseValue& ampSlot = b.program->slotValue(targets[0][0].slot);
    const oq::BaseValue& gainSlot = b.program->slotValue(targets[1][0].slot);
    const oq::ParamRt& amp = b.at("g").params[static_cast<std::size_t>(b.param("g", "amp"))];
    const oq::ParamRt& gain = b.at("g").params[static_cast<std::size_t>(b.param("g", "gain"))];
    const auto expectValues = [&](const char* what, int tick) {
        for (const auto& [p, slot] : {std::pair{&amp, &ampSlot}, std::pair{&gain, &gainSlot}}) {
            for (int i = 0; i < oq::kTickSize; ++i) {
                const double v = slot->start + static_cast<double>(i) * (slot->end - slot->start) / 32.0;
                const auto expected = static_cast<float>(std::clamp(v, p->def->min, p->def->max));
                ASSERT_EQ(std::bit_cast<std::uint32_t>(p->a[i]), std::bit_cast<std::uint32_t>(expected))
                    << what << ", tick " << tick << ", sample " << i;
            }
        }
    };
    for (int t = 0; t < 3; ++t) {
        b.tick();
        expectValues("held", t);
    }
    b.program->setParam(0, 0.25, false);
    for (int t = 0; t < b.program->smoothTicks() + 3; ++t) {
        b.tick({9});
        expectValues("ramp", t);
    }
    b.program->setParam(1, -6.0, true);
    b.tick();
    expectValues("jump", 0);
    b.program->setParam(1, -6.0, true);
    b.tick({3, 30});
    expectValues("same jump", 0);
    b.program->setParam(1, -12.0, false);
    b.program->setParam(0, 0.75, true);
    for (int t = 0; t < b.program->smoothTicks() + 3; ++t) {
        b.tick();
        expectValues("ramp beside a jump", t);
    }
}

TEST(Program, ModulationAddsOrScalesByOctaves) {
    struct Case {
        const char* param;
        double amount;
        float modwheel;
        float expected;
    } cases[] = {
        {"tone", 1.0, 1.0f, 16000.0f},                                     // +1 octave doubles 8000
        {"tone", -1.0, 1.0f, 4000.0f},                                     // -1 octave halves it
        {"tone", 2.0, 1.0f, 20000.0f},                                     // clamped to the catalogue maximum
        {"tone", 1.0, 0.0f, 8000.0f},     {"feedback", 10.0, 0.5f, 40.0f}, // % adds: 35 + 10 x 0.5
        {"feedback", -100.0, 1.0f, 0.0f},                                  // clamped to 0
    };
    for (const Case& c : cases) {
        Json main = Json::parse(R"({
          "nodes": [{"id": "d", "type": "delay@1"}],
          "connections": [{"from": "input", "to": "d.in"}],
          "output": "d.out"})");
        main["connections"].push_back(
            Json{{"from", "modwheel"}, {"to", std::string("d.") + c.param}, {"amount", c.amount}});
        Built b = build(effectGraph(main, "d.mix", 0, 100));
        for (float& v : b.globals->modwheel) v = c.modwheel;
        b.tick();
        EXPECT_EQ(b.at("d").params[static_cast<std::size_t>(b.param("d", c.param))].k, c.expected)
            << c.param << " " << c.amount << " " << c.modwheel;
    }
}

TEST(Program, DelayedConnectionsReadThePreviousTick) {
    Json main = Json::parse(R"({
      "nodes": [
        {"id": "g", "type": "gain@1"},
        {"id": "mx", "type": "mix@1", "params": {"mix": 50}},
        {"id": "d", "type": "delay@1", "params": {"time": 1, "mix": 100, "feedback": 0}}
      ],
      "connections": [
        {"from": "input", "to": "g.in"},
        {"from": "g.out", "to": "mx.dry"},
        {"from": "mx.out", "to": "d.in"},
        {"from": "d.out", "to": "mx.wet"}
      ],
      "output": "mx.out"})");
    Built b = build(effectGraph(main, "g.amp"));
    bool delayedFound = false;
    for (const oq::PlanAudio& a : b.program->plan().audio) delayedFound = delayedFound || a.delayed;
    ASSERT_TRUE(delayedFound);
    setInput(*b.globals, 1.0f);
    oq::AudioBuf previous; // zeros: the first tick reads nothing
    bool sawSignal = false;
    for (int t = 0; t < 6; ++t) {
        b.tick(t % 2 == 1 ? std::vector<int>{5, 17} : std::vector<int>{});
        const oq::AudioBuf& wet = b.at("mx").inputs[1].buf;
        for (int i = 0; i < oq::kTickSize; ++i) ASSERT_EQ(wet.L[i], previous.L[i]) << "tick " << t << " sample " << i;
        previous = b.at("d").outputs[0].cur;
        for (float v : previous.L) sawSignal = sawSignal || v != 0.0f;
    }
    EXPECT_TRUE(sawSignal);
    // After a reset the delayed read starts from zeros again.
    b.program->reset();
    setInput(*b.globals, 0.0f);
    b.tick();
    for (float v : b.at("mx").inputs[1].buf.L) ASSERT_EQ(v, 0.0f);
}

TEST(Program, CompensationDelaysTheFasterPathBySamples) {
    Json main = Json::parse(R"({
      "nodes": [
        {"id": "s", "type": "saturate@1", "params": {"oversample": "4"}},
        {"id": "mx", "type": "mix@1"}
      ],
      "connections": [
        {"from": "input", "to": "s.in"},
        {"from": "s.out", "to": "mx.wet"},
        {"from": "input", "to": "mx.dry"}
      ],
      "output": "mx.out"})");
    Built b = build(effectGraph(main, "mx.mix", 0, 100));
    int comp = 0;
    for (const oq::PlanAudio& a : b.program->plan().audio) comp = std::max(comp, a.compensation);
    ASSERT_GT(comp, 0);
    std::vector<float> dry;
    for (int t = 0; t < 1 + comp / oq::kTickSize + 1; ++t) {
        setInput(*b.globals, 0.0f);
        if (t == 0) b.globals->input.cur.L[0] = 1.0f;
        b.tick({3});
        const oq::AudioBuf& in = b.at("mx").inputs[0].buf;
        dry.insert(dry.end(), in.L, in.L + oq::kTickSize);
    }
    for (std::size_t i = 0; i < dry.size(); ++i) {
        EXPECT_EQ(dry[i], i == static_cast<std::size_t>(comp) ? 1.0f : 0.0f) << i;
    }
}

TEST(Program, EffectVoicesSumStaysSilentAndNotesAreIgnored) {
    Built b = build(oqtest::effectWithMix(1.0));
    setInput(*b.globals, 0.5f);
    {
        oqtest::RealtimeScope guard("effect notes");
        b.program->noteOn(60, 100, 1);
        b.program->noteOff(60);
        b.program->sustain(true);
        b.program->allNotesOff();
    }
    const oq::AudioBuf out = b.tick();
    EXPECT_EQ(out.L[0], 0.5f);
    for (float v : b.program->voicesSum().cur.L) ASSERT_EQ(v, 0.0f);
    EXPECT_TRUE(b.program->voicePool().voices().empty());
}

TEST(Program, PresetsSetUnnamedParametersToTheirDefaults) {
    PackageFixture f = PackageFixture::instrument();
    f.set("manifest.json", "/presets/-", "square");
    f.setDocument(
        "presets/square.json",
        Json{{"format", "oq-preset/1"}, {"id", "square"}, {"name", "Square"}, {"values", Json{{"wave", "square"}}}});
    Built b = build(f);
    const auto& values = b.program->presetValues(1);
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(values[0], (std::pair<int, double>(0, 2000.0)));
    EXPECT_EQ(values[1], (std::pair<int, double>(1, 1.0)));
    EXPECT_TRUE(b.program->presetValues(5).empty());
    const auto& targets = b.program->plan().targets;
    const oq::BaseValue& cutoff = b.program->slotValue(targets[0][0].slot);
    const oq::BaseValue& wave = b.program->slotValue(targets[1][0].slot);
    {
        oqtest::RealtimeScope guard("presets");
        b.program->setParam(0, 500.0, true);
        b.program->loadPreset(1);
        b.program->loadPreset(9); // ignored
    }
    const double expectedCutoff = oq::applyMap(b.plugin->manifest.params[0], 2000.0, targets[0][0]);
    EXPECT_EQ(cutoff.target, expectedCutoff);
    EXPECT_GT(cutoff.ticksLeft, 0); // ramped, not jumped
    EXPECT_EQ(wave.start, 2.0);     // the oscillator's "square" (stepped at once)
}

TEST(Program, UserSamplesSwapWhatPlays) {
    PackageFixture f = oqtest::effectWithSample();
    auto plugin = std::make_shared<const oq::ParsedPlugin>(oq::parsePlugin(f.package()));
    oq::Globals g;
    std::vector<std::unique_ptr<oq::SampleData>> defaults;
    defaults.push_back(std::make_unique<oq::SampleData>());
    const oq::SampleData* def = defaults[0].get();
    oq::Program p(plugin, oq::compile(*plugin, 48000.0), 48000.0, g, std::move(defaults));
    EXPECT_EQ(p.currentSample(0), def);
    auto* user = new oq::SampleData();
    auto* refused = new oq::SampleData();
    {
        oqtest::RealtimeScope guard("sample swap");
        EXPECT_EQ(p.setSample(0, user), nullptr);
        EXPECT_EQ(p.setSample(3, refused), refused); // no such slot: handed back
    }
    delete refused;
    EXPECT_EQ(p.currentSample(0), user);
    EXPECT_EQ(p.setSample(0, nullptr), user);
    EXPECT_EQ(p.currentSample(0), def);
    EXPECT_EQ(p.setSample(0, user), nullptr); // the program now owns it and frees it
}

TEST(Program, VoicesRenderNotesIntoTheVoicesSum) {
    Built b = build(oqtest::sineInstrument(2));
    {
        oqtest::RealtimeScope guard("notes");
        b.program->noteOn(69, 127, 1);
    }
    EXPECT_EQ(b.program->voicePool().voices().size(), 4u); // 2 + 2 spares
    b.tick();
    const oq::AudioBuf out = b.tick({9});
    float peak = 0;
    for (float v : out.L) peak = std::max(peak, std::fabs(v));
    EXPECT_GT(peak, 0.1f);
    const oq::Voice& v = b.program->voicePool().voices()[0];
    EXPECT_EQ(v.ctx[oq::VoiceContext::Pitch][31], 69.0f);
    EXPECT_EQ(v.ctx[oq::VoiceContext::Gate][31], 1.0f);
    EXPECT_EQ(v.noteRandom, oq::VoicePool::noteRandom(1));
    {
        oqtest::RealtimeScope guard("reset");
        b.program->reset();
    }
    EXPECT_EQ(b.program->voicePool().voices()[0].state, oq::Voice::Free);
    const oq::AudioBuf silent = b.tick();
    for (float s : silent.L) ASSERT_EQ(s, 0.0f);
}

// Voices are rendered node by node across all busy voices, and filters and
// envelopes of several voices are processed together. A voice must still
// render exactly what it renders alone: notes with different velocities
// (so different envelope levels and sustain moments), started and released
// at scattered offsets, played together, against each note played alone and
// the solo renders summed in voice order.
TEST(Program, AVoiceRendersTheSameWhateverElsePlays) {
    PackageFixture f = PackageFixture::instrument();
    Json& voice = f.doc("dsp/graph.json")["voice"];
    voice["nodes"].push_back(Json::parse(
        R"({"id": "fenv", "type": "adsr@1", "params": {"attack": 1, "decay": 25, "sustain": 20, "velSens": 100}})"));
    voice["nodes"][1]["params"]["res"] = 40;
    voice["nodes"][2]["params"] = Json::parse(R"({"attack": 2, "decay": 15, "sustain": 50, "release": 30,
                                                  "velSens": 100})");
    voice["connections"].push_back(Json::parse(R"({"from": "fenv.out", "to": "filter.cutoff", "amount": 3})"));
    constexpr int kNotes = 7;
    std::vector<NoteEvent> events;
    for (int k = 0; k < kNotes; ++k) {
        events.push_back({k / 2, (k * 7) % 32, 40 + 5 * k, 30 + 13 * k});
        if (k % 3 != 2) events.push_back({100 + 9 * k, (k * 11) % 32, 40 + 5 * k, 0});
    }
    constexpr int kTicks = 220;
    // Together, noting the notes in voice order once all have started (the
    // order in which the voices are summed).
    std::vector<int> order;
    const std::vector<float> together = renderNotes(
        f, events, kTicks, [](const NoteEvent&) { return true; }, false,
        [&order](const oq::Program& p, int t) {
            if (t != 10) return;
            for (const oq::Voice& v : p.voicePool().voices()) {
                if (v.state != oq::Voice::Free) order.push_back(v.note);
            }
        });
    ASSERT_EQ(order.size(), static_cast<std::size_t>(kNotes));
    std::vector<float> summed(together.size(), 0.0f);
    for (const int note : order) {
        const std::vector<float> alone = renderNotes(
            f, events, kTicks, [note](const NoteEvent& e) { return e.note == note; }, false);
        for (std::size_t i = 0; i < summed.size(); ++i) summed[i] += alone[i];
    }
    expectSameBits(together, summed);
}

// A render call that takes a tick's note events itself (voices rendering
// ahead of the stretch being played, lazy mixing) must give the same bits as
// rendering the tick stretch by stretch with the events applied between: a
// storm of notes on few voices (retriggers, releases, steals by age and by
// level, a mod section and the gate feeding the voices).
TEST(Program, NotesListedInACallPlayAsCutsBetweenThem) {
    struct Variant {
        const char* steal;
        bool gate;   // the graph reads note.gate
        int release; // ms; a short one ends releases inside ticks
        int density; // up to density - 1 events per tick
    };
    const Variant variants[] = {{"oldest", true, 15, 5},
                                {"quietest", true, 15, 5},
                                {"oldest", false, 15, 5},
                                {"quietest", false, 15, 5},
                                {"oldest", false, 1, 3}};
    for (const auto& [steal, gate, release, density] : variants) {
        SCOPED_TRACE(std::string(steal) + (gate ? ", gate read" : "") + ", release " + std::to_string(release));
        PackageFixture f = PackageFixture::instrument();
        Json& graph = f.doc("dsp/graph.json");
        graph["voice"]["config"]["voices"] = 5;
        graph["voice"]["config"]["steal"] = steal;
        graph["voice"]["nodes"][2]["params"] = Json::parse(R"({"attack": 3, "decay": 20, "sustain": 60})");
        graph["voice"]["nodes"][2]["params"]["release"] = release;
        graph["mod"] = Json::parse(R"({"nodes": [{"id": "lfo1", "type": "lfo@1", "params": {"rate": 30}}]})");
        graph["voice"]["connections"].push_back(
            Json::parse(R"({"from": "mod:lfo1.out", "to": "amp.gain", "amount": 3})"));
        // The gate drops when a voice is stolen: a stolen voice must not
        // have run on with its gate open.
        if (gate)
            graph["voice"]["connections"].push_back(
                Json::parse(R"({"from": "note.gate", "to": "amp.gain", "amount": 2})"));
        std::vector<NoteEvent> events;
        std::uint32_t r = 7;
        auto pick = [&r](int n) {
            r = r * 1664525u + 1013904223u;
            return static_cast<int>((r >> 8) % static_cast<std::uint32_t>(n));
        };
        for (int t = 0; t < 160; ++t) {
            for (int k = pick(density); k > 0; --k)
                events.push_back({t, pick(32), 48 + pick(10), pick(3) == 0 ? 0 : 20 + pick(100)});
        }
        const auto all = [](const NoteEvent&) { return true; };
        expectSameBits(renderNotes(f, events, 160, all, false), renderNotes(f, events, 160, all, true));
    }
}

TEST(Program, AFreeVoiceStartingMidTickCarriesNothingOfTheLastNote) {
    PackageFixture f = oqtest::sineInstrument(1);
    Json& voice = f.doc("dsp/graph.json")["voice"];
    voice["nodes"].push_back(Json::parse(R"({"id": "mx", "type": "mix@1", "params": {"mix": 50}})"));
    voice["nodes"].push_back(Json::parse(R"({"id": "dly", "type": "delay@1", "params": {"time": 1, "mix": 100}})"));
    voice["connections"] = Json::parse(R"([
      {"from": "osc.out", "to": "mx.dry"},
      {"from": "mx.out", "to": "dly.in"},
      {"from": "dly.out", "to": "mx.wet"}])");
    voice["output"] = "mx.out";
    Built b = build(f);
    const oq::Voice& v = b.program->voicePool().voices()[0];
    // The delay's output is what the delayed connection reads a tick later.
    const oq::Node& delay = *v.table[static_cast<std::size_t>(b.node("dly"))];
    b.program->noteOn(69, 127, 1);
    for (int t = 0; t < 4; ++t) b.tick();
    b.program->noteOff(69);
    int guard = 0;
    while (v.state != oq::Voice::Free && guard++ < 1000) b.tick();
    ASSERT_EQ(v.state, oq::Voice::Free);
    bool stale = false;
    for (float s : delay.outputs[0].cur.L) stale = stale || s != 0.0f;
    ASSERT_TRUE(stale) << "the probe needs the last note's samples in the buffer";

    oq::AudioBuf out;
    {
        oqtest::RealtimeScope rt("mid-tick start");
        b.program->advanceTick();
        b.program->render(0, 16, out);
        b.program->noteOn(60, 100, 2);
        b.program->render(16, 16, out);
        b.program->endTick();
    }
    for (int i = 0; i < 16; ++i) {
        ASSERT_EQ(delay.outputs[0].prev.L[i], 0.0f) << i;
    }
}

} // namespace
