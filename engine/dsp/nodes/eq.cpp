// "eq@1": one biquad band, peak, low shelf or high shelf. Coefficients follow
// the k values once per tick.
#include "dsp/fx/biquad_band.h"
#include "dsp/nodes/dsp_util.h"
#include "dsp/nodes/node_makers.h"

namespace oq::nodes {
namespace {

enum Param { Type = 0, Freq = 1, Gain = 2, Q = 3 };

class Eq final : public Node {
  public:
    void reset() override { band_.reset(); }

    void tick(const TickInfo&) override {
        band_.setCoefficients(truncInt(params[Type].k), params[Freq].k, static_cast<double>(params[Gain].k),
                              static_cast<double>(params[Q].k), sampleRate);
    }

    void process(int first, int count) override {
        const AudioBuf& in = inputs[0].buf;
        AudioBuf& out = outputs[0].cur;
        // States are flushed once per tick, after its last sample, so that a
        // tick cut at MIDI events renders the same samples as a whole one.
        const bool tickEnd = first + count >= kTickSize;
        band_.process(in.L + first, in.R + first, out.L + first, out.R + first, count, tickEnd);
    }

  private:
    dsp::BiquadBand band_;
};

} // namespace

std::unique_ptr<Node> makeEq() {
    return std::make_unique<Eq>();
}

} // namespace oq::nodes
