// "adsr@1": linear attack, exponential decay and release (both reach -60 dB
// over their set time). The voices read finished() to end a released voice and
// level() to find the quietest one.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#include "dsp/nodes/dsp_util.h"
#include "dsp/nodes/node_makers.h"

namespace oq::nodes {
namespace {

constexpr double kLnThousandth = -6.907755278982137;

class Adsr final : public Node {
  public:
    void reset() override {
        stage_ = Idle;
        value_ = 0.0;
    }

    void noteOn() override {
        const double v = voice != nullptr ? voice->velocity : 1.0;
        const double velSens = static_cast<double>(params[4].k);
        peak_ = (1.0 - v) * (velSens / -100.0) + 1.0;
        // The value is kept: a retriggered note rises from where it stands.
        stage_ = Attack;
    }

    void noteOff() override {
        if (stage_ != Idle) stage_ = Release;
    }

    void tick(const TickInfo&) override {
        const double sr = sampleRate;
        const double a = static_cast<double>(params[0].k) * 0.001 * sr;
        attackStep_ = a <= 1.0 ? 2.0 : 1.0 / a;
        // The two exponentials only when their inputs changed (times
        // rarely move during a note).
        const std::uint32_t decayBits = std::bit_cast<std::uint32_t>(params[1].k);
        const std::uint32_t releaseBits = std::bit_cast<std::uint32_t>(params[3].k);
        if (sr != rate_) coefsSet_ = false;
        rate_ = sr;
        if (!coefsSet_ || decayBits != decayBits_) {
            decayCoef_ = fm::exp(kLnThousandth / std::max(static_cast<double>(params[1].k) * 0.001 * sr, 1.0));
            decayBits_ = decayBits;
        }
        if (!coefsSet_ || releaseBits != releaseBits_) {
            releaseCoef_ = fm::exp(kLnThousandth / std::max(sr * (static_cast<double>(params[3].k) * 0.001), 1.0));
            releaseBits_ = releaseBits;
        }
        coefsSet_ = true;
    }

    void process(int first, int count) override {
        const double s = static_cast<double>(params[2].k) / 100.0 * peak_;
        float* out = outputs[0].cur.L;
        // One tight loop per stage, on locals: the decay and release
        // recurrences are latency chains, and a switch per sample on members
        // kept them in memory.
        double v = value_;
        int i = first;
        const int end = first + count;
        while (i < end) {
            switch (stage_) {
            case Attack: {
                const double step = attackStep_ * peak_;
                for (; i < end; ++i) {
                    v = v + step;
                    if (v >= peak_) {
                        v = peak_;
                        stage_ = Decay;
                        out[i++] = static_cast<float>(v);
                        break;
                    }
                    out[i] = static_cast<float>(v);
                }
                break;
            }
            case Decay: {
                const double c = decayCoef_;
                for (; i < end; ++i) {
                    v = (v - s) * c + s;
                    if (std::fabs(v - s) < 1e-5) {
                        v = s;
                        stage_ = Sustain;
                        out[i++] = static_cast<float>(v);
                        break;
                    }
                    out[i] = static_cast<float>(v);
                }
                break;
            }
            case Release: {
                const double c = releaseCoef_;
                for (; i < end; ++i) {
                    v = v * c;
                    if (v < 1e-5) {
                        v = 0.0;
                        stage_ = Idle;
                        out[i++] = 0.0f;
                        break;
                    }
                    out[i] = static_cast<float>(v);
                }
                break;
            }
            default: {
                // Sustain and idle hold their value to the end of the call.
                v = stage_ == Sustain ? s : 0.0;
                const auto held = static_cast<float>(v);
                for (; i < end; ++i) out[i] = held;
                break;
            }
            }
        }
        value_ = v;
    }

    void processGroup(Node* const* group, int n, int first, int count) override {
        // Envelopes in their decay go through decayTogether in fours: the
        // decay is a three-operation chain per sample, so one voice alone
        // spends most of its time waiting on it. The others run alone.
        int i = 0;
        while (i < n) {
            Adsr* run[kGroup];
            int g = 0;
            while (i < n && g < kGroup && static_cast<Adsr*>(group[i])->stage_ == Decay)
                run[g++] = static_cast<Adsr*>(group[i++]);
            if (g == 0) {
                group[i++]->process(first, count);
                continue;
            }
            const int done = decayTogether(run, g, first, count);
            for (int j = 0; j < g; ++j) run[j]->process(done, first + count - done);
        }
    }

    bool finished() const override { return stage_ == Idle; }
    float level() const override { return static_cast<float>(value_); }

  private:
    enum Stage { Idle = 0, Attack = 1, Decay = 2, Sustain = 3, Release = 4 };
    static constexpr int kGroup = 4;

    // Advances g decaying envelopes side by side, each with exactly the
    // operations of its own decay loop, until one of them reaches its
    // sustain level or the call ends. Returns the first sample not yet
    // rendered; each envelope's state stands there, ready for process().
    static int decayTogether(Adsr* const* run, int g, int first, int count) {
        switch (g) {
        case 1:
            return decayTogether<1>(run, first, count);
        case 2:
            return decayTogether<2>(run, first, count);
        case 3:
            return decayTogether<3>(run, first, count);
        default:
            return decayTogether<4>(run, first, count);
        }
    }

    template <int G> static int decayTogether(Adsr* const* run, int first, int count) {
        double v[G], s[G], c[G];
        float* out[G];
        for (int j = 0; j < G; ++j) {
            v[j] = run[j]->value_;
            s[j] = static_cast<double>(run[j]->params[2].k) / 100.0 * run[j]->peak_;
            c[j] = run[j]->decayCoef_;
            out[j] = run[j]->outputs[0].cur.L;
        }
        int i = first;
        const int end = first + count;
        for (; i < end; ++i) {
            bool reached = false;
            for (int j = 0; j < G; ++j) {
                v[j] = (v[j] - s[j]) * c[j] + s[j];
                out[j][i] = static_cast<float>(v[j]);
                reached |= std::fabs(v[j] - s[j]) < 1e-5;
            }
            if (reached) break;
        }
        for (int j = 0; j < G; ++j) run[j]->value_ = v[j];
        if (i == end) return end;
        // Sample i took some envelope to its sustain: settle each envelope
        // at i as its own loop would have, and let process() go on from i + 1.
        for (int j = 0; j < G; ++j) {
            Adsr& a = *run[j];
            if (std::fabs(v[j] - s[j]) < 1e-5) {
                a.value_ = s[j];
                a.stage_ = Sustain;
                out[j][i] = static_cast<float>(s[j]);
            }
        }
        return i + 1;
    }
    Stage stage_ = Idle;
    double value_ = 0.0;
    double peak_ = 1.0;
    double attackStep_ = 1.0;
    double decayCoef_ = 0.0;
    double releaseCoef_ = 0.0;
    std::uint32_t decayBits_ = 0;
    std::uint32_t releaseBits_ = 0;
    double rate_ = 0.0;
    bool coefsSet_ = false;
};

} // namespace

std::unique_ptr<Node> makeAdsr() {
    return std::make_unique<Adsr>();
}

} // namespace oq::nodes
