// Engine performance against Faust and Csound, measured in the same run.
//
//   P1 sub16   16 held voices (saw -> swept low-pass -> amp envelope), 48 kHz,
//              10 s, blocks of 512 and 64; and with 7-voice unison
//   P2 events  P1 with 64 note-ons and 64 note-offs per 512-sample block at
//              random offsets, against the same events on tick boundaries
//   P3 fx5     eq -> saturate 2x -> chorus -> delay -> reverb on stereo noise
//   P4 load    load and prepare of a package with a 60 s stereo 44.1 kHz
//              sample, against libsndfile + libsamplerate (sinc medium)
//
// Faust plays sub16 through its own voice allocator (mydsp_poly, one voice
// patch, one compute per voice); the "Faust par" rows are the same 16 voices
// written out side by side in a single patch (one loop for all voices), the
// fastest form Faust can be given, for context. The Faust voice
// (faust/voice.dsp) writes out the engine's voice node for node; --check
// renders both for the same notes and shows how closely they agree. The
// Faust effect chain (faust/fx5.dsp) is the same chain in Faust's library
// forms, without the engine's oversampling.
//
// Figures: CPU seconds per second of audio (thread CPU time, median of
// several runs), the worst block over 10,000 blocks of 64 samples that
// include a burst of notes and a program swap, and ratios engine / peer;
// at the end the engine / Faust time ratios of P1 and P3, which
// scripts/bench.sh prints again beside the instruction ratios of
// scripts/callgrind.sh. The Faust and Csound sides are present when the
// build found them.
//
// usage: oq_perf_bench [--runs N] [--quick]
//        oq_perf_bench --only P1|P2|P3|P4   one section of the report
//        oq_perf_bench --check              the engine's and the Faust peers' P1 renders
//                                           compared (fails when they stray apart)
//        oq_perf_bench --work P1|P2|P2aligned|P3|P4   one small fixed engine render for
//                                           callgrind (scripts/callgrind.sh)
//        oq_perf_bench --work P1faust|P1faustpar|P3faust   the same renders of the Faust
//                                           peer (its voice allocator, its side-by-side
//                                           patch, the effect chain)
//        P1, P3 and their Faust cases take "/512" (P1/512 ...): blocks of 512
//        instead of 64
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <samplerate.h>
#include <sndfile.h>

#include "runtime/engine.h"
#include "runtime/output_stage.h"
#include "support/bench_packages.h"

#if OQ_BENCH_FAUST
#include <faust/dsp/dsp.h>
#include <faust/gui/UI.h>
#include <faust/gui/meta.h>

#include "faust_dsps.h"
#endif
#if OQ_BENCH_CSOUND
#include <csound/csound.h>
#endif

namespace {

constexpr double kRate = 48000.0;
constexpr int kVoices = 16;

double cpuNow() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double wallNow() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    if (v.empty()) return 0.0;
    const std::size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

double measure(int runs, const std::function<double()>& once) {
    std::vector<double> v;
    for (int i = 0; i < runs; ++i) v.push_back(once());
    return median(v);
}

// Seeded noise for effect inputs.
struct Noise {
    std::uint32_t s = 1;
    float next() {
        s = s * 1664525u + 1013904223u;
        return static_cast<float>(static_cast<double>(s >> 8) / 16777216.0 - 0.5);
    }
    void fill(std::vector<float>& v) {
        for (float& x : v) x = next();
    }
};

// ---------------------------------------------------------------- engine side

void sendNote(oq::Engine& e, int status, int note, int vel, int offset) {
    const std::uint8_t m[3] = {static_cast<std::uint8_t>(status), static_cast<std::uint8_t>(note),
                               static_cast<std::uint8_t>(vel)};
    e.midi(m, 3, offset);
}

int chordNote(int i) {
    return 36 + 3 * i;
}

// One block of the engine, apart from the rig's input noise: callgrind counts
// the render alone inside this function (scripts/callgrind.sh).
extern "C" __attribute__((noinline)) void oqBenchEngineBlock(oq::Engine& engine, const float* const* in,
                                                             float* const* out, int frames) {
    engine.process(in, out, frames);
}

struct EngineRig {
    std::unique_ptr<oq::Engine> engine;
    oq::EntryMap entries;
    bool effect = false;
    int block = 512;
    std::vector<float> inL, inR, outL, outR;
    Noise noise;

