// Drives one DSP node the way a program does, for tests.
//
// The rig creates the node through the factory, sizes its parameter, input
// and output lists from the node catalogue, and runs it tick by tick: k values
// evaluated at the tick start (and at a note start), audio-rate `a` arrays
// filled per stretch, inputs gathered, process() called for each stretch of
// the tick. Stretches are cut at the chosen split points and at scheduled
// note events. Every audio-thread call on the node runs inside a
// RealtimeScope, so any allocation or lock there fails the test, and the rig
// fails the test when process() writes outside its stretch (or into the right
// buffer of a cv output).
//
// Parameter values are given in the parameter's own units (an enum as its
// option position, a bool as 0 or 1); like the program, the rig clamps them
// to the catalogue range and rounds Int, Bool and Enum values. Unset
// parameters take the catalogue default. Samples are counted from the first
// rendered sample; render() works in whole ticks.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dsp/node.h"

namespace oqtest {

struct RigOutput {
    std::vector<float> L;
    std::vector<float> R;
    std::vector<bool> finished; // node.finished() after the call that produced each sample
    std::vector<float> level;   // node.level() after the call that produced each sample
};

class NodeRig {
  public:
    using Curve = std::function<double(long sample)>;
    using Signal = std::function<float(long sample)>;

    explicit NodeRig(const std::string& type, double sampleRate = 48000.0);
    ~NodeRig();
    NodeRig(const NodeRig&) = delete;
    NodeRig& operator=(const NodeRig&) = delete;

    oq::Node& node() { return *node_; }
    double sampleRate() const { return sampleRate_; }

    // Constant value of a parameter (also its compiled value in `initial`).
    NodeRig& set(const std::string& name, double value);
    // Per-sample value: audio-rate parameters read it at every sample, k
    // takes it at the sample where k is evaluated; `initial` takes curve(0).
    NodeRig& setCurve(const std::string& name, Curve curve);

    // Audio of input port `port` (samples past the end of a vector are 0).
    NodeRig& setInput(int port, Signal left, Signal right);
    NodeRig& setInput(int port, std::vector<float> left, std::vector<float> right);

    // Gives the node a voice (voice-section nodes); without it `voice` is null.
    NodeRig& withVoice();
    oq::VoiceContext& voiceContext() { return voice_; }
    // Note events at absolute sample positions; a note-on from a free voice
    // resets the node first, as a program starting a free voice does.
    NodeRig& noteOnAt(long sample, double pitch, double velocity = 1.0, std::uint32_t noteId = 1, bool fromFree = true);
    NodeRig& noteOffAt(long sample);
    // Pitch (semitones) of the voice from `sample` on, without a note event
    // (bend or glide).
    NodeRig& pitchAt(long sample, double pitch);

    NodeRig& setTransport(double bpm, double ppqAtStart, bool playing = true);

    // The current-sample entry of the node's sample slot (null = empty slot).
    NodeRig& setSample(const oq::SampleData* sample);

    // Cut points inside every tick (each 1..31): {10} renders 0..9, 10..31.
    NodeRig& setSplits(std::vector<int> cuts);

    // prepare(sampleRate) then reset(); render() does it on first use.
    void prepare();
    // Renders ceil(samples / 32) ticks of output port `port`.
    RigOutput render(long samples, int port = 0);

    int paramIndex(const std::string& name) const;

  private:
    struct ParamSource {
        double value = 0.0;
        Curve curve;
    };
    struct Event {
        long at;
        int kind; // 0 note-on, 1 note-off, 2 pitch
        double pitch;
        double velocity;
        std::uint32_t noteId;
        bool fromFree;
    };
    struct InputSource {
        Signal left;
        Signal right;
    };

    double paramValue(int index, long sample) const;
    float evalK(int index, long sample) const;
    void evalAllK(int kIndex, long tickStart);
    void fillVoice(int from, long tickStart);
    void processStretch(int first, int count, long tickStart, int port, RigOutput& out, long outBase);
    void renderTick(long tickStart, int port, RigOutput& out, long outBase);

    std::string type_;
    double sampleRate_;
    std::unique_ptr<oq::Node> node_;
    std::vector<std::string> names_;
    std::vector<ParamSource> sources_;
    std::vector<InputSource> inputs_;
    std::vector<Event> events_;
    std::vector<int> cuts_;
    oq::VoiceContext voice_;
    double pitch_ = 60.0;
    double velocity_ = 0.0;
    double gate_ = 0.0;
    bool hasVoice_ = false;
    const oq::SampleData* sampleEntry_ = nullptr;
    double bpm_ = 120.0;
    double ppq0_ = 0.0;
    bool playing_ = false;
    bool prepared_ = false;
    long position_ = 0;
};

} // namespace oqtest
