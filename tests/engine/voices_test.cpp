#include "runtime/voices.h"

#include <bit>
#include <climits>
#include <cmath>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/alloc_guard.h"

namespace {

// A stand-in amp envelope: a level the test sets, and a count of the calls
// the pool makes.
class FakeEnv final : public oq::Node {
  public:
    void process(int, int) override {}
    void reset() override { ++resets; }
    void noteOff() override { ++noteOffs; }
    float level() const override { return lvl; }
    bool finished() const override { return done || idleAt >= 0; }
    // Idle from tick offset idleAt on (-1: not idle), as an envelope that
    // rendered past it tells.
    bool finishedBy(int end) const override { return done || (idleAt >= 0 && idleAt < end); }
    float lvl = 0.0f;
    bool done = false;
    int idleAt = -1;
    int resets = 0;
    int noteOffs = 0;
};

// The pool's masks name exactly the voices in each state.
void expectMasksMatchStates(const oq::VoicePool& pool) {
    for (int state = oq::Voice::Free; state <= oq::Voice::Stolen; ++state) {
        std::uint64_t expected = 0;
        for (const oq::Voice& v : pool.voices()) {
            if (v.state == state) expected |= std::uint64_t{1} << v.index;
        }
        ASSERT_EQ(pool.inState(state), expected) << "state " << state;
    }
}

// Runs a script of whitespace-separated steps on the pool, inside the guard:
//   on<n>  note on (velocity 100)   off<n> note off   pd / pu  pedal down / up
//   all    all notes off            r<k>   render k samples (ticks of 32)
// Rendering fills every busy voice's context and mixes its (silent) output,
// and moves the pool's clock on.
void run(oq::VoicePool& pool, const std::string& script, std::uint32_t& noteId) {
    std::istringstream in(script);
    std::string step;
    std::vector<std::string> steps;
    while (in >> step) steps.push_back(step);
    oqtest::RealtimeScope guard("voice pool");
    for (const std::string& s : steps) {
        if (s.rfind("on", 0) == 0) {
            pool.noteOn(std::stoi(s.substr(2)), 100, ++noteId);
        } else if (s.rfind("off", 0) == 0) {
            pool.noteOff(std::stoi(s.substr(3)));
        } else if (s == "pd") {
            pool.sustain(true);
        } else if (s == "pu") {
            pool.sustain(false);
        } else if (s == "all") {
            pool.allNotesOff();
        } else if (s[0] == 'r') {
            long left = std::stol(s.substr(1));
            while (left > 0) {
                const int n = static_cast<int>(std::min<long>(left, oq::kTickSize));
                for (oq::Voice& v : pool.voices()) {
                    if (v.state == oq::Voice::Free) continue;
                    pool.fillVoiceCtx(v, 0, n, 0.0f);
                    v.started = v.retriggered = false;
                    const int cuts[2] = {0, n};
                    pool.mixStretches(v, cuts, 1);
                }
                pool.setTime(pool.time() + static_cast<std::uint64_t>(n));
                left -= n;
            }
        } else {
            ADD_FAILURE() << "bad step " << s;
        }
        expectMasksMatchStates(pool);
    }
}

// A pool of `voices` configured voices (poly, oldest stolen, 48 kHz).
void configure(oq::VoicePool& pool, int voices, bool stealQuietest = false) {
    oq::VoiceConfig cfg;
    cfg.voices = voices;
    cfg.stealQuietest = stealQuietest;
    pool.configure(cfg);
}

std::string states(const oq::VoicePool& pool) {
    std::string out;
    for (const oq::Voice& v : pool.voices()) out += "FHRS"[v.state];
    return out;
}

struct Scenario {
    const char* name;
    int mode;
    double glideMs;
    bool glideAlways;
    const char* script;
    const char* states; // per pool voice: F free, H held, R releasing, S stolen
    int voice;          // the voice whose pitch is checked
    int note;
    double pitch; // its glideNow
};

class VoiceScenarios : public ::testing::TestWithParam<Scenario> {};

TEST_P(VoiceScenarios, StatesAndPitch) {
    const Scenario& s = GetParam();
    oq::VoicePool pool;
    oq::VoiceConfig cfg;
    cfg.voices = 4;
    cfg.mode = s.mode;
    cfg.glideMs = s.glideMs;
    cfg.glideAlways = s.glideAlways;
    cfg.sampleRate = 48000.0;
    pool.configure(cfg);
    std::uint32_t id = 0;
    run(pool, s.script, id);
    EXPECT_EQ(states(pool), s.states);
    const oq::Voice& v = pool.voices()[static_cast<std::size_t>(s.voice)];
    EXPECT_EQ(v.note, s.note);
    EXPECT_NEAR(v.glideNow, s.pitch, 1e-9);
}

constexpr int P = oq::VoiceConfig::Poly;
constexpr int M = oq::VoiceConfig::Mono;
constexpr int L = oq::VoiceConfig::Legato;

INSTANTIATE_TEST_SUITE_P(
    Table, VoiceScenarios,
    ::testing::Values(
        Scenario{"poly_fifth_note_steals_oldest", P, 0, false, "on60 on62 on64 on65 on67", "SHHHHF", 4, 67, 67},
        Scenario{"stolen_voice_frees_after_5ms", P, 0, false, "on60 on62 on64 on65 on67 r256", "FHHHHF", 4, 67, 67},
        Scenario{"steal_oldest_skips_released_age", P, 0, false, "on60 on62 off60 on64 on65 on67", "SHHHHF", 0, 60, 60},
        Scenario{"poly_same_note_retriggers", P, 0, false, "on60 off60 on60", "HFFFFF", 0, 60, 60},
        Scenario{"poly_release_then_quiet_frees", P, 0, false, "on60 off60 r2400", "FFFFFF", 0, 60, 60},
        Scenario{"poly_release_not_yet_quiet_long", P, 0, false, "on60 off60 r2368", "RFFFFF", 0, 60, 60},
        Scenario{"poly_glide_always_from_last_pitch", P, 100, true, "on60 on64", "HHFFFF", 1, 64, 60},
        Scenario{"poly_glide_always_half_way", P, 100, true, "on60 on64 r2400", "HHFFFF", 1, 64, 62},
        Scenario{"poly_glide_legato_mode_never_glides", P, 100, false, "on60 on64", "HHFFFF", 1, 64, 64},
        Scenario{"legato_glides_without_retrigger", L, 100, false, "on60 on64 r2400", "HFFFFF", 0, 64, 62},
        Scenario{"legato_glide_arrives", L, 100, false, "on60 on64 r4800", "HFFFFF", 0, 64, 64},
        Scenario{"legato_release_glides_back", L, 100, false, "on60 on64 r4800 off64 r2400", "HFFFFF", 0, 60, 62},
        Scenario{"legato_no_glide_time_jumps", L, 0, false, "on60 on64", "HFFFFF", 0, 64, 64},
        Scenario{"legato_last_note_off_releases", L, 0, false, "on60 on64 off64 off60", "RFFFFF", 0, 60, 60},
        Scenario{"mono_retriggers_and_jumps", M, 100, false, "on60 on64", "HFFFFF", 0, 64, 64},
        Scenario{"mono_always_glides_from_current", M, 100, true, "on60 on64 r2400", "HFFFFF", 0, 64, 62},
        Scenario{"mono_fallback_glides_in_mono", M, 100, false, "on60 on64 off64", "HFFFFF", 0, 60, 64},
        Scenario{"pedal_keeps_released_key_held", P, 0, false, "pd on60 off60", "HFFFFF", 0, 60, 60},
        Scenario{"pedal_up_releases", P, 0, false, "pd on60 off60 pu", "RFFFFF", 0, 60, 60},
        Scenario{"all_notes_off_releases_held", P, 0, false, "on60 on62 all", "RRFFFF", 1, 62, 62}),
    [](const ::testing::TestParamInfo<Scenario>& p) { return std::string(p.param.name); });

TEST(VoicePool, GateFollowsHeldStateIncludingSustain) {
    oq::VoicePool pool;
    configure(pool, 2);
    std::uint32_t id = 0;
    run(pool, "pd on60 off60 r32", id);
    EXPECT_EQ(pool.voices()[0].ctx[oq::VoiceContext::Gate][31], 1.0f);
    EXPECT_TRUE(pool.voices()[0].sustained);
    run(pool, "pu r32", id);
    EXPECT_EQ(pool.voices()[0].ctx[oq::VoiceContext::Gate][31], 0.0f);
    EXPECT_EQ(pool.voices()[0].ctx[oq::VoiceContext::Vel][0], 100.0f / 127.0f);
    EXPECT_EQ(pool.voices()[0].velocity, static_cast<double>(100.0f / 127.0f));
}

// The pitch row: the note plus the bend (range 2) at every sample of the
// tick, written again whenever it moves; a glide writes it sample by
// sample, and the same pitch as before the glide, once it has arrived back,
// must be written whole again.
TEST(VoicePool, PitchRowFollowsBendAndGlide) {
    oq::VoicePool pool;
    oq::VoiceConfig cfg;
    cfg.voices = 2;
    cfg.mode = oq::VoiceConfig::Legato;
    cfg.glideMs = 1.0; // 48 samples
    pool.configure(cfg);
    oqtest::RealtimeScope guard("pitch row");
    oq::Voice& v = *pool.noteOn(60, 100, 1);
    const auto expectRow = [&v](float pitch, const char* what) {
        for (int i = 0; i < oq::kTickSize; ++i) ASSERT_EQ(v.ctx[oq::VoiceContext::Pitch][i], pitch) << what << " " << i;
    };
    pool.fillVoiceCtx(v, 0, 32, 0.0f);
    expectRow(60.0f, "no bend");
    pool.fillVoiceCtx(v, 0, 32, 0.5f);
    expectRow(61.0f, "bent up");
    pool.fillVoiceCtx(v, 16, 16, 0.5f);
    expectRow(61.0f, "the same bend, part of a tick");
    pool.fillVoiceCtx(v, 0, 32, -0.25f);
    expectRow(59.5f, "bent down");
    pool.fillVoiceCtx(v, 0, 32, 0.0f);
    pool.noteOn(64, 100, 2); // legato: glides up, then back on release
    pool.fillVoiceCtx(v, 0, 32, 0.0f);
    EXPECT_GT(v.ctx[oq::VoiceContext::Pitch][31], v.ctx[oq::VoiceContext::Pitch][0]);
    EXPECT_LT(v.ctx[oq::VoiceContext::Pitch][31], 64.0f);
    pool.noteOff(64);
    for (int t = 0; t < 4; ++t) pool.fillVoiceCtx(v, 0, 32, 0.0f);
    EXPECT_EQ(v.glideNow, 60.0);
    pool.fillVoiceCtx(v, 0, 32, 0.0f);
    expectRow(60.0f, "arrived back");
}

TEST(VoicePool, StealQuietestPicksLowestLevelThenOldest) {
    oq::VoicePool pool;
    configure(pool, 4, true);
    std::vector<FakeEnv*> envs;
    for (oq::Voice& v : pool.voices()) {
        auto env = std::make_unique<FakeEnv>();
        envs.push_back(env.get());
        v.ampEnv = env.get();
        v.nodes.push_back(std::move(env));
    }
    std::uint32_t id = 0;
    run(pool, "on60 on62 on64 on65", id);
    envs[0]->lvl = 0.5f;
    envs[1]->lvl = 0.1f;
    envs[2]->lvl = 0.1f;
    envs[3]->lvl = 0.9f;
    run(pool, "on67", id);
    EXPECT_EQ(states(pool), "HSHHHF"); // equal levels: the older of voices 1 and 2
    EXPECT_EQ(envs[1]->noteOffs, 0);   // a stolen voice gets no note-off
    EXPECT_EQ(envs[4]->resets, 1);     // the spare started from free: reset once
    // The amp envelope ending a release frees the voice at once.
    run(pool, "off60", id);
    EXPECT_EQ(envs[0]->noteOffs, 1);
    envs[0]->done = true;
    run(pool, "r1", id);
    EXPECT_EQ(pool.voices()[0].state, oq::Voice::Free);
}

// With no voice free, a note takes the stolen voice with the smallest fade,
// and it starts from full level. The pool tells that voice by steal time:
// equal fades go to the first in pool order, and in the second case the
// voice stolen first is not the first in pool order (voice 0 was
// retriggered, so voice 1 is older).
TEST(VoicePool, ANoteTakesTheStolenVoiceWithTheSmallestFade) {
    struct Case {
        const char* name;
        int voices;
        const char* before; // ends with every voice busy
        const char* busy;
        const char* after;
        int taken; // the voice that plays the new note
    } cases[] = {
        {"one voice, spares stolen", 1, "on60 on61 on62", "SSH", "HSS", 0},
        {"stolen first, not first in the pool", 2, "on60 on62 on60 r8 on64 r8 on65 r8", "SSHH", "SHSH", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        oq::VoicePool pool;
        configure(pool, c.voices);
        std::uint32_t id = 0;
        run(pool, c.before, id);
        ASSERT_EQ(states(pool), c.busy);
        double smallest = 2.0;
        for (const oq::Voice& v : pool.voices()) {
            if (v.state == oq::Voice::Stolen) smallest = std::min(smallest, v.fade);
        }
        ASSERT_EQ(pool.voices()[static_cast<std::size_t>(c.taken)].fade, smallest);
        run(pool, "r10 on77", id);
        EXPECT_EQ(states(pool), c.after);
        EXPECT_EQ(pool.voices()[static_cast<std::size_t>(c.taken)].note, 77);
        EXPECT_EQ(pool.voices()[static_cast<std::size_t>(c.taken)].fade, 1.0);
    }
}

// The listener hears of each state change before it is made: it sees the
// voice still in its old state.
TEST(VoicePool, TheListenerHearsOfEveryChangeBeforeIt) {
    // Written inside the real-time guard: no allocation.
    struct Recorder final : oq::VoicePool::Listener {
        char heard[64] = {};
        int n = 0;
        void voiceChanging(oq::Voice& v) override {
            heard[n++] = static_cast<char>('0' + v.index);
            heard[n++] = "FHRS"[v.state];
            heard[n++] = ' ';
        }
    };
    oq::VoicePool pool;
    Recorder recorder;
    configure(pool, 2);
    pool.setListener(&recorder);
    std::uint32_t id = 0;
    // start, start, release, retrigger of the releasing voice, steal of
    // the oldest and start of a spare, pedal-held key then pedal up.
    run(pool, "on60 on62 off62 on62 on64 pd off64 pu", id);
    EXPECT_STREQ(recorder.heard, "0F 1F 1H 1R 0H 2F 2H ");
    EXPECT_EQ(states(pool), "SHRF");
}

// A releasing voice's judgments over several stretches at once, against
// the rule taken stretch by stretch: the quiet count grows by a stretch
// whose peak stays below 1e-6 and starts again after one that reaches it
// (a pair whose larger magnitude is not a number leaves the peak alone);
// the voice is freed at the end of the stretch where the count reaches
// int(0.05 x rate) or its envelope has finished by then.
TEST(VoicePool, ReleasingVoicesAreJudgedAtTheEndOfEachStretch) {
    struct Case {
        const char* name;
        int quietBefore; // the count when the stretches begin
        int loudAt;      // a sample at 1e-3 there (-1: none)
        bool nanAt7;     // sample 7: left not a number, right loud
        int idleAt;      // the envelope went idle there (-1: it has not)
        std::vector<int> cuts;
        int quietAfter; // expected count (when still releasing)
        bool freed;
    };
    constexpr int kLimit = 2400; // at 48 kHz
    const Case cases[] = {
        {"silent", 100, -1, false, -1, {0, 5, 20, 32}, 132, false},
        {"loud in the first stretch", 100, 3, false, -1, {0, 5, 20, 32}, 27, false},
        {"loud in the last stretch", 100, 31, false, -1, {0, 5, 20, 32}, 0, false},
        {"loud at a stretch's first sample", 100, 20, false, -1, {0, 5, 20, 32}, 0, false},
        {"loud at a stretch's last sample", 0, 19, false, -1, {0, 5, 20, 32}, 12, false},
        {"not a number leaves the peak alone", 100, -1, true, -1, {0, 5, 20, 32}, 132, false},
        {"quiet long enough inside", kLimit - 10, -1, false, -1, {0, 5, 20, 32}, 0, true},
        {"quiet long enough at the end", kLimit - 32, -1, false, -1, {0, 5, 20, 32}, 0, true},
        {"finished inside", 0, 1, false, 12, {0, 5, 20, 32}, 0, true},
        {"stretch from the middle", 50, -1, false, -1, {9, 16}, 57, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        oq::VoicePool pool;
        configure(pool, 1);
        oq::Voice& v = pool.voices()[0];
        auto env = std::make_unique<FakeEnv>();
        FakeEnv* e = env.get();
        v.ampEnv = e;
        v.nodes.push_back(std::move(env));
        oq::Out out;
        v.output = &out;
        std::uint32_t id = 0;
        run(pool, "on60 off60", id);
        ASSERT_EQ(v.state, oq::Voice::Releasing);
        for (int i = 0; i < oq::kTickSize; ++i) out.cur.L[i] = out.cur.R[i] = (i % 2 == 0 ? 4e-7f : -3e-7f);
        if (c.loudAt >= 0) out.cur.R[c.loudAt] = 1e-3f;
        if (c.nanAt7) {
            out.cur.L[7] = std::nanf("");
            out.cur.R[7] = 0.5f;
        }
        e->idleAt = c.idleAt;
        v.quietSamples = c.quietBefore;
        {
            oqtest::RealtimeScope guard("judgments");
            pool.mixStretches(v, c.cuts.data(), static_cast<int>(c.cuts.size()) - 1);
        }
        EXPECT_EQ(v.state == oq::Voice::Free, c.freed);
        if (!c.freed) {
            EXPECT_EQ(v.quietSamples, c.quietAfter);
        }
        // The share is the output as it is up to the voice's end, then none.
        int freeFrom = c.cuts.back();
        if (c.freed) {
            for (std::size_t k = 1; k < c.cuts.size(); ++k) {
                const bool quiet = c.quietBefore + (c.cuts[k] - c.cuts[0]) >= kLimit;
                if (quiet || (c.idleAt >= 0 && c.idleAt < c.cuts[k])) {
                    freeFrom = c.cuts[k];
                    break;
                }
            }
        }
        for (int i = c.cuts.front(); i < c.cuts.back(); ++i) {
            const float expected = i < freeFrom ? out.cur.R[i] : 0.0f;
            ASSERT_EQ(std::bit_cast<std::uint32_t>(v.mix.R[i]), std::bit_cast<std::uint32_t>(expected)) << i;
        }
    }
}

TEST(VoicePool, FreeStartClearsOutputsButRetriggerKeepsThem) {
    oq::VoicePool pool;
    configure(pool, 1);
    oq::Voice& v = pool.voices()[0];
    auto env = std::make_unique<FakeEnv>();
    env->outputs.resize(1);
    FakeEnv* e = env.get();
    v.nodes.push_back(std::move(env));
    e->outputs[0].cur.L[3] = 0.7f;
    e->outputs[0].prev.R[5] = 0.4f;
    std::uint32_t id = 0;
    run(pool, "on60", id);
    EXPECT_EQ(e->outputs[0].cur.L[3], 0.0f);
    EXPECT_EQ(e->outputs[0].prev.R[5], 0.0f);
    EXPECT_TRUE(v.started);
    e->outputs[0].cur.L[3] = 0.7f;
    v.started = false;
    run(pool, "on60", id); // retrigger: node state stays
    EXPECT_TRUE(v.retriggered);
    EXPECT_EQ(e->outputs[0].cur.L[3], 0.7f);
    EXPECT_EQ(e->resets, 1);
}

TEST(VoicePool, NoteRandomValues) {
    EXPECT_EQ(oq::VoicePool::noteRandom(1), 0.09201281517744064f);
    EXPECT_EQ(oq::VoicePool::noteRandom(2), 0.186894029378891f);
    EXPECT_EQ(oq::VoicePool::noteRandom(3), -0.8752501010894775f);
    EXPECT_EQ(static_cast<double>(oq::VoicePool::noteRandom(1)), 0.09201281517744064);
}

TEST(VoicePool, EmptyPoolIgnoresNotes) {
    oq::VoicePool pool;
    configure(pool, 0);
    std::uint32_t id = 0;
    run(pool, "on60 off60 pd pu all", id);
    EXPECT_TRUE(pool.voices().empty());
    EXPECT_TRUE(pool.heldNotes().empty());
}

// The pool's per-rate figures come from a few operations whatever the rate:
// a rate far past any the engine accepts neither overflows the quiet limit
// nor counts its fade step by step.
TEST(VoicePool, RateFiguresAreBoundedAtAnyRate) {
    struct Case {
        double rate;
        int quietLimit;
        std::uint64_t fadeMin, fadeMax;
    };
    const Case cases[] = {
        {48000.0, 2400, 240, 241},
        {768000.0, 38400, 3840, 3841},
        {1e15, INT_MAX, 5'000'000'000'000, 5'000'000'000'001},
        {std::numeric_limits<double>::max(), INT_MAX, 1'000'000'000'000'000'000, 1'000'000'000'000'000'000},
    };
    for (const Case& c : cases) {
        oq::VoicePool pool;
        oq::VoiceConfig cfg;
        cfg.voices = 2;
        cfg.sampleRate = c.rate;
        pool.configure(cfg);
        EXPECT_EQ(pool.quietLimit(), c.quietLimit) << c.rate;
        EXPECT_GE(pool.fadeOutSamples(), c.fadeMin) << c.rate;
        EXPECT_LE(pool.fadeOutSamples(), c.fadeMax) << c.rate;
    }
}

} // namespace
