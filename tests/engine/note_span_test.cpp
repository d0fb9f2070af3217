// The engine lets a program take the note events of a render call itself
// instead of cutting the call at each of them. That must change no bit of
// output: every package here plays the same storm of notes, pedal moves,
// bends and controllers twice, once with notes listed and once cut at every
// note as the engine does while a program fades out, at several block sizes.
// The storms reach retriggers, steals by age and by level, releases ending
// inside ticks, a gate and a mod section feeding the voices, glides, mono and
// legato voices, a delayed connection, main-section effects and, in the loud
// package, bad samples that reset everything in the middle of a render with
// notes still to come. Every block runs inside the real-time guard.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "runtime/engine.h"
#include "support/alloc_guard.h"
#include "support/bench_packages.h"
#include "support/engine_harness.h"
#include "support/package_fixture.h"

namespace {

using oqtest::Json;
using oqtest::PackageFixture;

struct Played {
    std::vector<float> out; // left and right per block
    std::vector<std::uint64_t> noteCounters;
    std::vector<double> lastPitches;
    int silentAfterSound = 0; // samples that are exactly 0 right after a loud one
};

// A seeded storm: per block up to `density` events at random offsets (some
// sharing a sample): note-ons and note-offs on a narrow range of notes (so
// notes retrigger and steal), and now and then the pedal, the pitch wheel or
// the modulation wheel.
struct Storm {
    std::uint32_t seed = 3;
    int density = 10;
    int pick(int n) {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<int>((seed >> 8) % static_cast<std::uint32_t>(n));
    }
    void queue(oq::Engine& e, int block) {
        const int events = pick(density + 1);
        int last = 0;
        for (int k = 0; k < events; ++k) {
            const int offset = pick(4) == 0 ? last : pick(block);
            last = offset;
            const int kind = pick(20);
            std::uint8_t m[3] = {0, 0, 0};
            if (kind < 11) {
                m[0] = 0x90;
                m[1] = static_cast<std::uint8_t>(48 + pick(14));
                m[2] = static_cast<std::uint8_t>(1 + pick(127));
            } else if (kind < 17) {
                m[0] = pick(2) == 0 ? 0x80 : 0x90; // a note-on of velocity 0 is a note-off
                m[1] = static_cast<std::uint8_t>(48 + pick(14));
            } else if (kind == 17) {
                m[0] = 0xB0;
                m[1] = 64;
                m[2] = static_cast<std::uint8_t>(pick(2) * 127);
            } else if (kind == 18) {
                m[0] = 0xE0;
                m[1] = static_cast<std::uint8_t>(pick(128));
                m[2] = static_cast<std::uint8_t>(pick(128));
            } else {
                m[0] = 0xB0;
                m[1] = 1;
                m[2] = static_cast<std::uint8_t>(pick(128));
            }
            e.midi(m, 3, offset);
        }
    }
};

Played play(const oq::EntryMap& package, int block, int blocks, bool splitAtNotes, bool effect, int density) {
    oq::Engine engine(block, 48000.0);
    engine.setSplitAtNotes(splitAtNotes);
    EXPECT_EQ(engine.load(oq::Package{package}), 0) << engine.lastError();
    Storm storm;
    storm.density = density;
    std::vector<float> inL(static_cast<std::size_t>(block)), inR(inL), outL(inL), outR(inL);
    std::uint32_t noise = 7;
    Played p;
    float previous = 0.0f;
    for (int b = 0; b < blocks; ++b) {
        for (std::size_t i = 0; i < inL.size(); ++i) {
            noise = noise * 1664525u + 1013904223u;
            inL[i] = static_cast<float>(static_cast<double>(noise >> 8) / 16777216.0 - 0.5);
            inR[i] = -inL[i];
        }
        const float* in[2] = {inL.data(), inR.data()};
        float* out[2] = {outL.data(), outR.data()};
        {
            oqtest::RealtimeScope guard("note storm");
            storm.queue(engine, block);
            engine.process(effect ? in : nullptr, out, block);
        }
        for (float v : outL) {
            if (v == 0.0f && std::fabs(previous) > 0.5f) ++p.silentAfterSound;
            previous = v;
        }
        p.out.insert(p.out.end(), outL.begin(), outL.end());
        p.out.insert(p.out.end(), outR.begin(), outR.end());
        if (const oq::Program* program = engine.currentProgram()) {
            p.noteCounters.push_back(program->voicePool().noteCounter());
            p.lastPitches.push_back(program->voicePool().lastPitch());
        }
        engine.collect();
    }
    return p;
}

void expectSame(const Played& listed, const Played& cut) {
    ASSERT_EQ(listed.out.size(), cut.out.size());
    float peak = 0.0f;
    for (std::size_t i = 0; i < listed.out.size(); ++i) {
        ASSERT_EQ(std::bit_cast<std::uint32_t>(listed.out[i]), std::bit_cast<std::uint32_t>(cut.out[i]))
            << "sample " << i;
        peak = std::max(peak, std::fabs(listed.out[i]));
    }
    EXPECT_GT(peak, 0.05f); // the storm was heard
    EXPECT_EQ(listed.noteCounters, cut.noteCounters);
    EXPECT_EQ(listed.lastPitches, cut.lastPitches);
}

// The fixture instrument (saw -> filter -> amp, an envelope as amp envelope)
// with its voice section changed by `edit`.
oq::EntryMap instrument(const std::function<void(Json& graph)>& edit) {
    PackageFixture f = PackageFixture::instrument();
    Json& graph = f.doc("dsp/graph.json");
    graph["voice"]["nodes"][2]["params"] = Json::parse(R"({"attack": 2, "decay": 30, "sustain": 60, "release": 8})");
    edit(graph);
    return f.entries();
}

// A saw driven through five +24 dB gains and a gain that follows the
// velocity: loud notes go past the output stage's limit of 1000000 and
// reset everything, quieter ones play.
oq::EntryMap loud() {
    return instrument([](Json& graph) {
        Json& voice = graph["voice"];
        voice["nodes"] = Json::parse(R"([
          {"id": "osc", "type": "osc@1", "params": {"wave": "saw", "level": 6}},
          {"id": "filter", "type": "svf@1", "params": {"mode": "lp", "cutoff": 2000}},
          {"id": "env", "type": "adsr@1", "params": {"attack": 1, "decay": 20, "sustain": 50, "release": 5}},
          {"id": "g1", "type": "gain@1", "params": {"gain": 24}},
          {"id": "g2", "type": "gain@1", "params": {"gain": 24}},
          {"id": "g3", "type": "gain@1", "params": {"gain": 24}},
          {"id": "g4", "type": "gain@1", "params": {"gain": 24}},
          {"id": "g5", "type": "gain@1", "params": {"gain": 24}},
          {"id": "amp", "type": "gain@1", "params": {"gain": -40, "amp": 0}}])");
        voice["connections"] = Json::parse(R"([
          {"from": "osc.out", "to": "filter.in"}, {"from": "filter.out", "to": "g1.in"},
          {"from": "g1.out", "to": "g2.in"}, {"from": "g2.out", "to": "g3.in"},
          {"from": "g3.out", "to": "g4.in"}, {"from": "g4.out", "to": "g5.in"},
          {"from": "g5.out", "to": "amp.in"},
          {"from": "env.out", "to": "amp.amp", "amount": 1},
          {"from": "note.vel", "to": "amp.gain", "amount": 40}])");
        voice["config"]["voices"] = 4;
    });
}

