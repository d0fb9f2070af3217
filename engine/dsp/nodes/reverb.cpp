// "reverb@1": eight-line feedback delay network with predelay and damping.
// Every ring is sized at prepare for the longest settings; size, decay, damp
// and width apply at the next tick (line lengths jump, without crossfade),
// predelay at the next process call.
#include "dsp/fx/fdn_reverb.h"
#include "dsp/nodes/dsp_util.h"
#include "dsp/nodes/node_makers.h"

namespace oq::nodes {
namespace {

enum Param { Size = 0, Decay = 1, Damp = 2, Predelay = 3, Width = 4, Mix = 5 };

class Reverb final : public Node {
  public:
    void prepare(double rate) override {
        Node::prepare(rate);
        core_.prepare(rate);
    }

    void reset() override { core_.reset(); }

    void tick(const TickInfo&) override {
        core_.set({static_cast<double>(params[Size].k), static_cast<double>(params[Decay].k),
                   static_cast<double>(params[Damp].k), static_cast<double>(params[Width].k)});
    }

    void process(int first, int count) override {
        const AudioBuf& in = inputs[0].buf;
        AudioBuf& out = outputs[0].cur;
        core_.process(in.L + first, in.R + first, out.L + first, out.R + first, count,
                      static_cast<double>(params[Predelay].k), row(params[Mix], first));
    }

  private:
    dsp::FdnReverb core_;
};

} // namespace

std::unique_ptr<Node> makeReverb() {
    return std::make_unique<Reverb>();
}

} // namespace oq::nodes
