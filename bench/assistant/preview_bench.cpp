// The preview engine and the drag-out writer on the time-stretcher, each
// against librubberband (3.1.2, the finer engine) without our code around it.
//
// (1) Render time of one stretched stereo voice (a 100 BPM loop under a
//     125 BPM host: f = 1.25, +3 semitones, 48 kHz) over 60 s of host time
//     at 64- and 512-sample blocks. The host loops three bars, so the
//     voice's phase lock jumps back into phase each time round. Printed: the
//     99.9th percentile and the worst block as a fraction of the block's
//     deadline, and the mean and 99.9th percentile against the library
//     stretching the same audio in the same blocks (the host then plays on
//     without looping, as the library alone has no phase to keep).
// (2) writeDragOut of a 30 s stereo WAV at f = 1.25, +3 semitones, against
//     the `rubberband` tool (`rubberband-cli`, -3: the same engine) on the
//     same file. Best of three runs each.
// Times are CPU time (the thread's for blocks, the process's and the tool's
// for files), so that other work on a shared machine does not count.
//
// Targets: the 99.9th percentile under half the deadline at 64 samples; the
// engine within 1.2 times the library alone; the drag-out writer within
// 1.25 times the tool.
//
//   oq_preview_bench [seconds]   (default 60)
#include "files/drag_out.h"
#include "preview_engine.h"
#include "stretcher.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>
#include <rubberband/RubberBandStretcher.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <random>
#include <vector>

namespace {

// CPU time, not wall time: on a shared machine other processes preempt the
// benchmark, and that is no cost of the code measured.
double threadCpuUs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

double processCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

double childrenCpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}
constexpr double kRate = 48000.0;
constexpr double kAssetBpm = 100.0;
constexpr double kHostBpm = 125.0;
constexpr int kSemitones = 3;

// Four bars at 100 BPM of something music-like: a chord, a bass line that
// changes every beat, and a noise burst on every beat (transients).
std::shared_ptr<juce::AudioBuffer<float>> makeLoop() {
    const int beat = static_cast<int>(60.0 * kRate / kAssetBpm);
    const int length = 16 * beat;
    auto b = std::make_shared<juce::AudioBuffer<float>>(2, length);
    std::mt19937 rng(31);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    const double chord[] = {261.63, 329.63, 392.0};
    const double bass[] = {65.41, 73.42, 82.41, 98.0};
    for (int i = 0; i < length; ++i) {
        const double t = i / kRate;
        const int inBeat = i % beat;
        double v = 0.0;
        for (double f : chord) v += 0.08 * std::sin(2.0 * juce::MathConstants<double>::pi * f * t);
        v += 0.2 * std::sin(2.0 * juce::MathConstants<double>::pi * bass[(i / beat) % 4] * t);
        const float click = inBeat < 2400 ? 0.3f * u(rng) * std::exp(-inBeat / 400.0f) : 0.0f;
        b->setSample(0, i, static_cast<float>(v) + click);
        b->setSample(1, i, static_cast<float>(0.9 * v) - click);
    }
    return b;
}

struct Times {
    std::vector<double> us; // per block
    double percentile(double p) const {
        auto s = us;
        std::sort(s.begin(), s.end());
        return s[std::min(s.size() - 1, static_cast<std::size_t>(std::ceil(p * static_cast<double>(s.size()))) - 1)];
    }
    double worst() const { return *std::max_element(us.begin(), us.end()); }
    long over(double limitUs) const {
        return static_cast<long>(std::count_if(us.begin(), us.end(), [&](double v) { return v > limitUs; }));
    }
    double mean() const { return std::accumulate(us.begin(), us.end(), 0.0) / static_cast<double>(us.size()); }
};

// The engine as the processor drives it: one synced loop, the host playing
// at 125 BPM, looping `loopBars` bars (0: no loop).
Times runEngine(const std::shared_ptr<juce::AudioBuffer<float>>& loop, int block, double seconds, int loopBars,
                std::int64_t* jumps) {
    oq::PreviewEngine engine;
    engine.prepare(kRate, block, 2);
    if (!engine.play(engine.makeVoice(oq::PreviewSource{"bench", loop, kAssetBpm, oq::AssetShape::loop, true}, true,
                                      kSemitones, false))) {
        std::fprintf(stderr, "the voice was refused\n");
        std::exit(1);
    }
    juce::AudioBuffer<float> buffer(2, block);
    const double ppqPerSample = kHostBpm / 60.0 / kRate;
    const double loopPpq = 4.0 * loopBars;
    double ppq = 0.0;
    Times t;
    const auto blocks = static_cast<std::size_t>(seconds * kRate / block);
    t.us.reserve(blocks);
    const juce::ScopedNoDenormals noDenormals;
    for (std::size_t i = 0; i < blocks; ++i) {
        oq::PreviewHostInfo host;
        host.playing = true;
        host.ppq = ppq;
        host.bpm = kHostBpm;
        host.barStartPpq = std::floor(ppq / 4.0) * 4.0;
        buffer.clear();
        const double start = threadCpuUs();
        engine.render(buffer, block, host);
        t.us.push_back(threadCpuUs() - start);
        ppq += block * ppqPerSample;
        if (loopBars > 0 && ppq >= loopPpq) ppq -= loopPpq;
    }
    if (jumps != nullptr) *jumps = engine.currentVoice() != nullptr ? engine.currentVoice()->jumps : -1;
    return t;
}

