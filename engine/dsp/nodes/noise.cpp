// "noise@1": white, pink or dust noise from two seeded xorshift generators
// (one per channel). Voice-section nodes reseed at every note from the seed
// and the note id, so a note's noise is reproducible; main-section nodes run
// on from their reset.
#include <algorithm>
#include <cstdint>

#include "dsp/nodes/dsp_util.h"
#include "dsp/nodes/node_makers.h"

namespace oq::nodes {
namespace {

enum Param { Type = 0, Density = 1, Level = 2, Seed = 3 };

// Generator state and filter memory of one side; b0 to b2 serve pink noise, held is the decaying
// dust impulse.
struct Channel {
    std::uint32_t state = 0;
    double b0 = 0.0, b1 = 0.0, b2 = 0.0;
    double held = 0.0;
};

class Noise final : public Node {
  public:
    void prepare(double rate) override {
        Node::prepare(rate);
        // Factor per sample for a decay to 1/e in 0.7 ms, about 0.971 at 48000 Hz.
        dustDecay_ = fm::exp(-1.0 / (sampleRate * 0.0007));
        restart(0);
    }

    void reset() override { restart(0); }

    void noteOn() override { restart(voice != nullptr ? voice->noteId * 7919u : 0u); }

    void tick(const TickInfo&) override {
        // Impulses per second become a chance per sample, at most 1: 480 at 48000 Hz gives 0.01.
        dustChance_ = std::min(static_cast<double>(params[Density].k) / sampleRate, 1.0);
    }

    void process(int first, int count) override {
        const int type = truncInt(params[Type].k);
        const float* level = params[Level].a;
        run(ch_[0], type, level, outputs[0].cur.L, first, count);
        run(ch_[1], type, level, outputs[0].cur.R, first, count);
    }

  private:
    DbGain dbGain_;
    void restart(std::uint32_t m) {
        const auto s = static_cast<std::uint32_t>(static_cast<std::int64_t>(initial[Seed]));
        // Fresh channels also drop the filter memory and any dust tail, which would otherwise make
        // a note depend on the one before.
        ch_[0] = Channel{};
        ch_[1] = Channel{};
        // Doubling keeps neighbouring seeds from sharing a channel: with m = 0, seed 3 uses 7 and
        // 8, seed 4 uses 9 and 10.
        ch_[0].state = seedState(2u * s + 1u + m);
        ch_[1].state = seedState(2u * s + 2u + m);
    }

    void run(Channel& c, int type, const float* level, float* out, int first, int count) {
        for (int i = first; i < first + count; ++i) {
            c.state = xorshift(c.state);
            const double w = stateToSample(c.state);
            double y;
            if (type == 0) {
                y = w;
            } else if (type == 1) {
                // Three one-pole low-passes with different decay times, summed with some direct
                // white noise, approximate the pink slope.
                c.b0 = flushTiny(w * 0.099046 + c.b0 * 0.99765);
                c.b1 = flushTiny(w * 0.2965164 + c.b1 * 0.963);
                c.b2 = flushTiny(w * 1.0526913 + c.b2 * 0.57);
                y = (w * 0.1848 + ((c.b1 + c.b0) + c.b2)) * 0.2;
            } else {
                // The top 24 bits fit a float exactly, so u stays below 1: a chance of 1 fires on
                // every sample, a chance of 0 on none.
                const float u = static_cast<float>(c.state >> 8) * 5.9604644775390625e-8f; // 2^-24
                // This second step runs whether or not an impulse fires, so density doesn't shift
                // the random sequence.
                c.state = xorshift(c.state);
                y = dustChance_ > static_cast<double>(u) ? stateToSample(c.state) : c.held;
                // A new impulse replaces the decaying one instead of adding to it.
                c.held = flushTiny(dustDecay_ * y);
            }
            out[i] = static_cast<float>(y * dbGain_(level[i]));
        }
    }

    Channel ch_[2];
    double dustDecay_ = 0.0;
    double dustChance_ = 0.0;
};

} // namespace

std::unique_ptr<Node> makeNoise() {
    return std::make_unique<Noise>();
}

} // namespace oq::nodes
