// "sampler@1": plays the current sample of a sample slot (already at the
// engine's rate) with four-point cubic Hermite interpolation, one-shot or
// looped forward. Note-off is ignored: a one-shot plays to its end, a loop runs
// until the voice ends.
//
// The slot's sample may be swapped or freed between calls, so the node reads
// it afresh in every call and keeps only its position.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "dsp/nodes/dsp_util.h"
#include "dsp/nodes/node_makers.h"
#include "package/sample_data.h"

namespace oq::nodes {
namespace {

enum Param {
    Slot = 0,
    Root = 1,
    Fine = 2,
    Pitch = 3,
    Keytrack = 4,
    Start = 5,
    Loop = 6,
    LoopStart = 7,
    LoopEnd = 8,
    Level = 9
};

inline float hermite(const float* y, std::int64_t n, std::int64_t k, float f) {
    auto at = [&](std::int64_t idx) { return y[std::clamp<std::int64_t>(idx, 0, n - 1)]; };
    const float y0 = at(k - 1), y1 = at(k), y2 = at(k + 1), y3 = at(k + 2);
    const float c1 = (y2 - y0) * 0.5f;
    const float c2 = ((y2 + y2) + (y1 * -2.5f + y0)) - y3 * 0.5f;
    const float c3 = (y3 - y0) * 0.5f + (y1 - y2) * 1.5f;
    return ((c3 * f + c2) * f + c1) * f + y1;
}

class Sampler final : public Node {
  public:
    void reset() override {
        playing_ = false;
        pos_ = 0.0;
    }

    void noteOn() override {
        const SampleData* s = current();
        if (s == nullptr) {
            playing_ = false;
            pos_ = 0.0;
            return;
        }
        const auto n = static_cast<std::int64_t>(s->L.size());
        playing_ = n >= 2;
        pos_ = n >= 2 ? std::floor(static_cast<double>(n - 1) * static_cast<double>(params[Start].k) / 100.0) : 0.0;
    }

    void tick(const TickInfo&) override {
        const double a = voice != nullptr ? static_cast<double>(voice->ctx[VoiceContext::Pitch][kIndex]) : 60.0;
        const double semis =
            static_cast<double>(params[Pitch].k) +
            (static_cast<double>(params[Fine].k) / 100.0 +
             (a - static_cast<double>(params[Root].k)) * static_cast<double>(params[Keytrack].k) / 100.0);
        inc_ = std::min(64.0, fm::exp(semis / 12.0 * kLn2));
    }

    void process(int first, int count) override {
        AudioBuf& out = outputs[0].cur;
        const SampleData* s = current();
        const std::int64_t n = s != nullptr ? static_cast<std::int64_t>(s->L.size()) : 0;
        if (s == nullptr || !playing_ || n < 2) {
            std::fill(out.L + first, out.L + first + count, 0.0f);
            std::fill(out.R + first, out.R + first + count, 0.0f);
            return;
        }
        const bool stereo = s->stereo && static_cast<std::int64_t>(s->R.size()) == n;
        const double last = static_cast<double>(n - 1);
        const double e = std::floor(last * static_cast<double>(params[LoopEnd].k) / 100.0);
        const double st = std::floor(last * static_cast<double>(params[LoopStart].k) / 100.0);
        const double d = e - st;
        const bool looping = truncInt(params[Loop].k) == 1 && d >= 2.0;
        const float* level = params[Level].a;
        for (int i = first; i < first + count; ++i) {
            if (!playing_) {
                out.L[i] = 0.0f;
                out.R[i] = 0.0f;
                continue;
            }
            const auto g = static_cast<float>(dbGain_(level[i]));
            const double fl = std::floor(pos_);
            const auto k = static_cast<std::int64_t>(fl);
            const auto f = static_cast<float>(pos_ - fl);
            const float v = hermite(s->L.data(), n, k, f);
            const float r = stereo ? hermite(s->R.data(), n, k, f) : v;
            out.L[i] = v * g;
            out.R[i] = r * g;
            pos_ = pos_ + inc_;
            if (looping && pos_ >= e) {
                pos_ = pos_ - d;
                // A step longer than the loop (or a position left beyond a
                // swapped-in shorter sample) still lands inside the loop.
                if (pos_ >= e) pos_ = st + std::fmod(pos_ - st, d);
            } else if (!looping && pos_ >= last) {
                playing_ = false;
            }
        }
    }

  private:
    DbGain dbGain_;
    const SampleData* current() const { return sample != nullptr ? *sample : nullptr; }

    double pos_ = 0.0;
    double inc_ = 1.0;
    bool playing_ = false;
};

} // namespace

std::unique_ptr<Node> makeSampler() {
    return std::make_unique<Sampler>();
}

} // namespace oq::nodes