// The library alone, with the stretcher's options, stretching the same loop
// (wrapping) into blocks of the same size.
Times runLibrary(const std::shared_ptr<juce::AudioBuffer<float>>& loop, int block, double seconds) {
    using RB = RubberBand::RubberBandStretcher;
    RB rb(static_cast<std::size_t>(kRate), 2,
          RB::OptionProcessRealTime | RB::OptionEngineFiner | RB::OptionThreadingNever | RB::OptionPitchHighConsistency,
          1.0 / 1.25, std::pow(2.0, kSemitones / 12.0));
    constexpr int kChunk = 1024;
    rb.setMaxProcessSize(kChunk);
    std::vector<float> in0(kChunk), in1(kChunk), out0(static_cast<std::size_t>(block)),
        out1(static_cast<std::size_t>(block));
    float* in[] = {in0.data(), in1.data()};
    float* out[] = {out0.data(), out1.data()};
    const int length = loop->getNumSamples();
    std::int64_t next = 0;
    Times t;
    const auto blocks = static_cast<std::size_t>(seconds * kRate / block);
    t.us.reserve(blocks);
    const juce::ScopedNoDenormals noDenormals;
    for (std::size_t i = 0; i < blocks; ++i) {
        const double start = threadCpuUs();
        int produced = 0;
        while (produced < block) {
            const int available = rb.available();
            if (available > 0) {
                const int take = std::min(available, block - produced);
                float* at[] = {out0.data() + produced, out1.data() + produced};
                rb.retrieve(at, static_cast<std::size_t>(take));
                produced += take;
                continue;
            }
            const auto required = rb.getSamplesRequired();
            const int count = required == 0 ? 64 : static_cast<int>(std::min<std::size_t>(required, kChunk));
            for (int s = 0; s < count; ++s) {
                const auto at = static_cast<int>((next + s) % length);
                in0[static_cast<std::size_t>(s)] = loop->getSample(0, at);
                in1[static_cast<std::size_t>(s)] = loop->getSample(1, at);
            }
            rb.process(in, static_cast<std::size_t>(count), false);
            next += count;
        }
        t.us.push_back(threadCpuUs() - start);
    }
    (void)out;
    return t;
}

// The loop as the stretcher reads it: wrapping.
struct LoopSource : oq::Stretcher::Source {
    explicit LoopSource(const juce::AudioBuffer<float>& b) : audio(b) {}
    void read(std::int64_t start, int count, float* const* dst) noexcept override {
        const std::int64_t length = audio.getNumSamples();
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < count; ++i) {
                const auto at = static_cast<int>(((start + i) % length + length) % length);
                dst[ch][i] = audio.getSample(ch, at);
            }
    }
    const juce::AudioBuffer<float>& audio;
};

// What a seek costs the thread that makes it (reset, start pad, start
// delay) with the block after it, at random positions in the loop. Voices
// seek while they are built; on the audio thread only when they leave the
// straight copy (no stretch, no transposition) or start somewhere new.
Times runSeeks(const std::shared_ptr<juce::AudioBuffer<float>>& loop, int block, int seeks) {
    oq::Stretcher s;
    s.configure(kRate, 2, 4096);
    s.setFactor(1.25);
    s.setSemitones(kSemitones);
    LoopSource source(*loop);
    std::vector<float> out0(static_cast<std::size_t>(block)), out1(static_cast<std::size_t>(block));
    float* out[] = {out0.data(), out1.data()};
    std::mt19937 rng(5);
    std::uniform_int_distribution<std::int64_t> at(0, loop->getNumSamples() - 1);
    Times t;
    const juce::ScopedNoDenormals noDenormals;
    for (int i = 0; i < seeks; ++i) {
        const double start = threadCpuUs();
        s.seek(source, at(rng));
        s.process(source, out, block);
        t.us.push_back(threadCpuUs() - start);
        for (int b = 0; b < 20; ++b) s.process(source, out, block);
    }
    return t;
}

