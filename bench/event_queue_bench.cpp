// Ordering a block's timed events on the audio thread: the engine's event
// queue (natural merge sort into a reserved buffer) against a stable
// insertion sort of the same events, for a full queue of 8192 events queued
// the way hosts do it (all MIDI, then all parameter changes, each in time
// order over the block). Prints nanoseconds per block for each and the
// queue's speed as a ratio of the insertion sort's (above 1 = faster).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "runtime/event_queue.h"

namespace {

constexpr int kHalf = 4096;
constexpr int kSpan = 8192; // samples the events spread over

oq::Event midiAt(std::int64_t t) {
    oq::Event e;
    e.time = t;
    e.kind = oq::EventKind::Midi;
    e.midi[0] = 0x90;
    return e;
}

void fill(oq::EventQueue& q) {
    for (int i = 0; i < kHalf; ++i) q.push(midiAt(static_cast<std::int64_t>(i) * kSpan / kHalf));
    for (int i = 0; i < kHalf; ++i) {
        q.pushParam(static_cast<std::int64_t>(i) * kSpan / kHalf, i % 64, static_cast<double>(i));
    }
}

void engineQueue(benchmark::State& state) {
    oq::EventQueue q;
    for (auto _ : state) {
        state.PauseTiming();
        while (q.size() > 0) {
            q.sort();
            while (q.peekMidi() != nullptr) q.takeMidi();
            while (q.peekTimed() != nullptr) q.takeTimed();
            q.removeApplied();
        }
        fill(q);
        state.ResumeTiming();
        q.sort();
        benchmark::DoNotOptimize(q.at(0));
    }
}

void insertionSort(benchmark::State& state) {
    std::vector<oq::Event> v;
    v.reserve(2 * kHalf);
    for (auto _ : state) {
        state.PauseTiming();
        v.clear();
        for (int i = 0; i < kHalf; ++i) v.push_back(midiAt(static_cast<std::int64_t>(i) * kSpan / kHalf));
        for (int i = 0; i < kHalf; ++i) {
            oq::Event e;
            e.time = static_cast<std::int64_t>(i) * kSpan / kHalf;
            e.index = i % 64;
            v.push_back(e);
        }
        state.ResumeTiming();
        for (std::size_t i = 1; i < v.size(); ++i) {
            const oq::Event e = v[i];
            std::size_t j = i;
            while (j > 0 && v[j - 1].time > e.time) {
                v[j] = v[j - 1];
                --j;
            }
            v[j] = e;
        }
        benchmark::DoNotOptimize(v.data());
    }
}

BENCHMARK(engineQueue);
BENCHMARK(insertionSort);

class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) ns_[r.benchmark_name()] = r.GetAdjustedRealTime();
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        if (ns_.count("engineQueue") && ns_.count("insertionSort") && ns_["engineQueue"] > 0) {
            std::printf("event queue ordering speed vs stable insertion sort: %.1fx\n",
                        ns_["insertionSort"] / ns_["engineQueue"]);
        }
    }

  private:
    std::map<std::string, double> ns_;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
