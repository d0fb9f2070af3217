// "osc@1": band-limited (PolyBLEP) oscillator with up to seven unison voices,
// spread in pitch by `detune` and across the stereo field by `spread`.
// Frequencies and pans are computed once per tick, wave values per sample.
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

enum Param {
    Wave = 0,
    Octave = 1,
    Semi = 2,
    Fine = 3,
    Pitch = 4,
    Keytrack = 5,
    Unison = 6,
    Detune = 7,
    Spread = 8,
    Pw = 9,
    Level = 10
};
constexpr int kMaxUnison = 7;

// Polynomial correction of a unit step at phase 0, spread over one increment
// on either side.
inline double blep(double x, double t) {
    if (x < t) {
        const double y = x / t;
        return ((y + y) - y * y) - 1.0;
    }
    if (x > 1.0 - t) {
        const double y = (x - 1.0) / t;
        return ((y * y + y) + y) + 1.0;
    }
    return 0.0;
}

class Osc final : public Node {
  public:
    void reset() override { restartPhases(); }
    void noteOn() override { restartPhases(); }

    void tick(const TickInfo&) override {
        int n = truncInt(params[Unison].k);
        if (n > kMaxUnison) n = kMaxUnison;
        if (n < 2) n = 1;
        unisonCount_ = n;
        const double dp = voice != nullptr ? static_cast<double>(voice->ctx[VoiceContext::Pitch][kIndex]) - 60.0 : 0.0;
        const double semi = static_cast<double>(truncInt(params[Semi].k));
        const double octave = static_cast<double>(truncInt(params[Octave].k));
        const double note = static_cast<double>(params[Pitch].k) +
                            (static_cast<double>(params[Fine].k) / 100.0 +
                             (semi + (octave * 12.0 + (static_cast<double>(params[Keytrack].k) / 100.0 * dp + 60.0))));
        const double detune = static_cast<double>(params[Detune].k) / 100.0;
        const double spread = static_cast<double>(params[Spread].k);
        // Increments and pans are functions of these inputs alone; held
        // notes keep them from tick to tick, so the exponentials, sines and
        // cosines run only when an input moved (compared bit for bit).
        const Key pitchKey{n, std::bit_cast<std::uint64_t>(note), std::bit_cast<std::uint64_t>(detune),
                           std::bit_cast<std::uint64_t>(sampleRate)};
        if (!(pitchKey == pitchKey_)) {
            pitchKey_ = pitchKey;
            for (int j = 0; j < n; ++j) {
                const double e = ((detune * spreadPos(j, n) + note) - 69.0) * (1.0 / 12.0) * kLn2;
                inc_[j] = std::min(0.45, fm::exp(e) * 440.0 / sampleRate);
            }
        }
        const Key panKey{n, std::bit_cast<std::uint64_t>(spread), 0, 0};
        if (!(panKey == panKey_)) {
            panKey_ = panKey;
            const double s = 1.0 / std::sqrt(static_cast<double>(n));
            for (int j = 0; j < n; ++j) {
                const double x = spreadPos(j, n) * spread / 100.0;
                const double angle = x < -1.0 ? 0.0 : (std::min(1.0, x) + 1.0) * kPi * 0.25;
                gainL_[j] = fm::cos(angle) * kSqrt2 * s;
                gainR_[j] = fm::sin(angle) * kSqrt2 * s;
            }
        }
    }

    void process(int first, int count) override {
        // The wave and the unison count are chosen once per call; every
        // loop is the same arithmetic in the same order, with the count
        // known to the compiler so the unison voices stay in registers.
        switch (truncInt(params[Wave].k)) {
        case 0:
            runWave<0>(first, count);
            break;
        case 1:
            runWave<1>(first, count);
            break;
        case 2:
            runWave<2>(first, count);
            break;
        default:
            runWave<3>(first, count);
            break;
        }
    }

#if defined(__SSE2__)
    void processGroup(Node* const* group, const Stretch* stretches, int n) override {
        // Single saws with a held level (the common patch) go through the
        // two-lane kernel a pair of voices at a time, each with the next one
        // that renders as many samples; anything else alone.
        std::uint64_t done = 0;
        for (int i = 0; i < n; ++i) {
            if ((done >> i) & 1) continue;
            auto& a = static_cast<Osc&>(*group[i]);
            const Stretch sa = stretches[i];
            int j = i + 1;
            if (a.pairable(sa.count)) {
                while (j < n && (((done >> j) & 1) != 0 || stretches[j].count != sa.count ||
                                 !static_cast<Osc&>(*group[j]).pairable(sa.count)))
                    ++j;
            } else {
                j = n;
            }
            if (j < n) {
                sawPair(a, sa.first, static_cast<Osc&>(*group[j]), stretches[j].first, sa.count);
                done |= std::uint64_t{1} << j;
            } else {
                a.process(sa.first, sa.count);
            }
        }
    }
#endif