    EngineRig(oq::EntryMap m, bool isEffect, int blockSize)
        : engine(std::make_unique<oq::Engine>(blockSize, kRate)), entries(std::move(m)), effect(isEffect),
          block(blockSize), inL(static_cast<std::size_t>(blockSize)), inR(static_cast<std::size_t>(blockSize)),
          outL(static_cast<std::size_t>(blockSize)), outR(static_cast<std::size_t>(blockSize)) {
        if (engine->load(oq::Package{entries}) != 0) {
            std::fprintf(stderr, "engine load failed: %s\n", engine->lastError().c_str());
            std::exit(1);
        }
        if (!effect)
            for (int i = 0; i < kVoices; ++i) sendNote(*engine, 0x90, chordNote(i), 100, 0);
    }
    void swapProgram() {
        if (engine->load(oq::Package{entries}) != 0) std::exit(1);
    }
    // One block, or its first `frames` samples.
    void render(int frames = 0) {
        const int n = frames > 0 ? frames : block;
        float* out[2] = {outL.data(), outR.data()};
        if (effect) {
            noise.fill(inL);
            noise.fill(inR);
            const float* in[2] = {inL.data(), inR.data()};
            oqBenchEngineBlock(*engine, in, out, n);
        } else {
            oqBenchEngineBlock(*engine, nullptr, out, n);
        }
    }
};

// CPU seconds per second of audio for `seconds` of audio.
double engineCpu(const oq::EntryMap& m, bool effect, int block, double seconds) {
    EngineRig rig(m, effect, block);
    const long blocks = static_cast<long>(seconds * kRate / block);
    const double t0 = cpuNow();
    for (long b = 0; b < blocks; ++b) rig.render();
    return (cpuNow() - t0) / seconds;
}

// The worst block (seconds) over 10,000 blocks of 64: a burst of note-offs
// and 16 note-ons at block 2000, a program swap at block 5000.
double engineWorst(const oq::EntryMap& m, bool effect) {
    EngineRig rig(m, effect, 64);
    double worst = 0.0;
    for (int b = 0; b < 10000; ++b) {
        if (!effect && b == 2000)
            for (int i = 0; i < kVoices; ++i) {
                sendNote(*rig.engine, 0x80, chordNote(i), 0, 0);
                sendNote(*rig.engine, 0x90, chordNote(i) + 1, 110, 3 * i);
            }
        if (b == 5000) rig.swapProgram();
        const double t0 = wallNow();
        rig.render();
        worst = std::max(worst, wallNow() - t0);
        rig.engine->collect();
    }
    return worst;
}

// P2: 64 note-ons and 64 note-offs per 512-sample block, at seeded random
// offsets or the same offsets rounded down to the tick.
struct Ev {
    int offset;
    int status;
    int note;
};

std::vector<std::vector<Ev>> eventScript(long blocks, bool aligned) {
    std::vector<std::vector<Ev>> all(static_cast<std::size_t>(blocks));
    std::uint32_t s = 777;
    auto rnd = [&s](int n) {
        s = s * 1664525u + 1013904223u;
        return static_cast<int>((s >> 8) % static_cast<std::uint32_t>(n));
    };
    std::vector<int> held;
    for (auto& evs : all) {
        std::vector<int> on;
        for (int i = 0; i < 64; ++i) {
            const int note = 36 + rnd(60);
            evs.push_back(Ev{rnd(512), 0x90, note});
            on.push_back(note);
        }
        for (int note : held) evs.push_back(Ev{rnd(512), 0x80, note});
        held = on;
        if (aligned)
            for (Ev& e : evs) e.offset &= ~(oq::kTickSize - 1);
        std::stable_sort(evs.begin(), evs.end(), [](const Ev& a, const Ev& b) { return a.offset < b.offset; });
    }
    return all;
}

double engineEvents(const oq::EntryMap& m, bool aligned, double seconds) {
    EngineRig rig(m, false, 512);
    const long blocks = static_cast<long>(seconds * kRate / 512);
    const auto script = eventScript(blocks, aligned);
    const double t0 = cpuNow();
    for (long b = 0; b < blocks; ++b) {
        for (const Ev& e : script[static_cast<std::size_t>(b)]) sendNote(*rig.engine, e.status, e.note, 100, e.offset);
        rig.render();
    }
    return (cpuNow() - t0) / seconds;
}

// ---------------------------------------------------------------- P4

struct MemFile {
    const std::vector<std::uint8_t>* bytes;
    sf_count_t pos = 0;
};

sf_count_t vlen(void* u) {
    return static_cast<sf_count_t>(static_cast<MemFile*>(u)->bytes->size());
}
sf_count_t vseek(sf_count_t off, int whence, void* u) {
    auto* f = static_cast<MemFile*>(u);
    const auto size = static_cast<sf_count_t>(f->bytes->size());
    sf_count_t p = whence == SEEK_SET ? off : whence == SEEK_CUR ? f->pos + off : size + off;
    f->pos = std::clamp<sf_count_t>(p, 0, size);
    return f->pos;
}
sf_count_t vread(void* ptr, sf_count_t count, void* u) {
    auto* f = static_cast<MemFile*>(u);
    const auto size = static_cast<sf_count_t>(f->bytes->size());
    const sf_count_t n = std::min(count, size - f->pos);
    std::memcpy(ptr, f->bytes->data() + f->pos, static_cast<std::size_t>(n));
    f->pos += n;
    return n;
}
sf_count_t vwrite(const void*, sf_count_t, void*) {
    return 0;
}
sf_count_t vtell(void* u) {
    return static_cast<MemFile*>(u)->pos;
}

// libsndfile decode + libsamplerate conversion of the WAV to 48 kHz.
double peerDecode(const std::vector<std::uint8_t>& wav) {
    const double t0 = wallNow();
    SF_VIRTUAL_IO io{vlen, vseek, vread, vwrite, vtell};
    MemFile mf{&wav};
    SF_INFO info{};
    SNDFILE* f = sf_open_virtual(&io, SFM_READ, &info, &mf);
    if (f == nullptr) std::exit(1);
    std::vector<float> in(static_cast<std::size_t>(info.frames * info.channels));
    sf_readf_float(f, in.data(), info.frames);
    sf_close(f);
    const double ratio = kRate / info.samplerate;
    std::vector<float> out(static_cast<std::size_t>(static_cast<double>(info.frames) * ratio + 64) *
                           static_cast<std::size_t>(info.channels));
    SRC_DATA d{};
    d.data_in = in.data();
    d.input_frames = static_cast<long>(info.frames);
    d.data_out = out.data();
    d.output_frames = static_cast<long>(out.size() / static_cast<std::size_t>(info.channels));
    d.src_ratio = ratio;
    if (src_simple(&d, SRC_SINC_MEDIUM_QUALITY, info.channels) != 0) std::exit(1);
    return wallNow() - t0;
}

struct LoadTimes {
    double load = 0.0;
    double prepare = 0.0;
};

LoadTimes engineLoad(const oq::EntryMap& m) {
    oq::Engine e(512, kRate);
    e.prepare(512, kRate);
    LoadTimes t;
    double t0 = wallNow();
    if (e.load(oq::Package{m}) != 0) std::exit(1);
    t.load = wallNow() - t0;
    t0 = wallNow();
    if (e.prepare(256, kRate) != 0) std::exit(1);
    t.prepare = wallNow() - t0;
    return t;
}

// ---------------------------------------------------------------- Faust side

#if OQ_BENCH_FAUST
// One block of Faust, counted by callgrind as the engine's is.
extern "C" __attribute__((noinline)) void oqBenchFaustBlock(dsp& d, float** in, float** out, int frames) {
    d.compute(frames, in, out);
}

struct FaustRig {
    std::unique_ptr<dsp> d;
    int block;
    std::vector<float> inL, inR, outL, outR;
    Noise noise;
    FaustRig(std::unique_ptr<dsp> made, int b)
        : d(std::move(made)), block(b), inL(static_cast<std::size_t>(b)), inR(static_cast<std::size_t>(b)),
          outL(static_cast<std::size_t>(b)), outR(static_cast<std::size_t>(b)) {
        d->init(static_cast<int>(kRate));
    }
    // One block, or its first `frames` samples.
    void render(int frames = 0) {
        float* in[2] = {inL.data(), inR.data()};
        float* out[2] = {outL.data(), outR.data()};
        if (d->getNumInputs() > 0) {
            noise.fill(inL);
            noise.fill(inR);
        }
        oqBenchFaustBlock(*d, in, out, frames > 0 ? frames : block);
    }
};

using FaustMaker = std::unique_ptr<dsp> (*)();

// sub16 through Faust's own voice allocator: one voice patch, 16 held notes.
std::vector<int> chord() {
    std::vector<int> notes;
    for (int i = 0; i < kVoices; ++i) notes.push_back(chordNote(i));
    return notes;
}
std::unique_ptr<dsp> faustPoly1() {
    return oqbench::makeFaustPoly(oqbench::makeFaustVoice1(), chord());
}
std::unique_ptr<dsp> faustPoly7() {
    return oqbench::makeFaustPoly(oqbench::makeFaustVoice7(), chord());
}

double faustCpu(FaustMaker make, int block, double seconds) {
    FaustRig rig(make(), block);
    const long blocks = static_cast<long>(seconds * kRate / block);
    const double t0 = cpuNow();
    for (long b = 0; b < blocks; ++b) rig.render();
    return (cpuNow() - t0) / seconds;
}

// ---------------------------------------------------------------- peer check

// The engine's sub16 and a Faust peer rendered for the same notes: the 16
// chord notes held from the start, released at 1 s, 1.5 s in blocks of 64.
// The peers write out the engine's voice, so the two renders should match
// closely: the same pitch, envelopes and cutoff sweep. A peer that does less
// (or other) work shows here.
struct Render {
    std::vector<float> L, R;
};

constexpr int kCheckBlock = 64;
constexpr int kCheckBlocks = 1125; // 1.5 s
constexpr int kCheckRelease = 750; // 1 s

Render engineCheckRender(int unison) {
    EngineRig rig(unison == 1 ? oqbench::sub16(1) : oqbench::sub16(7), false, kCheckBlock);
    Render r;
    for (int b = 0; b < kCheckBlocks; ++b) {
        if (b == kCheckRelease)
            for (int i = 0; i < kVoices; ++i) sendNote(*rig.engine, 0x80, chordNote(i), 0, 0);
        rig.render();
        r.L.insert(r.L.end(), rig.outL.begin(), rig.outL.end());
        r.R.insert(r.R.end(), rig.outR.begin(), rig.outR.end());
    }
    return r;
}

// Faust's render through the engine's output stage (DC blocker, limiter,
// clamp), which the engine runs on every mix and the Faust patches lack.
Render faustCheckRender(FaustMaker make) {
    FaustRig rig(make(), kCheckBlock);
    oq::OutputStage stage;
    stage.prepare(kRate);
    Render r;
    std::vector<float> l(kCheckBlock), rr(kCheckBlock);
    for (int b = 0; b < kCheckBlocks; ++b) {
        if (b == kCheckRelease) oqbench::releaseNotes(*rig.d);
        rig.render();
        bool bad = false;
        stage.run(rig.outL.data(), rig.outR.data(), l.data(), rr.data(), kCheckBlock, bad);
        r.L.insert(r.L.end(), l.begin(), l.end());
        r.R.insert(r.R.end(), rr.begin(), rr.end());
    }
    return r;
}

struct Agreement {
    double residualDb = 0.0; // the difference's RMS against the engine's, dB
    double largest = 0.0;    // the largest sample difference
    double peak = 0.0;       // the engine's largest sample
    double levelDb = 0.0;    // the largest difference of 10 ms levels, dB
};

Agreement compare(const Render& e, const Render& f) {
    Agreement a;
    double diff = 0.0, sig = 0.0;
    const std::size_t n = e.L.size();
    constexpr std::size_t kWindow = 480;
    for (std::size_t w = 0; w + kWindow <= n; w += kWindow) {
        double we = 0.0, wf = 0.0;
        for (std::size_t i = w; i < w + kWindow; ++i) {
            for (const auto& [x, y] : {std::pair{e.L[i], f.L[i]}, std::pair{e.R[i], f.R[i]}}) {
                const double d = static_cast<double>(y) - static_cast<double>(x);
                diff += d * d;
                we += static_cast<double>(x) * static_cast<double>(x);
                wf += static_cast<double>(y) * static_cast<double>(y);
                a.largest = std::max(a.largest, std::fabs(d));
                a.peak = std::max(a.peak, std::fabs(static_cast<double>(x)));
            }
        }
        sig += we;
        // Windows down to -80 dB of full scale count towards the levels.
        if (we > 2.0 * kWindow * 1e-8) a.levelDb = std::max(a.levelDb, std::fabs(10.0 * std::log10(wf / we)));
    }
    a.residualDb = 10.0 * std::log10(diff / sig);
    return a;
}

// Prints the agreement of each peer; false when one strays further than a
// peer doing the engine's work can (residual above -40 dB, or a 10 ms level
// more than 0.5 dB apart).
bool checkPeers() {
    std::printf("Peer check: engine against Faust, 16 notes held 1 s then released, 1.5 s in blocks of 64\n");
    bool ok = true;
    for (int unison : {1, 7}) {
        const Render e = engineCheckRender(unison);
        const std::pair<const char*, FaustMaker> peers[] = {
            {"allocator", unison == 1 ? faustPoly1 : faustPoly7},
            {"side by side", unison == 1 ? oqbench::makeFaustSub16 : oqbench::makeFaustSub16Uni}};
        for (const auto& [what, make] : peers) {
            const Agreement a = compare(e, faustCheckRender(make));
            const bool close = a.residualDb <= -40.0 && a.levelDb <= 0.5;
            ok = ok && close;
            std::printf("  unison %d, %-12s residual %7.1f dB, largest difference %.2e (engine peak %.3f), "
                        "10 ms levels within %.3f dB%s\n",
                        unison, what, a.residualDb, a.largest, a.peak, a.levelDb, close ? "" : "  NOT CLOSE");
        }
    }
    return ok;
}

// Notes cannot be restarted from outside a static Faust patch: the burst is
// a clear of every state, the swap a fresh instance initialisation.
double faustWorst(FaustMaker make) {
    FaustRig rig(make(), 64);
    double worst = 0.0;
    for (int b = 0; b < 10000; ++b) {
        if (b == 2000) rig.d->instanceClear();
        if (b == 5000) rig.d->instanceInit(static_cast<int>(kRate));
        const double t0 = wallNow();
        rig.render();
        worst = std::max(worst, wallNow() - t0);
    }
    return worst;
}
#endif

// ---------------------------------------------------------------- Csound side

#if OQ_BENCH_CSOUND
std::string csoundPatch(int unison) {
    std::string orc = R"(<CsoundSynthesizer>
<CsInstruments>
sr = 48000
ksmps = 32
nchnls = 2
0dbfs = 1
instr 1
  icps = cpsmidinn(p4)
  kf mxadsr 0.005, 3, 0.001, 0.3
  ka mxadsr 0.005, 0.2, 0.7, 0.3
  asig = 0
)";
    for (int j = 0; j < unison; ++j) {
        const double det = unison > 1 ? (2.0 * j / (unison - 1) - 1.0) * 0.2 : 0.0;
        orc += "  asig += vco2(0.25, icps * " + std::to_string(std::pow(2.0, det / 12.0)) + ")\n";
    }
    orc += R"(  kcf = 400 * powoftwo(2 * kf)
  af zdf_2pole asig, kcf, 0.55, 0
  af = af * ka * 0.25
  outs af, af
endin
</CsInstruments>
<CsScore>
)";
    for (int i = 0; i < kVoices; ++i) orc += "i1 0 3600 " + std::to_string(chordNote(i)) + "\n";
    orc += "</CsScore>\n</CsoundSynthesizer>\n";
    return orc;
}