// Notes under a release too long to end: half of them (by note.random) are
// silent, so their voices end by the quiet rule after 2400 quiet samples
// (played sparsely, so that they live that long).
oq::EntryMap quiet() {
    return instrument([](Json& graph) {
        Json& voice = graph["voice"];
        voice["nodes"] = Json::parse(R"([
          {"id": "osc", "type": "osc@1", "params": {"wave": "saw"}},
          {"id": "filter", "type": "svf@1", "params": {"mode": "lp", "cutoff": 2000}},
          {"id": "env", "type": "adsr@1", "params": {"attack": 1, "decay": 20, "sustain": 60, "release": 3000}},
          {"id": "amp", "type": "gain@1", "params": {"gain": -40, "amp": 0}}])");
        voice["connections"] = Json::parse(R"([
          {"from": "osc.out", "to": "filter.in"},
          {"from": "filter.out", "to": "amp.in"},
          {"from": "env.out", "to": "amp.amp", "amount": 1},
          {"from": "note.random", "to": "amp.gain", "amount": 60}])");
        voice["config"]["voices"] = 16;
    });
}

TEST(NoteSpans, ListedNotesRenderAsCutsAtEveryNote) {
    struct Case {
        const char* name;
        oq::EntryMap package;
        bool effect = false;
        int density = 10; // events per block, at most
    };
    const std::vector<Case> cases = {
        {"sub16", oqbench::sub16(1)},
        {"few voices, steal oldest", instrument([](Json& g) { g["voice"]["config"]["voices"] = 3; })},
        {"steal quietest", instrument([](Json& g) {
             g["voice"]["config"]["voices"] = 3;
             g["voice"]["config"]["steal"] = "quietest";
         })},
        {"gate read, mod section", instrument([](Json& g) {
             g["voice"]["config"]["voices"] = 4;
             g["mod"] = Json::parse(R"({"nodes": [{"id": "lfo1", "type": "lfo@1", "params": {"rate": 30}}]})");
             g["voice"]["connections"].push_back(
                 Json::parse(R"({"from": "note.gate", "to": "filter.cutoff", "amount": 1})"));
             g["voice"]["connections"].push_back(
                 Json::parse(R"({"from": "mod:lfo1.out", "to": "amp.gain", "amount": 3})"));
         })},
        {"glide always", instrument([](Json& g) {
             g["voice"]["config"]["glide"] = 3;
             g["voice"]["config"]["glideMode"] = "always";
         })},
        {"mono", instrument([](Json& g) {
             g["voice"]["config"]["mode"] = "mono";
             g["voice"]["config"]["glide"] = 2;
         })},
        {"legato", instrument([](Json& g) {
             g["voice"]["config"]["mode"] = "legato";
             g["voice"]["config"]["glide"] = 2;
         })},
        {"delayed feedback, main effects", instrument([](Json& g) {
             Json& voice = g["voice"];
             voice["nodes"].push_back(Json::parse(R"({"id": "mx", "type": "mix@1", "params": {"mix": 30}})"));
             voice["nodes"].push_back(
                 Json::parse(R"({"id": "dly", "type": "delay@1", "params": {"time": 1, "mix": 100}})"));
             voice["connections"].push_back(Json::parse(R"({"from": "amp.out", "to": "mx.dry"})"));
             voice["connections"].push_back(Json::parse(R"({"from": "mx.out", "to": "dly.in"})"));
             voice["connections"].push_back(Json::parse(R"({"from": "dly.out", "to": "mx.wet"})"));
             voice["output"] = "mx.out";
             g["main"] = Json::parse(R"({"nodes": [
                 {"id": "cho", "type": "chorus@1", "params": {"rate": 3, "depth": 40, "mix": 50}},
                 {"id": "rev", "type": "reverb@1", "params": {"mix": 30}}],
               "connections": [{"from": "voices", "to": "cho.in"}, {"from": "cho.out", "to": "rev.in"},
                               {"from": "modwheel", "to": "cho.depth", "amount": 30}],
               "output": "rev.out"})");
         })},
        {"loud", loud()},
        {"quiet", quiet(), false, 2},
        {"effect", oqbench::fx5(), true},
    };
    for (const Case& c : cases) {
        for (const int block : {64, 100, 333}) {
            SCOPED_TRACE(std::string(c.name) + ", block " + std::to_string(block));
            const int blocks = 36000 / block;
            const Played listed = play(c.package, block, blocks, false, c.effect, c.density);
            const Played cut = play(c.package, block, blocks, true, c.effect, c.density);
            expectSame(listed, cut);
            if (std::string(c.name) == "loud") {
                EXPECT_GT(cut.silentAfterSound, 10); // resets happened
            }
        }
    }
}

} // namespace
