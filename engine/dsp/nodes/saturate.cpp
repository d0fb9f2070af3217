// "saturate@1": soft or tape saturation, optionally oversampled 2x or 4x.
// The static `oversample` fixes the factor and the latency at prepare; the dry
// path of the mix is delayed by that latency.
#include "dsp/fx/saturator.h"
#include "dsp/nodes/dsp_util.h"
#include "dsp/nodes/node_makers.h"

namespace oq::nodes {
namespace {

enum Param { Mode = 0, Drive = 1, Tone = 2, Output = 3, Mix = 4, Oversample = 5 };

class Saturate final : public Node {
  public:
    void prepare(double rate) override {
        Node::prepare(rate);
        const int option = initial.size() > Oversample ? static_cast<int>(initial[Oversample]) : 0;
        sat_.prepare(rate, option == 1 ? 2 : option == 2 ? 4 : 1);
    }

    int latency() const override { return sat_.latency(); }

    void reset() override { sat_.reset(); }

    void tick(const TickInfo&) override { sat_.setTone(static_cast<double>(params[Tone].k)); }

    void process(int first, int count) override {
        const bool tape = truncInt(params[Mode].k) == 1;
        const AudioBuf& in = inputs[0].buf;
        AudioBuf& out = outputs[0].cur;
        sat_.process(in.L + first, in.R + first, out.L + first, out.R + first, count, row(params[Drive], first),
                     row(params[Output], first), row(params[Mix], first), tape);
    }

  private:
    dsp::Saturator sat_;
};

} // namespace

std::unique_ptr<Node> makeSaturate() {
    return std::make_unique<Saturate>();
}

} // namespace oq::nodes
