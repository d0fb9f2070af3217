// Renders a package through oq::Engine with a fixed MIDI and parameter
// script (and a fixed input signal for effects) and writes the output as raw
// interleaved 32-bit floats. Used to check that every build renders the same
// bits: the tool is built at several optimisation levels and run with the
// processor's flush-to-zero mode set and cleared by the caller.
//
// usage: oq_determinism_render <package.oq | folder> <out.raw> [--ftz | --no-ftz] [--seconds N]
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif

#include "maths/fm.h"
#include "package/package.h"
#include "package/package_reader.h"
#include "runtime/engine.h"

namespace {

void setHostFlushToZero(bool on) {
#if defined(__SSE__) || defined(__x86_64__)
    const unsigned bits = 0x8000u | 0x0040u;
    _mm_setcsr(on ? (_mm_getcsr() | bits) : (_mm_getcsr() & ~bits));
#else
    (void)on;
#endif
}

void note(oq::Engine& e, int status, int a, int b, int offset) {
    const std::uint8_t m[3] = {static_cast<std::uint8_t>(status), static_cast<std::uint8_t>(a),
                               static_cast<std::uint8_t>(b)};
    e.midi(m, 3, offset);
}

// The script for the block starting at sample `at` (blocks of kBlock).
void script(oq::Engine& e, long block) {
    static const int chord[] = {48, 55, 60, 64, 67, 71, 74, 79};
    const long beat = block % 120;
    if (beat == 0) e.transport(1, 0, 123.0, static_cast<double>(block) / 60.0);
    if (beat == 3) {
        for (int i = 0; i < 5; ++i) note(e, 0x90, chord[(block / 120 + i) % 8], 40 + 17 * i, 7 * i + 1);
    }
    if (beat == 50) note(e, 0xB0, 64, 127, 13);
    if (beat == 60) {
        for (int i = 0; i < 5; ++i) note(e, 0x80, chord[(block / 120 + i) % 8], 0, 11 * i);
    }
    if (beat == 70) note(e, 0x90, 84, 100, 99); // a sixth note: steals
    if (beat == 80) note(e, 0xB0, 64, 0, 0);
    if (beat == 90) note(e, 0x90, 84, 0, 31);
    if (beat % 4 == 0) {
        const int bend = static_cast<int>(8192 + 4000 * oq::fm::sin(static_cast<double>(block) * 0.05));
        note(e, 0xE0, bend & 0x7F, (bend >> 7) & 0x7F, 50);
        note(e, 0xB0, 1, static_cast<int>(block % 128), 20);
    }
    if (beat % 10 == 5) e.setParam(0, 17, 300.0 + static_cast<double>((block * 37) % 5000));
    if (beat % 30 == 7) e.setParam(1, 64, static_cast<double>(block % 10) / 10.0);
    if (beat == 100) e.loadPreset(0, 0);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <package> <out.raw> [--ftz | --no-ftz] [--seconds N]\n", argv[0]);
        return 2;
    }
    double seconds = 3.0;
    for (int i = 3; i < argc; ++i) {
        if (std::strcmp(argv[i], "--ftz") == 0) setHostFlushToZero(true);
        if (std::strcmp(argv[i], "--no-ftz") == 0) setHostFlushToZero(false);
        if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) seconds = std::stod(argv[++i]);
    }
    try {
        constexpr int kBlock = 100; // not a multiple of the tick: sub-blocks everywhere
        oq::Engine engine(kBlock, 48000.0);
        if (engine.load(oq::Package{oqcli::readPackage(argv[1])}) != 0) {
            std::fprintf(stderr, "%s: %s\n", argv[1], engine.lastError().c_str());
            return 1;
        }
        std::FILE* f = std::fopen(argv[2], "wb");
        if (f == nullptr) {
            std::fprintf(stderr, "cannot write %s\n", argv[2]);
            return 1;
        }
        std::vector<float> inL(kBlock), inR(kBlock), outL(kBlock), outR(kBlock), frame(2 * kBlock);
        const float* in[2] = {inL.data(), inR.data()};
        float* out[2] = {outL.data(), outR.data()};
        std::uint32_t noise = 1;
        const long blocks = static_cast<long>(seconds * 48000.0 / kBlock);
        for (long b = 0; b < blocks; ++b) {
            for (int i = 0; i < kBlock; ++i) {
                noise = noise * 1664525u + 1013904223u;
                const double t = static_cast<double>(b * kBlock + i) / 48000.0;
                inL[static_cast<std::size_t>(i)] = static_cast<float>(0.4 * oq::fm::sin(6.283185307179586 * 220.0 * t));
                inR[static_cast<std::size_t>(i)] =
                    static_cast<float>(static_cast<double>(noise >> 8) / 16777216.0 - 0.5);
            }
            script(engine, b);
            engine.process(in, out, kBlock);
            for (int i = 0; i < kBlock; ++i) {
                frame[static_cast<std::size_t>(2 * i)] = outL[static_cast<std::size_t>(i)];
                frame[static_cast<std::size_t>(2 * i + 1)] = outR[static_cast<std::size_t>(i)];
            }
            std::fwrite(frame.data(), sizeof(float), frame.size(), f);
            engine.collect();
        }
        std::fclose(f);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