bool runTool(const juce::File& in, const juce::File& out) {
    const pid_t pid = fork();
    if (pid == 0) {
        // Its progress lines would mix with ours.
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        const std::string src = in.getFullPathName().toStdString(), dst = out.getFullPathName().toStdString();
        execlp("rubberband", "rubberband", "-q", "-3", "-T", "1.25", "-p", "3", src.c_str(), dst.c_str(),
               static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void writeSource(const juce::File& file) {
    const auto loop = makeLoop();
    const int length = static_cast<int>(30 * kRate);
    juce::AudioBuffer<float> audio(2, length);
    for (int i = 0; i < length; ++i)
        for (int ch = 0; ch < 2; ++ch) audio.setSample(ch, i, loop->getSample(ch, i % loop->getNumSamples()));
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer(
        wav.createWriterFor(new juce::FileOutputStream(file), kRate, 2, 24, {}, 0));
    writer->writeFromAudioSampleBuffer(audio, 0, length);
}

} // namespace

int main(int argc, char** argv) {
    const juce::ScopedJuceInitialiser_GUI juce;
    const double seconds = argc > 1 ? std::atof(argv[1]) : 60.0;
    const auto loop = makeLoop();

    std::printf("(1) preview render, one stereo voice, f = 1.25, +%d semitones, 48 kHz, %.0f s\n", kSemitones, seconds);
    for (const int block : {64, 512}) {
        const double deadlineUs = 1e6 * block / kRate;
        std::int64_t jumps = 0;
        const auto looped = runEngine(loop, block, seconds, 3, &jumps);
        const auto straight = runEngine(loop, block, seconds, 0, nullptr);
        const auto library = runLibrary(loop, block, seconds);
        std::printf("  %3d samples (deadline %.0f us), host looping 3 bars, %lld phase jumps:\n", block, deadlineUs,
                    static_cast<long long>(jumps));
        std::printf("    engine   p99.9 %7.1f us = %.3f of the deadline, worst %7.1f us = %.3f, %ld of %zu blocks "
                    "over the deadline\n",
                    looped.percentile(0.999), looped.percentile(0.999) / deadlineUs, looped.worst(),
                    looped.worst() / deadlineUs, looped.over(deadlineUs), looped.us.size());
        std::printf("  host playing on: engine mean %6.1f us, p99.9 %7.1f us; library alone mean %6.1f us, p99.9 "
                    "%7.1f us\n",
                    straight.mean(), straight.percentile(0.999), library.mean(), library.percentile(0.999));
        std::printf("    ratio engine / library: mean %.3f, p99.9 %.3f   (target <= 1.2)\n",
                    straight.mean() / library.mean(), straight.percentile(0.999) / library.percentile(0.999));
        if (block == 64)
            std::printf("    p99.9 / deadline %.3f   (target < 0.5)\n", looped.percentile(0.999) / deadlineUs);
        const auto seeks = runSeeks(loop, block, 50);
        std::printf("  one seek and the block after it (50 positions): mean %.0f us, worst %.0f us = %.2f "
                    "deadlines\n",
                    seeks.mean(), seeks.worst(), seeks.worst() / deadlineUs);
    }

    const juce::TemporaryFile dir;
    dir.getFile().createDirectory();
    const auto source = dir.getFile().getChildFile("source.wav");
    writeSource(source);
    double ours = 1e9, tool = 1e9;
    for (int run = 0; run < 3; ++run) {
        const auto target = dir.getFile().getChildFile("ours.wav");
        double start = processCpuSeconds();
        oq::audiofiles::Metadata metadata;
        metadata.bpm = 125.0;
        const auto error = oq::audiofiles::writeDragOut(source, target, oq::audiofiles::Format::wav, 0.0,
                                                        {1.25, kSemitones, 0.0}, metadata);
        const double t = processCpuSeconds() - start;
        if (error.isNotEmpty()) {
            std::fprintf(stderr, "writeDragOut: %s\n", error.toRawUTF8());
            return 1;
        }
        ours = std::min(ours, t);
        start = childrenCpuSeconds();
        if (!runTool(source, dir.getFile().getChildFile("tool.wav"))) {
            std::fprintf(stderr, "the rubberband tool failed (install rubberband-cli)\n");
            return 1;
        }
        tool = std::min(tool, childrenCpuSeconds() - start);
    }
    std::printf("(2) drag-out of a 30 s stereo WAV, f = 1.25, +%d semitones: writeDragOut %.3f s, rubberband tool "
                "%.3f s\n",
                kSemitones, ours, tool);
    std::printf("    ratio writeDragOut / tool %.3f   (target <= 1.25)\n", ours / tool);
    dir.getFile().deleteRecursively();
    return 0;
}
