// "delay@1": stereo or ping-pong echo, free in ms or synced to the tempo, with
// a gliding time and feedback through a tone filter. The static `maxTime`
// sizes the lines at prepare; reset clears them lazily, so a long delay in a
// voice costs nothing at a note start.
#include <vector>

#include "dsp/fx/echo_core.h"
#include "dsp/nodes/beats.h"
#include "dsp/nodes/dsp_util.h"
#include "dsp/nodes/node_makers.h"
#include "package/node_catalogue.h"

namespace oq::nodes {
namespace {

enum Param { Time = 0, Sync = 1, Feedback = 2, Mode = 3, Tone = 4, Mix = 5, MaxTime = 6 };

class Delay final : public Node {
  public:
    void prepare(double rate) override {
        Node::prepare(rate);
        const double maxTime = initial.size() > MaxTime ? initial[MaxTime] : 2000.0;
        beats_.clear();
        if (def != nullptr && def->params.size() > Sync)
            for (const std::string& option : def->params[Sync].options) beats_.push_back(beatsForDivision(option));
        core_.prepare(rate, maxTime);
    }

    void reset() override { core_.reset(); }

    void tick(const TickInfo& info) override {
        const int sync = truncInt(params[Sync].k);
        const double b =
            sync >= 0 && static_cast<std::size_t>(sync) < beats_.size() ? beats_[static_cast<std::size_t>(sync)] : 0.0;
        syncMs_ = dsp::EchoCore::syncMs(b, info.bpm);
        core_.setTone(static_cast<double>(params[Tone].k));
    }

    void process(int first, int count) override {
        const AudioBuf& in = inputs[0].buf;
        AudioBuf& out = outputs[0].cur;
        core_.process(in.L + first, in.R + first, out.L + first, out.R + first, count, row(params[Time], first),
                      syncMs_, static_cast<double>(params[Feedback].k), truncInt(params[Mode].k) == 1,
                      row(params[Mix], first));
    }

  private:
    dsp::EchoCore core_;
    std::vector<double> beats_;
    double syncMs_ = 0.0;
};

} // namespace

std::unique_ptr<Node> makeDelay() {
    return std::make_unique<Delay>();
}

} // namespace oq::nodes
