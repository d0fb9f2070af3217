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
// fastest form Faust can be given, for context.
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
//        oq_perf_bench --work P1|P2|P2aligned|P3|P4   one small fixed engine render for
//                                           callgrind (scripts/callgrind.sh)
//        oq_perf_bench --work P1faust|P1faustpar|P3faust   the same renders of the Faust
//                                           peer (its voice allocator, its side-by-side
//                                           patch, the effect chain)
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
    void render() {
        float* out[2] = {outL.data(), outR.data()};
        if (effect) {
            noise.fill(inL);
            noise.fill(inR);
            const float* in[2] = {inL.data(), inR.data()};
            oqBenchEngineBlock(*engine, in, out, block);
        } else {
            oqBenchEngineBlock(*engine, nullptr, out, block);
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
    void render() {
        float* in[2] = {inL.data(), inR.data()};
        float* out[2] = {outL.data(), outR.data()};
        if (d->getNumInputs() > 0) {
            noise.fill(inL);
            noise.fill(inR);
        }
        oqBenchFaustBlock(*d, in, out, block);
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

// The fixed renders callgrind counts. Not inlined, so that the script can
// collect exactly this function. False for a case this build does not have.
extern "C" __attribute__((noinline)) bool oqBenchWork(const char* which) {
    if (std::strcmp(which, "P1") == 0) {
        EngineRig rig(oqbench::sub16(1), false, 64);
        for (int b = 0; b < 750; ++b) rig.render(); // 1 s
    } else if (std::strcmp(which, "P2") == 0 || std::strcmp(which, "P2aligned") == 0) {
        EngineRig rig(oqbench::sub16(1), false, 512);
        const auto script = eventScript(94, std::strcmp(which, "P2aligned") == 0);
        for (const auto& evs : script) {
            for (const Ev& e : evs) sendNote(*rig.engine, e.status, e.note, 100, e.offset);
            rig.render();
        }
    } else if (std::strcmp(which, "P3") == 0) {
        EngineRig rig(oqbench::fx5(), true, 64);
        for (int b = 0; b < 750; ++b) rig.render();
    } else if (std::strcmp(which, "P4") == 0) {
        static const auto wav = oqbench::noiseWav(10.0, 44100);
        (void)engineLoad(oqbench::longSample(wav));
    }
#if OQ_BENCH_FAUST
    else if (std::strcmp(which, "P1faust") == 0) {
        FaustRig rig(faustPoly1(), 64);
        for (int b = 0; b < 750; ++b) rig.render();
    } else if (std::strcmp(which, "P1faustpar") == 0) {
        FaustRig rig(oqbench::makeFaustSub16(), 64);
        for (int b = 0; b < 750; ++b) rig.render();
    } else if (std::strcmp(which, "P3faust") == 0) {
        FaustRig rig(oqbench::makeFaustFx5(), 64);
        for (int b = 0; b < 750; ++b) rig.render();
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