struct CsoundRig {
    CSOUND* cs = nullptr;
    explicit CsoundRig(int unison) {
        csoundSetDefaultMessageCallback([](CSOUND*, int, const char*, va_list) {});
        cs = csoundCreate(nullptr);
        csoundSetOption(cs, "-n");
        csoundSetOption(cs, "-d");
        csoundSetOption(cs, "-m0");
        if (csoundCompileCsdText(cs, csoundPatch(unison).c_str()) != 0 || csoundStart(cs) != 0) {
            std::fprintf(stderr, "csound failed to start\n");
            std::exit(1);
        }
    }
    ~CsoundRig() { csoundDestroy(cs); }
    // One block: its ticks, and the output copied out as a host would.
    void render(int block, std::vector<float>& outL, std::vector<float>& outR) {
        for (int k = 0; k < block / 32; ++k) {
            csoundPerformKsmps(cs);
            const MYFLT* sp = csoundGetSpout(cs);
            for (int i = 0; i < 32; ++i) {
                outL[static_cast<std::size_t>(k * 32 + i)] = static_cast<float>(sp[2 * i]);
                outR[static_cast<std::size_t>(k * 32 + i)] = static_cast<float>(sp[2 * i + 1]);
            }
        }
    }
};

double csoundCpu(int unison, int block, double seconds) {
    CsoundRig rig(unison);
    std::vector<float> l(static_cast<std::size_t>(block)), r(static_cast<std::size_t>(block));
    const long blocks = static_cast<long>(seconds * kRate / block);
    const double t0 = cpuNow();
    for (long b = 0; b < blocks; ++b) rig.render(block, l, r);
    return (cpuNow() - t0) / seconds;
}

