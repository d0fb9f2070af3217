// Cost of every DSP node type at 48 kHz, stereo, catalogue defaults: one
// node driven the way a program drives it (tick, then process of a whole
// 32-sample tick), input a fixed noise signal. Prints nanoseconds per sample
// for each type, then each type's cost as a ratio of "mix@1" (a linear
// crossfade, the cheapest audio node) measured in the same run.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "dsp/node.h"
#include "dsp/node_factory.h"
#include "package/node_catalogue.h"

namespace {

constexpr double kRate = 48000.0;

// A node wired to constant parameter values (the catalogue defaults, as a
// program would evaluate them) and to a fixed noise input.
struct Bench {
    std::unique_ptr<oq::Node> node;
    oq::VoiceContext voice;
    const oq::SampleData* noSample = nullptr;
    oq::TickInfo info;

    explicit Bench(const std::string& type) : node(oq::createNode(type)) {
        const oq::NodeDef* def = oq::nodeReference().find(type);
        node->def = def;
        node->id = "bench";
        node->params.resize(def->params.size());
        node->initial.resize(def->params.size());
        for (std::size_t i = 0; i < def->params.size(); ++i) {
            oq::ParamRt& p = node->params[i];
            p.def = &def->params[i];
            p.k = static_cast<float>(def->params[i].defaultValue);
            for (float& a : p.a) a = p.k;
            node->initial[i] = def->params[i].defaultValue;
        }
        node->inputs.resize(def->inputs.size());
        node->outputs.resize(def->outputs.size());
        std::uint32_t s = 0x1234567u;
        for (oq::AudioIn& in : node->inputs)
            for (int i = 0; i < oq::kTickSize; ++i) {
                s ^= s << 13, s ^= s >> 17, s ^= s << 5;
                in.buf.L[i] = static_cast<float>(static_cast<std::int32_t>(s)) * 2e-10f;
                in.buf.R[i] = static_cast<float>(static_cast<std::int32_t>(s >> 3)) * 2e-10f;
            }
        if (def->allowedIn("voice")) {
            node->voice = &voice;
            for (float& v : voice.ctx[oq::VoiceContext::Pitch]) v = 60.0f;
            for (float& v : voice.ctx[oq::VoiceContext::Vel]) v = 1.0f;
            for (float& v : voice.ctx[oq::VoiceContext::Gate]) v = 1.0f;
            voice.velocity = 1.0;
            voice.noteId = 1;
            oq::markLfoInVoice(node.get());
        }
        node->sample = &noSample;
        info.sampleRate = kRate;
        node->prepare(kRate);
        node->reset();
        node->noteOn();
    }
};

void nodeCost(benchmark::State& state, const std::string& type) {
    Bench b(type);
    for (auto _ : state) {
        b.node->tick(b.info);
        b.node->process(0, oq::kTickSize);
        benchmark::DoNotOptimize(b.node->outputs[0].cur.L);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * oq::kTickSize);
}

class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            const auto it = r.counters.find("items_per_second");
            if (it != r.counters.end() && it->second.value > 0.0)
                nsPerSample[r.benchmark_name()] = 1e9 / it->second.value;
        }
    }
    std::map<std::string, double> nsPerSample;
};

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> types;
    for (const auto& [type, impl] : oq::impls()) {
        types.push_back(type);
        benchmark::RegisterBenchmark(type.c_str(), nodeCost, type);
    }
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double peer = reporter.nsPerSample["mix@1"];
    std::printf("\nnode cost at 48 kHz, stereo, catalogue defaults\n");
    std::printf("  %-12s %10s %14s\n", "type", "ns/sample", "x mix@1");
    for (const std::string& type : types) {
        const auto it = reporter.nsPerSample.find(type);
        if (it == reporter.nsPerSample.end()) continue;
        std::printf("  %-12s %10.2f %14.1f\n", type.c_str(), it->second, peer > 0.0 ? it->second / peer : 0.0);
    }
    benchmark::Shutdown();
    return 0;
}