  private:
#if defined(__SSE2__)
    bool pairable(int count) const {
        return count > 0 && truncInt(params[Wave].k) == 1 && unisonCount_ == 1 && params[Level].held;
    }

    // Two voices' run<1, 1> side by side, one voice per lane: each lane takes
    // the scalar loop's operations in its order. The corrections near the
    // wrap are rare and go through the scalar blep per lane; so does a phase
    // outside [0, 2).
    static void sawPair(Osc& a, int firstA, Osc& b, int firstB, int count) {
        // Phases in [0, 1) advanced by increments in [0, 1) stay there: each
        // sum lies in [0, 2), so wrapPhase takes its plain path at every
        // sample and the loop need not check.
        const bool inRange = a.phase_[0] >= 0.0 && a.phase_[0] < 1.0 && b.phase_[0] >= 0.0 && b.phase_[0] < 1.0 &&
                             a.inc_[0] >= 0.0 && a.inc_[0] < 1.0 && b.inc_[0] >= 0.0 && b.inc_[0] < 1.0;
        if (inRange)
            sawPair<true>(a, firstA, b, firstB, count);
        else
            sawPair<false>(a, firstA, b, firstB, count);
    }

    template <bool InRange> static void sawPair(Osc& a, int firstA, Osc& b, int firstB, int count) {
        __m128d h = _mm_set_pd(b.phase_[0], a.phase_[0]);
        const __m128d t = _mm_set_pd(b.inc_[0], a.inc_[0]);
        const __m128d gl = _mm_set_pd(b.gainL_[0], a.gainL_[0]);
        const __m128d gr = _mm_set_pd(b.gainR_[0], a.gainR_[0]);
        // The level holds for the call, so one conversion per voice gives
        // every sample's gain (and leaves each cache as the loop would).
        const double ga = a.dbGain_(a.params[Level].a[firstA]);
        const double gb = b.dbGain_(b.params[Level].a[firstB]);
        const __m128d g = _mm_set_pd(gb, ga);
        const __m128d one = _mm_set1_pd(1.0);
        const __m128d zero = _mm_setzero_pd();
        const __m128d two = _mm_set1_pd(2.0);
        const __m128d upper = _mm_sub_pd(one, t);
        float* const aL = a.outputs[0].cur.L + firstA;
        float* const aR = a.outputs[0].cur.R + firstA;
        float* const bL = b.outputs[0].cur.L + firstB;
        float* const bR = b.outputs[0].cur.R + firstB;
        for (int i = 0; i < count; ++i) {
            const __m128d near = _mm_or_pd(_mm_cmplt_pd(h, t), _mm_cmpgt_pd(h, upper));
            __m128d step = zero;
            if (_mm_movemask_pd(near) != 0) {
                alignas(16) double hs[2], ts[2];
                _mm_store_pd(hs, h);
                _mm_store_pd(ts, t);
                step = _mm_set_pd(blep(hs[1], ts[1]), blep(hs[0], ts[0]));
            }
            const __m128d v = _mm_sub_pd(_mm_sub_pd(_mm_add_pd(h, h), one), step);
            const __m128d x = _mm_add_pd(h, t);
            if (InRange || _mm_movemask_pd(_mm_and_pd(_mm_cmpge_pd(x, zero), _mm_cmplt_pd(x, two))) == 3) {
                const __m128d over = _mm_cmpge_pd(x, one);
                h = _mm_or_pd(_mm_and_pd(over, _mm_sub_pd(x, one)), _mm_andnot_pd(over, _mm_add_pd(x, zero)));
            } else {
                alignas(16) double xs[2];
                _mm_store_pd(xs, x);
                h = _mm_set_pd(wrapPhase(xs[1]), wrapPhase(xs[0]));
            }
            const __m128d sumL = _mm_add_pd(zero, _mm_mul_pd(gl, v));
            const __m128d sumR = _mm_add_pd(zero, _mm_mul_pd(gr, v));
            const __m128 l = _mm_cvtpd_ps(_mm_mul_pd(sumL, g));
            const __m128 r = _mm_cvtpd_ps(_mm_mul_pd(sumR, g));
            aL[i] = _mm_cvtss_f32(l);
            aR[i] = _mm_cvtss_f32(r);
            bL[i] = _mm_cvtss_f32(_mm_shuffle_ps(l, l, 1));
            bR[i] = _mm_cvtss_f32(_mm_shuffle_ps(r, r, 1));
        }
        alignas(16) double hs[2];
        _mm_store_pd(hs, h);
        a.phase_[0] = hs[0];
        b.phase_[0] = hs[1];
    }
#endif

