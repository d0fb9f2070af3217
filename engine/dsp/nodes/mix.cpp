// "mix@1": linear dry/wet crossfade, in single precision.
#include "dsp/nodes/node_makers.h"

namespace oq::nodes {
namespace {

class Mix final : public Node {
  public:
    // The two weights add up to 1, so equal inputs come out at their own level, up to rounding.
    void process(int first, int count) override {
        const ParamRt& mix = params[0];
        const AudioBuf& dry = inputs[0].buf;
        const AudioBuf& wet = inputs[1].buf;
        AudioBuf& out = outputs[0].cur;
        for (int i = first; i < first + count; ++i) {
            // Read for each sample, so the mix can move within a call: 25 gives 0.25 wet and 0.75
            // dry.
            const float m = mix.a[i] / 100.0f;
            out.L[i] = m * wet.L[i] + (1.0f - m) * dry.L[i];
            out.R[i] = m * wet.R[i] + (1.0f - m) * dry.R[i];
        }
    }
};

} // namespace

std::unique_ptr<Node> makeMix() {
    return std::make_unique<Mix>();
}

} // namespace oq::nodes
