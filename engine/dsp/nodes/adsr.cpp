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
        if ((stage_ == Sustain || stage_ == Idle) && count > 0) {
            // Neither stage ends inside process: the value holds.
            value_ = stage_ == Sustain ? s : 0.0;
            const auto held = static_cast<float>(value_);
            for (int i = first; i < first + count; ++i) out[i] = held;
            return;
        }
        for (int i = first; i < first + count; ++i) {
            switch (stage_) {
            case Idle:
                value_ = 0.0;
                break;
            case Attack:
                value_ = value_ + attackStep_ * peak_;
                if (value_ >= peak_) {
                    value_ = peak_;
                    stage_ = Decay;
                }
                break;
            case Decay:
                value_ = (value_ - s) * decayCoef_ + s;
                if (std::fabs(value_ - s) < 1e-5) {
                    value_ = s;
                    stage_ = Sustain;
                }
                break;
            case Sustain:
                value_ = s;
                break;
            case Release:
                value_ = value_ * releaseCoef_;
                if (value_ < 1e-5) {
                    value_ = 0.0;
                    stage_ = Idle;
                }
                break;
            }
            out[i] = static_cast<float>(value_);
        }
    }

    bool finished() const override { return stage_ == Idle; }
    float level() const override { return static_cast<float>(value_); }

  private:
    enum Stage { Idle = 0, Attack = 1, Decay = 2, Sustain = 3, Release = 4 };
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
