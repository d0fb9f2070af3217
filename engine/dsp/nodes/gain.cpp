// "gain@1": a gain stage and VCA. out = in x amp x gain(dB), per sample.
#include "dsp/nodes/dsp_util.h"
#include "dsp/nodes/node_makers.h"

namespace oq::nodes {
namespace {

class Gain final : public Node {
  public:
    void process(int first, int count) override {
        const ParamRt& gain = params[0];
        const ParamRt& amp = params[1];
        const AudioBuf& in = inputs[0].buf;
        AudioBuf& out = outputs[0].cur;
        if (gain.held && count > 0) {
            // One gain for the whole call (the usual case): the loop that
            // remains is plain float products.
            const float g = static_cast<float>(dbGain_(gain.a[first]));
            for (int i = first; i < first + count; ++i) {
                const float d = g * amp.a[i];
                out.L[i] = in.L[i] * d;
                out.R[i] = d * in.R[i];
            }
            return;
        }
        for (int i = first; i < first + count; ++i) {
            const float g = static_cast<float>(dbGain_(gain.a[i]));
            const float d = g * amp.a[i];
            out.L[i] = in.L[i] * d;
            out.R[i] = d * in.R[i];
        }
    }

  private:
    DbGain dbGain_;
};

} // namespace

std::unique_ptr<Node> makeGain() {
    return std::make_unique<Gain>();
}

} // namespace oq::nodes
