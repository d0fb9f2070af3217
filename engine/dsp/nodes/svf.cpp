// "svf@1": state-variable filter (low-pass, high-pass, band-pass, notch) with
// key tracking in the voice section. Coefficients follow the k values once per
// tick, so modulated cutoff and resonance step every 32 samples.
#include "dsp/fx/svf_filter.h"
#include "dsp/nodes/dsp_util.h"
#include "dsp/nodes/node_makers.h"

namespace oq::nodes {
namespace {

enum Param { Mode = 0, Cutoff = 1, Res = 2, Keytrack = 3 };

class Svf final : public Node {
  public:
    void reset() override { filter_.reset(); }

    void tick(const TickInfo&) override {
        double fc = static_cast<double>(params[Cutoff].k);
        const double keytrack = static_cast<double>(params[Keytrack].k);
        if (voice != nullptr && keytrack > 0.0) {
            const int at = kIndex >= 0 && kIndex < kTickSize ? kIndex : 0;
            fc = dsp::SvfFilter::keytracked(fc, static_cast<double>(voice->ctx[VoiceContext::Pitch][at]), keytrack);
        }
        filter_.setCoefficients(fc, static_cast<double>(params[Res].k), sampleRate);
    }

    void process(int first, int count) override {
        const int mode = truncInt(params[Mode].k);
        const AudioBuf& in = inputs[0].buf;
        AudioBuf& out = outputs[0].cur;
        // States are flushed once per tick, after its last sample, so that a
        // tick cut at MIDI events renders the same samples as a whole one.
        const bool tickEnd = first + count >= kTickSize;
        filter_.processStereo(in.L + first, in.R + first, out.L + first, out.R + first, count, mode, tickEnd);
    }

    void processGroup(Node* const* group, const Stretch* stretches, int n) override {
        // Runs of filters with the same mode go through the group kernel
        // together (the voices of one graph almost always share the mode).
        dsp::SvfFilter::StereoJob jobs[dsp::SvfFilter::kMaxGroup];
        int i = 0;
        while (i < n) {
            const int mode = truncInt(group[i]->params[Mode].k);
            int g = 0;
            while (i < n && g < dsp::SvfFilter::kMaxGroup && truncInt(group[i]->params[Mode].k) == mode) {
                auto& svf = static_cast<Svf&>(*group[i]);
                const AudioBuf& in = svf.inputs[0].buf;
                AudioBuf& out = svf.outputs[0].cur;
                const auto [first, count] = stretches[i];
                jobs[g++] = {&svf.filter_,
                             in.L + first,
                             in.R + first,
                             out.L + first,
                             out.R + first,
                             count,
                             first + count >= kTickSize};
                ++i;
            }
            dsp::SvfFilter::processStereoGroup(jobs, g, mode);
        }
    }

  private:
    dsp::SvfFilter filter_;
};

} // namespace

std::unique_ptr<Node> makeSvf() {
    return std::make_unique<Svf>();
}

} // namespace oq::nodes
