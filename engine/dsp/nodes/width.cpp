// "width@1": mid/side width (control rate) and constant-power pan (audio
// rate), 0 dB at the centre and +3 dB on a hard-panned side.
#include <algorithm>

#include "dsp/nodes/dsp_util.h"
#include "dsp/nodes/node_makers.h"

namespace oq::nodes {
namespace {

class Width final : public Node {
  public:
    void process(int first, int count) override {
        // The width is a control-rate parameter: read once per call.
        const double wf = std::max(static_cast<double>(params[0].k), 0.0) / 100.0;
        const ParamRt& pan = params[1];
        const AudioBuf& in = inputs[0].buf;
        AudioBuf& out = outputs[0].cur;
        for (int i = first; i < first + count; ++i) {
            const double p = static_cast<double>(pan.a[i]);
            const double angle = p < -100.0 ? 0.0 : (std::min(100.0, p) / 100.0 + 1.0) * kPi * 0.25;
            const double l = static_cast<double>(in.L[i]);
            const double r = static_cast<double>(in.R[i]);
            const double mid = (l + r) * 0.5;
            const double side = ((l - r) * 0.5) * wf;
            double sa, ca;
            fm::sincos(angle, sa, ca);
            out.L[i] = static_cast<float>((ca * (mid + side)) * kSqrt2);
            out.R[i] = static_cast<float>((sa * (mid - side)) * kSqrt2);
        }
    }
};

} // namespace

std::unique_ptr<Node> makeWidth() {
    return std::make_unique<Width>();
}

} // namespace oq::nodes
