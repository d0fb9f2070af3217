// "chorus@1": two modulated delay taps in quadrature with feedback. The lines
// are sized for the sample rate at prepare and cleared lazily at reset.
#include "dsp/fx/chorus_core.h"
#include "dsp/nodes/dsp_util.h"
#include "dsp/nodes/node_makers.h"

namespace oq::nodes {
namespace {

enum Param { Rate = 0, Depth = 1, Delay = 2, Feedback = 3, Mix = 4 };

class Chorus final : public Node {
  public:
    void prepare(double rate) override {
        Node::prepare(rate);
        core_.prepare(rate);
    }

    void reset() override { core_.reset(); }

    void tick(const TickInfo&) override { core_.setRate(static_cast<double>(params[Rate].k)); }

    void process(int first, int count) override {
        const dsp::ChorusCore::Settings s{static_cast<double>(params[Depth].k), static_cast<double>(params[Delay].k),
                                          static_cast<double>(params[Feedback].k)};
        const AudioBuf& in = inputs[0].buf;
        AudioBuf& out = outputs[0].cur;
        core_.process(in.L + first, in.R + first, out.L + first, out.R + first, count, s, row(params[Mix], first));
    }

  private:
    dsp::ChorusCore core_;
};

} // namespace

std::unique_ptr<Node> makeChorus() {
    return std::make_unique<Chorus>();
}

} // namespace oq::nodes
