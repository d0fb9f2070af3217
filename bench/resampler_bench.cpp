// Sample-rate conversion at load time: the engine's resampler against
// libsamplerate's sinc converters, 44.1 kHz to 48 kHz, one channel, one
// thread. Prints input samples per second for each, then the engine's
// throughput as a ratio of each peer's (above 1 = faster than the peer).
#include <benchmark/benchmark.h>
#include <samplerate.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "package/resampler.h"

namespace {

constexpr double kFrom = 44100.0;
constexpr double kTo = 48000.0;
constexpr std::size_t kInput = 441000; // ten seconds

const std::vector<float>& input() {
    // Built once on first use and shared afterwards, so the benchmarks convert the same samples.
    // Each calls this before its timing loop, which keeps the generation out of the measured time.
    static const std::vector<float> x = [] {
        std::vector<float> v(kInput);
        // The fixed seed makes the signal the same from run to run. It must not be zero, since the
        // shifts and xors below would then give zero forever.
        std::uint32_t s = 12345;
        for (std::size_t i = 0; i < v.size(); ++i) {
            s ^= s << 13;
            s ^= s >> 17;
            s ^= s << 5;
            // The noise spans about ±0.43 (2^31 * 2e-10), so with the sine's ±0.5 the sum stays
            // within about ±0.93.
            v[i] = 0.5f * std::sin(static_cast<float>(i) * 0.05f) +
                   static_cast<float>(static_cast<std::int32_t>(s)) * 2e-10f;
        }
        return v;
    }();
    return x;
}

void engineResampler(benchmark::State& state) {
    const auto& x = input();
    for (auto _ : state) {
        auto y = oq::resample(x, kFrom, kTo);
        benchmark::DoNotOptimize(y.data());
    }
    // Items are input samples, not output samples, so the converters are compared on the same
    // count: 441000 for each pass.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(x.size()));
}

void engineReferenceForm(benchmark::State& state) {
    const auto& x = input();
    for (auto _ : state) {
        auto y = oq::detail::resampleReference(x, kFrom, kTo);
        benchmark::DoNotOptimize(y.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(x.size()));
}

void libsamplerate(benchmark::State& state) {
    const auto& x = input();
    const int type = static_cast<int>(state.range(0));
    int err = 0;
    SRC_STATE* src = src_new(type, 1, &err);
    // Allocated once, outside the timed loop: 441000 * 48000 / 44100 = 480000 frames, plus 64
    // spare.
    std::vector<float> y(static_cast<std::size_t>(static_cast<double>(x.size()) * kTo / kFrom) + 64);
    for (auto _ : state) {
        // The previous pass closed its stream with end_of_input, so the converter is reset before
        // it takes the signal from the start again.
        src_reset(src);
        SRC_DATA d{};
        d.data_in = x.data();
        d.input_frames = static_cast<long>(x.size());
        d.data_out = y.data();
        d.output_frames = static_cast<long>(y.size());
        d.src_ratio = kTo / kFrom;
        d.end_of_input = 1;
        src_process(src, &d);
        benchmark::DoNotOptimize(y.data());
    }
    src_delete(src);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(x.size()));
}

// Keeps each run's throughput so the ratios can be printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            // The library fills this counter from SetItemsProcessed. When a name is reported more
            // than once, the last rate stays.
            const auto it = r.counters.find("items_per_second");
            if (it != r.counters.end()) rates[r.benchmark_name()] = it->second.value;
        }
    }
    std::map<std::string, double> rates;
};

} // namespace

BENCHMARK(engineResampler)->Unit(benchmark::kMillisecond);
BENCHMARK(engineReferenceForm)->Unit(benchmark::kMillisecond);
// The Arg value becomes the name's suffix (best quality is 0, fastest is 2), and main looks the
// rates up by those names.
BENCHMARK(libsamplerate)
    ->Arg(SRC_SINC_FASTEST)
    ->Arg(SRC_SINC_MEDIUM_QUALITY)
    ->Arg(SRC_SINC_BEST_QUALITY)
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // A benchmark filtered out on the command line has no entry, so the lookup yields 0. The loop
    // below skips peers with a zero rate, which also avoids dividing by it.
    const double ours = reporter.rates["engineResampler"];
    std::printf("\nengine resampler 44.1 -> 48 kHz: %.1f M input samples/s (%.1fx real time)\n", ours / 1e6,
                ours / kFrom);
    const std::pair<const char*, const char*> peers[] = {
        {"libsamplerate/0", "SRC_SINC_BEST_QUALITY"},
        {"libsamplerate/1", "SRC_SINC_MEDIUM_QUALITY"},
        {"libsamplerate/2", "SRC_SINC_FASTEST"},
        {"engineReferenceForm", "straightforward form"},
    };
    for (const auto& [name, label] : peers) {
        const double peer = reporter.rates[name];
        if (peer > 0.0) std::printf("  ratio to %-24s %6.2f\n", label, ours / peer);
    }
    benchmark::Shutdown();
    return 0;
}
