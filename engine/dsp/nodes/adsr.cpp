// "adsr@1": linear attack, exponential decay and release (both reach -60 dB
// over their set time). The voices read finished() to end a released voice and
// level() to find the quietest one.
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
        idleAt_ = -1;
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
    bool hearsNoteOff() const override { return true; }

    void tick(const TickInfo&) override {
        if (stage_ == Idle) idleAt_ = -1; // idle since an earlier tick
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
                        idleAt_ = i;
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

#if defined(__SSE2__)
    void processGroup(Node* const* group, const Stretch* stretches, int n) override {
        // Envelopes in their decay go through decayTogether in eights: the
        // decay is a three-operation chain per sample, so one voice alone
        // spends most of its time waiting on it. The others run alone.
        int i = 0;
        while (i < n) {
            Adsr* run[kGroup];
            Stretch at[kGroup];
            int g = 0;
            while (i < n && g < kGroup && static_cast<Adsr*>(group[i])->stage_ == Decay) {
                at[g] = stretches[i];
                run[g++] = static_cast<Adsr*>(group[i++]);
            }
            if (g == 0) {
                group[i]->process(stretches[i].first, stretches[i].count);
                ++i;
                continue;
            }
            const int done = decayTogether(run, at, g);
            for (int j = 0; j < g; ++j) run[j]->process(at[j].first + done, at[j].count - done);
        }
    }
#endif

    bool finished() const override {
        return stage_ == Idle;
    }
    bool finishedBy(int end) const override {
        return stage_ == Idle && idleAt_ < end;
    }
    float level() const override {
        return static_cast<float>(value_);
    }

  private:
    enum Stage { Idle = 0, Attack = 1, Decay = 2, Sustain = 3, Release = 4 };
#if defined(__SSE2__)
    static constexpr int kGroup = 8;

    // Advances g decaying envelopes side by side, two to a vector, each lane
    // with exactly the operations of its own decay loop over its stretch,
    // until one of them reaches its sustain level or the shortest stretch
    // ends. Returns how many samples of its stretch each has rendered; each
    // envelope's state stands there, ready for process().
    static int decayTogether(Adsr* const* run, const Stretch* at, int g) {
        switch ((g + 1) / 2) {
        case 1:
            return decayTogether<1>(run, at, g);
        case 2:
            return decayTogether<2>(run, at, g);
        case 3:
            return decayTogether<3>(run, at, g);
        default:
            return decayTogether<4>(run, at, g);
        }
    }

    template <int P> static int decayTogether(Adsr* const* run, const Stretch* at, int g) {
        constexpr int kLanes = 2 * P;
        // An unused lane decays 1 towards 0 with a factor of 1: it never
        // reaches its level, and its samples go to scratch.
        alignas(16) double vs[kLanes], ss[kLanes], cs[kLanes];
        float* out[kLanes];
        float scratch[kTickSize];
        int count = kTickSize;
        for (int j = 0; j < kLanes; ++j) {
            if (j < g) {
                const Adsr& a = *run[j];
                vs[j] = a.value_;
                ss[j] = static_cast<double>(a.params[2].k) / 100.0 * a.peak_;
                cs[j] = a.decayCoef_;
                out[j] = run[j]->outputs[0].cur.L + at[j].first;
                count = std::min(count, at[j].count);
            } else {
                vs[j] = 1.0;
                ss[j] = 0.0;
                cs[j] = 1.0;
                out[j] = scratch;
            }
        }
        __m128d v[P], s[P], c[P];
        for (int p = 0; p < P; ++p) {
            v[p] = _mm_load_pd(vs + 2 * p);
            s[p] = _mm_load_pd(ss + 2 * p);
            c[p] = _mm_load_pd(cs + 2 * p);
        }
        const __m128d magnitude = _mm_castsi128_pd(_mm_set1_epi64x(0x7fffffffffffffffLL));
        const __m128d level = _mm_set1_pd(1e-5);
        int i = 0;
        for (; i < count; ++i) {
            int reached = 0;
            for (int p = 0; p < P; ++p) {
                v[p] = _mm_add_pd(_mm_mul_pd(_mm_sub_pd(v[p], s[p]), c[p]), s[p]);
                const __m128 f = _mm_cvtpd_ps(v[p]);
                out[2 * p][i] = _mm_cvtss_f32(f);
                out[2 * p + 1][i] = _mm_cvtss_f32(_mm_shuffle_ps(f, f, 1));
                reached |= _mm_movemask_pd(_mm_cmplt_pd(_mm_and_pd(_mm_sub_pd(v[p], s[p]), magnitude), level));
            }
            if (reached != 0) break;
        }
        for (int p = 0; p < P; ++p) _mm_store_pd(vs + 2 * p, v[p]);
        for (int j = 0; j < g; ++j) run[j]->value_ = vs[j];
        if (i == count) return count;
        // Sample i took some envelope to its sustain: settle each envelope
        // at i as its own loop would have, and let process() go on from i + 1.
        for (int j = 0; j < g; ++j) {
            Adsr& a = *run[j];
            if (std::fabs(vs[j] - ss[j]) < 1e-5) {
                a.value_ = ss[j];
                a.stage_ = Sustain;
                out[j][i] = static_cast<float>(ss[j]);
            }
        }
        return i + 1;
    }
#endif
    Stage stage_ = Idle;
    int idleAt_ = -1; // tick offset of the sample that went idle, this tick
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