    // Position of unison voice j of n across the spread, -1..1.
    static double spreadPos(int j, int n) {
        return n == 1 ? 0.0 : static_cast<double>(2 * j) / static_cast<double>(n - 1) - 1.0;
    }

    struct Key {
        int count = 0; // 0: nothing computed yet
        std::uint64_t a = 0, b = 0, c = 0;
        bool operator==(const Key&) const = default;
    };

    template <int Wave> void runWave(int first, int count) {
        switch (unisonCount_) {
        case 1:
            run<Wave, 1>(first, count);
            break;
        case 2:
            run<Wave, 2>(first, count);
            break;
        case 3:
            run<Wave, 3>(first, count);
            break;
        case 4:
            run<Wave, 4>(first, count);
            break;
        case 5:
            run<Wave, 5>(first, count);
            break;
        case 6:
            run<Wave, 6>(first, count);
            break;
        default:
            run<Wave, 7>(first, count);
            break;
        }
    }

    template <int Wave, int N> void run(int first, int count) {
        const double w = static_cast<double>(params[Pw].k) / 100.0;
        const float* level = params[Level].a;
        AudioBuf& out = outputs[0].cur;
        double phase[N], inc[N], gainL[N], gainR[N];
        for (int j = 0; j < N; ++j) {
            phase[j] = phase_[j];
            inc[j] = inc_[j];
            gainL[j] = gainL_[j];
            gainR[j] = gainR_[j];
        }
        for (int i = first; i < first + count; ++i) {
            double sumL = 0.0, sumR = 0.0;
            for (int j = 0; j < N; ++j) {
                const double h = phase[j];
                const double t = inc[j];
                double v;
                if constexpr (Wave == 0) {
                    v = fm::sin(h * kTwoPi);
                } else if constexpr (Wave == 1) {
                    v = ((h + h) - 1.0) - blep(h, t);
                } else if constexpr (Wave == 2) {
                    v = (blep(h, t) + (w > h ? 1.0 : -1.0)) - blep(wrapPhase((h - w) + 1.0), t);
                } else {
                    v = std::fabs(h - 0.5) * -4.0 + 1.0;
                }
                phase[j] = wrapPhase(h + t);
                sumL += gainL[j] * v;
                sumR += gainR[j] * v;
            }
            const double g = dbGain_(level[i]);
            out.L[i] = static_cast<float>(sumL * g);
            out.R[i] = static_cast<float>(sumR * g);
        }
        for (int j = 0; j < N; ++j) phase_[j] = phase[j];
    }

    DbGain dbGain_;
    void restartPhases() {
        for (int j = 0; j < kMaxUnison; ++j) phase_[j] = frac(static_cast<double>(j) * 0.6180339887498949);
    }

    double phase_[kMaxUnison] = {};
    double inc_[kMaxUnison] = {};
    double gainL_[kMaxUnison] = {};
    double gainR_[kMaxUnison] = {};
    int unisonCount_ = 1;
    Key pitchKey_;
    Key panKey_;
};

} // namespace

std::unique_ptr<Node> makeOsc() {
    return std::make_unique<Osc>();
}

} // namespace oq::nodes