double csoundWorst(int unison) {
    CsoundRig rig(unison);
    std::vector<float> l(64), r(64);
    double worst = 0.0;
    for (int b = 0; b < 10000; ++b) {
        if (b == 2000)
            for (int i = 0; i < kVoices; ++i)
                csoundInputMessage(rig.cs, ("i1 0 3600 " + std::to_string(chordNote(i) + 1)).c_str());
        const double t0 = wallNow();
        rig.render(64, l, r);
        worst = std::max(worst, wallNow() - t0);
    }
    return worst;
}
#endif

// ---------------------------------------------------------------- report

void row(const char* what, double engine, double peer, const char* peerName) {
    if (peer > 0.0)
        std::printf("  %-34s engine %9.5f  %-7s %9.5f  ratio %6.2f\n", what, engine, peerName, peer, engine / peer);
    else
        std::printf("  %-34s engine %9.5f  %-7s %9s\n", what, engine, peerName, "n/a");
}

void worstRow(const char* what, double engine, double peer, const char* peerName) {
    if (peer > 0.0)
        std::printf("  %-34s engine %7.1f us  %-7s %7.1f us  ratio %6.2f\n", what, engine * 1e6, peerName, peer * 1e6,
                    engine / peer);
    else
        std::printf("  %-34s engine %7.1f us  %-7s %10s\n", what, engine * 1e6, peerName, "n/a");
}

