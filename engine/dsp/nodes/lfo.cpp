// "lfo@1": low-frequency oscillator, free-running in Hz or locked to the
// host's beat position. Global in the mod section; in the voice section one
// per note, restarting its phase and random sequence at note-on when
// `retrigger` is on.
#include <cstdint>
#include <vector>

#include "dsp/nodes/beats.h"
#include "dsp/nodes/dsp_util.h"
#include "dsp/nodes/node_makers.h"
#include "package/node_catalogue.h"

namespace oq::nodes {
namespace {

enum Param { Wave = 0, Rate = 1, Sync = 2, Depth = 3, Phase = 4, Polarity = 5, Retrigger = 6, Seed = 7 };
enum WaveShape { Sine = 0, Triangle = 1, Saw = 2, Square = 3, SampleHold = 4 };

// tick sets the phase step and, when following the song, the phase itself; process then reads the
// wave at phase_ and advances it sample by sample.
class Lfo final : public Node {
  public:
    void prepare(double rate) override {
        Node::prepare(rate);
        beats_.clear();
        if (def != nullptr && def->params.size() > Sync)
            for (const std::string& option : def->params[Sync].options) beats_.push_back(beatsForDivision(option));
        reset();
    }

    // Reads `initial`, not the live params, so `initial` must reach as far as Seed before prepare
    // or reset runs.
    void reset() override {
        phase_ = frac(initial[Phase] / 360.0);
        reseed(0);
    }

    void noteOn() override {
        if (truncInt(params[Retrigger].k) == 0) return;
        phase_ = frac(static_cast<double>(params[Phase].k) / 360.0);
        // The note id shifts the seed, so notes draw different random sequences while the same id
        // repeats its own.
        const std::uint32_t m = voice != nullptr ? voice->noteId * 7919u : 0u;
        reseed(m);
    }

    void tick(const TickInfo& info) override {
        const int sync = truncInt(params[Sync].k);
        // An index outside the option list gives 0 beats, which selects the free-running rate just
        // as "off" does.
        const double b =
            sync >= 0 && static_cast<std::size_t>(sync) < beats_.size() ? beats_[static_cast<std::size_t>(sync)] : 0.0;
        synced_ = b > 0.0;
        if (!synced_) {
            inc_ = static_cast<double>(params[Rate].k) / sampleRate;
            return;
        }
        // Cycles per sample: at 120 bpm, 48000 Hz and b = 0.5 this is 2 / 48000 / 0.5, one cycle
        // in 12000 samples.
        inc_ = ((info.bpm / 60.0) / sampleRate) / b;
        // A retriggered voice LFO runs on from its note-on phase at the
        // tempo's rate; every other synced LFO follows the song position.
        if (inVoice_ && truncInt(params[Retrigger].k) != 0) return;
        // Deriving the phase from the position keeps rounding from piling up and follows jumps of
        // the song: ppq 3.25 with b = 1 and no offset gives 0.25.
        const double q = frac((static_cast<double>(params[Phase].k) / 360.0) + (info.ppq / b));
        // A cycle can end in this correction instead of in process, which would then miss its
        // draw. Only a fall of more than half a cycle counts: 0.99 to 0.01 is a wrap, 0.50 to 0.49
        // a small step back.
        if (truncInt(params[Wave].k) == SampleHold && q < phase_ && phase_ - q > 0.5) draw();
        phase_ = q;
    }

    void process(int first, int count) override {
        const int w = truncInt(params[Wave].k);
        const double d = static_cast<double>(params[Depth].k) / 100.0;
        const bool unipolar = truncInt(params[Polarity].k) == 1;
        float* out = outputs[0].cur.L;
        for (int i = first; i < first + count; ++i) {
            double v;
            switch (w) {
            case Sine:
                v = fm::sin(phase_ * kTwoPi);
                break;
            case Triangle:
                v = std::fabs(phase_ - 0.5) * -4.0 + 1.0;
                break;
            case Saw:
                v = phase_ * 2.0 - 1.0;
                break;
            case Square:
                v = phase_ < 0.5 ? 1.0 : -1.0;
                break;
            default:
                v = static_cast<double>(shValue_);
                break;
            }
            // Unipolar moves -1..1 to 0..1 before depth scales it: v = -0.5 at depth 50 gives
            // 0.125, against -0.25 when bipolar.
            out[i] = static_cast<float>(unipolar ? ((v + 1.0) * 0.5) * d : v * d);
            phase_ = phase_ + inc_;
            if (phase_ >= 1.0) {
                phase_ = phase_ - std::floor(phase_);
                if (w == SampleHold) draw();
            }
        }
    }

    // Neither prepare nor reset clears this flag.
    void setInVoice() { inVoice_ = true; }

  private:
    void reseed(std::uint32_t m) {
        const auto s = static_cast<std::uint32_t>(static_cast<std::int64_t>(initial[Seed]));
        rng_ = seedState(s + m);
        // Draws at once so that sample-and-hold has a value before the first wrap.
        draw();
    }

    void draw() {
        rng_ = xorshift(rng_);
        shValue_ = static_cast<float>(static_cast<std::int32_t>(rng_)) * 4.656612873077393e-10f;
    }

    double phase_ = 0.0;
    double inc_ = 0.0;
    float shValue_ = 0.0f;
    std::uint32_t rng_ = 0;
    bool synced_ = false;
    std::vector<double> beats_;
    bool inVoice_ = false;
};

} // namespace

std::unique_ptr<Node> makeLfo() {
    return std::make_unique<Lfo>();
}

bool setLfoInVoice(Node* node) {
    auto* lfo = dynamic_cast<Lfo*>(node);
    if (lfo == nullptr) return false;
    lfo->setInVoice();
    return true;
}

} // namespace oq::nodes