// One second of audio in blocks of `block`, the last one shorter when the
// block does not divide the second (a rig takes any count up to its block).
template <typename Rig> void renderSecond(Rig& rig, int block) {
    const int total = static_cast<int>(kRate);
    for (int done = 0; done < total; done += block) rig.render(std::min(block, total - done));
}

// The fixed renders callgrind counts: a case name, optionally followed by
// "/512" for blocks of 512 instead of 64 (P1 and P3, engine and Faust). Not
// inlined, so that the script can collect exactly this function. False for
// a case this build does not have.
extern "C" __attribute__((noinline)) bool oqBenchWork(const char* which) {
    std::string name = which;
    int block = 64;
    if (const std::size_t slash = name.find('/'); slash != std::string::npos) {
        block = std::atoi(name.c_str() + slash + 1);
        name.resize(slash);
        if (block != 64 && block != 512) return false;
        if (name != "P1" && name != "P3" && name.rfind("P1faust", 0) != 0 && name != "P3faust") return false;
    }
    if (name == "P1") {
        EngineRig rig(oqbench::sub16(1), false, block);
        renderSecond(rig, block);
    } else if (name == "P2" || name == "P2aligned") {
        EngineRig rig(oqbench::sub16(1), false, 512);
        const auto script = eventScript(94, name == "P2aligned");
        for (const auto& evs : script) {
            for (const Ev& e : evs) sendNote(*rig.engine, e.status, e.note, 100, e.offset);
            rig.render();
        }
    } else if (name == "P3") {
        EngineRig rig(oqbench::fx5(), true, block);
        renderSecond(rig, block);
    } else if (name == "P4") {
        static const auto wav = oqbench::noiseWav(10.0, 44100);
        (void)engineLoad(oqbench::longSample(wav));
    }
#if OQ_BENCH_FAUST
    else if (name == "P1faust") {
        FaustRig rig(faustPoly1(), block);
        renderSecond(rig, block);
    } else if (name == "P1faustpar") {
        FaustRig rig(oqbench::makeFaustSub16(), block);
        renderSecond(rig, block);
    } else if (name == "P3faust") {
        FaustRig rig(oqbench::makeFaustFx5(), block);
        renderSecond(rig, block);
    }
#endif
    else {
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    int runs = 5;
    double seconds = 10.0;
    std::string only;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--check") == 0) {
#if OQ_BENCH_FAUST
            return checkPeers() ? 0 : 1;
#else
            std::printf("Peer check: this build has no Faust peer\n");
            return 0;
#endif
        }
        if (std::strcmp(argv[i], "--work") == 0 && i + 1 < argc) {
            if (oqBenchWork(argv[i + 1])) return 0;
            std::fprintf(stderr, "no such case in this build: %s\n", argv[i + 1]);
            return 2;
        }
        if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
        if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc) only = argv[++i];
        if (std::strcmp(argv[i], "--quick") == 0) {
            runs = 1;
            seconds = 2.0;
        }
    }
    std::printf("Engine performance, 48 kHz, median of %d runs; CPU seconds per second of audio\n", runs);

    const oq::EntryMap p1 = oqbench::sub16(1);
    const oq::EntryMap p1u = oqbench::sub16(7);
    const oq::EntryMap p3 = oqbench::fx5();
    double p1Ratio = 0.0;
    // Engine / Faust processor time, blocks of 512 and 64 (unison 1 for P1).
    double p1Time[2] = {0.0, 0.0}, p3Time[2] = {0.0, 0.0};
    double split = 0.0, aligned = 0.0, p2Ratio = 0.0;
    const auto section = [&](const char* name) { return only.empty() || only == name; };

    if (section("P1")) {
        std::printf("P1 sub16 (16 voices, %g s)\n", seconds);
        for (int unison : {1, 7}) {
            const oq::EntryMap& m = unison == 1 ? p1 : p1u;
            for (int block : {512, 64}) {
                const double e = measure(runs, [&] { return engineCpu(m, false, block, seconds); });
                double f = 0.0, fp = 0.0, c = 0.0;
#if OQ_BENCH_FAUST
                f = measure(runs, [&] { return faustCpu(unison == 1 ? faustPoly1 : faustPoly7, block, seconds); });
                fp = measure(runs, [&] {
                    return faustCpu(unison == 1 ? oqbench::makeFaustSub16 : oqbench::makeFaustSub16Uni, block, seconds);
                });
#endif
#if OQ_BENCH_CSOUND
                c = measure(runs, [&] { return csoundCpu(unison, block, seconds); });
#endif
                char what[64];
                std::snprintf(what, sizeof what, "unison %d, block %d, vs Faust", unison, block);
                row(what, e, f, "faust");
                std::snprintf(what, sizeof what, "unison %d, block %d, vs Faust par", unison, block);
                row(what, e, fp, "faust");
                std::snprintf(what, sizeof what, "unison %d, block %d, vs Csound", unison, block);
                row(what, e, c, "csound");
                if (unison == 1 && block == 512 && f > 0.0) p1Ratio = e / f;
                if (unison == 1 && f > 0.0) p1Time[block == 512 ? 0 : 1] = e / f;
            }
        }
        {
            const double e = median({engineWorst(p1, false), engineWorst(p1, false), engineWorst(p1, false)});
            double f = 0.0, c = 0.0;
#if OQ_BENCH_FAUST
            f = median({faustWorst(faustPoly1), faustWorst(faustPoly1), faustWorst(faustPoly1)});
#endif
#if OQ_BENCH_CSOUND
            c = median({csoundWorst(1), csoundWorst(1), csoundWorst(1)});
#endif
            worstRow("worst of 10,000 blocks of 64, Faust", e, f, "faust");
            worstRow("worst of 10,000 blocks of 64, Csound", e, c, "csound");
        }
    }

    if (section("P2")) {
        std::printf("P2 event stress (64 note-ons + 64 note-offs per 512 block, %g s)\n", seconds);
        // The two scripts run in turn and the ratio is taken pair by pair:
        // measured one after the other, the halves would see different
        // machine speeds on a shared host.
        std::vector<double> splits, aligns, ratios;
        for (int r = 0; r < 2 * runs + 1; ++r) {
            splits.push_back(engineEvents(p1, false, seconds));
            aligns.push_back(engineEvents(p1, true, seconds));
            ratios.push_back(splits.back() / aligns.back());
        }
        split = median(splits);
        aligned = median(aligns);
        p2Ratio = median(ratios);
        std::printf("  %-34s engine %9.5f  %-7s %9.5f  ratio %6.2f  (median of %zu pairs)\n",
                    "random offsets vs tick-aligned", split, "aligned", aligned, p2Ratio, ratios.size());
        worstRow("worst of 10,000 blocks of 64", median({engineWorst(p1, false), engineWorst(p1, false)}), 0.0, "-");
    }

    if (section("P3")) {
        std::printf("P3 fx5 (stereo noise, %g s; the Faust chain has no oversampling)\n", seconds);
        for (int block : {512, 64}) {
            const double e = measure(runs, [&] { return engineCpu(p3, true, block, seconds); });
            double f = 0.0;
#if OQ_BENCH_FAUST
            f = measure(runs, [&] { return faustCpu(oqbench::makeFaustFx5, block, seconds); });
#endif
            char what[64];
            std::snprintf(what, sizeof what, "block %d, vs Faust", block);
            row(what, e, f, "faust");
            if (f > 0.0) p3Time[block == 512 ? 0 : 1] = e / f;
        }
        {
            const double e = median({engineWorst(p3, true), engineWorst(p3, true), engineWorst(p3, true)});
            double f = 0.0;
#if OQ_BENCH_FAUST
            f = median({faustWorst(oqbench::makeFaustFx5), faustWorst(oqbench::makeFaustFx5),
                        faustWorst(oqbench::makeFaustFx5)});
#endif
            worstRow("worst of 10,000 blocks of 64", e, f, "faust");
        }
    }

    if (section("P4")) {
        std::printf("P4 load (60 s stereo 44.1 kHz 16-bit WAV, converted to 48 kHz; wall seconds)\n");
        {
            const auto wav = oqbench::noiseWav(60.0, 44100);
            const oq::EntryMap m = oqbench::longSample(wav);
            std::vector<double> loads, prepares, peers;
            for (int i = 0; i < runs; ++i) {
                const LoadTimes t = engineLoad(m);
                loads.push_back(t.load);
                prepares.push_back(t.prepare);
                peers.push_back(peerDecode(wav));
            }
            const double peer = median(peers);
            row("load vs libsndfile+libsamplerate", median(loads), peer, "sf+src");
            row("prepare vs libsndfile+libsamplerate", median(prepares), peer, "sf+src");
            std::printf("  %-34s engine %9.5f  (CPU s per s of sample)\n", "load per second of sample",
                        median(loads) / 60.0);
            const double w = median({engineWorst(m, false), engineWorst(m, false), engineWorst(m, false)});
            worstRow("worst of 10,000 blocks of 64 (play)", w, 0.0, "-");
        }
    }

    std::printf("Targets: P1 engine/faust <= 2.0 (now %.2f); P2 random/aligned <= 1.3 (now %.2f); "
                "P4 load/peer <= 2.0\n",
                p1Ratio, p2Ratio);
    // Beside the instruction ratios of scripts/callgrind.sh (blocks of 64).
    if (p1Time[1] > 0.0 || p3Time[1] > 0.0)
        std::printf("Engine / Faust processor time: P1 %.2f (blocks of 512) %.2f (64), P3 %.2f (512) %.2f (64)\n",
                    p1Time[0], p1Time[1], p3Time[0], p3Time[1]);
    return 0;
}
