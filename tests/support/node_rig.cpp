/*
 * Runs one node by itself with scripted parameters, inputs, notes and transport, and checks that
 * it writes only where it is told to. The setters record sources and events; `render` prepares the
 * node on its first call and then goes tick by tick. Each tick is cut at the chosen splits and at
 * the events inside it, and `processStretch` poisons the inputs outside the current cut, calls the
 * node and compares the output samples it had to leave alone. Position, note state and node state
 * carry over from one `render` to the next.
 */
#include "support/node_rig.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

#include <gtest/gtest.h>

#include "support/alloc_guard.h"

#include "package/node_catalogue.h"

namespace oqtest {
namespace {

constexpr int kTick = oq::kTickSize;
// NaN spreads through arithmetic, so a node that reads a sample it should not tends to show it in
// its output.
const float kPoison = std::numeric_limits<float>::quiet_NaN();

// Compares bit patterns, because NaN does not equal itself under == and 0.0 does equal -0.0.
bool sameBits(float a, float b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

} // namespace

NodeRig::NodeRig(const std::string& type, double sampleRate) : type_(type), sampleRate_(sampleRate) {
    node_ = oq::createNode(type);
    if (!node_) throw std::runtime_error("no node implementation for " + type);
    const oq::NodeDef* def = oq::nodeReference().find(type);
    if (def == nullptr) throw std::runtime_error("type missing from the catalogue: " + type);
    for (const auto& p : def->params) names_.push_back(p.name);
    sources_.resize(names_.size());
    node_->id = "rig";
    node_->params.resize(names_.size());
    node_->def = def;
    const auto inputs = def->inputs.size();
    const auto outputs = def->outputs.size();
    for (std::size_t i = 0; i < names_.size() && i < def->params.size(); ++i) {
        node_->params[i].def = &def->params[i];
        sources_[i].value = def->params[i].defaultValue;
    }
    node_->inputs.resize(inputs);
    node_->outputs.resize(outputs);
    inputs_.resize(inputs);
    node_->initial.resize(names_.size());
    const int slot = paramIndex("slot");
    // The node gets the address of the entry, not its value, so a later `setSample` reaches it
    // without another assignment.
    if (slot >= 0) node_->sample = &sampleEntry_;
}

NodeRig::~NodeRig() = default;

int NodeRig::paramIndex(const std::string& name) const {
    for (std::size_t i = 0; i < names_.size(); ++i)
        if (names_[i] == name) return static_cast<int>(i);
    return -1;
}

NodeRig& NodeRig::set(const std::string& name, double value) {
    const int i = paramIndex(name);
    if (i < 0) throw std::runtime_error("no parameter " + name + " on " + type_);
    sources_[static_cast<std::size_t>(i)] = {value, nullptr};
    return *this;
}

NodeRig& NodeRig::setCurve(const std::string& name, Curve curve) {
    const int i = paramIndex(name);
    if (i < 0) throw std::runtime_error("no parameter " + name + " on " + type_);
    sources_[static_cast<std::size_t>(i)] = {0.0, std::move(curve)};
    return *this;
}

NodeRig& NodeRig::setInput(int port, Signal left, Signal right) {
    inputs_.at(static_cast<std::size_t>(port)) = {std::move(left), std::move(right)};
    return *this;
}

NodeRig& NodeRig::setInput(int port, std::vector<float> left, std::vector<float> right) {
    auto pick = [](std::vector<float> v) {
        return [v = std::move(v)](long n) {
            // Samples past the end of the vector read as silence, so a short input can feed a long
            // render.
            return n >= 0 && n < static_cast<long>(v.size()) ? v[static_cast<std::size_t>(n)] : 0.0f;
        };
    };
    return setInput(port, pick(std::move(left)), pick(std::move(right)));
}

NodeRig& NodeRig::withVoice() {
    hasVoice_ = true;
    node_->voice = &voice_;
    return *this;
}

NodeRig& NodeRig::noteOnAt(long sample, double pitch, double velocity, std::uint32_t noteId, bool fromFree) {
    withVoice();
    events_.push_back({sample, 0, pitch, velocity, noteId, fromFree});
    return *this;
}

NodeRig& NodeRig::noteOffAt(long sample) {
    // Unlike `noteOnAt`, this does not attach the voice context to the node.
    events_.push_back({sample, 1, 0.0, 0.0, 0, false});
    return *this;
}

NodeRig& NodeRig::pitchAt(long sample, double pitch) {
    events_.push_back({sample, 2, pitch, 0.0, 0, false});
    return *this;
}

NodeRig& NodeRig::setTransport(double bpm, double ppqAtStart, bool playing) {
    bpm_ = bpm;
    ppq0_ = ppqAtStart;
    playing_ = playing;
    return *this;
}

NodeRig& NodeRig::setSample(const oq::SampleData* sample) {
    sampleEntry_ = sample;
    return *this;
}

NodeRig& NodeRig::setSplits(std::vector<int> cuts) {
    // 0 and the tick size are refused because `renderTick` adds them itself as the outer cuts.
    for (int c : cuts)
        if (c < 1 || c >= kTick) throw std::runtime_error("split points lie in 1..31");
    cuts_ = std::move(cuts);
    return *this;
}

double NodeRig::paramValue(int index, long sample) const {
    const ParamSource& s = sources_[static_cast<std::size_t>(index)];
    return s.curve ? s.curve(sample) : s.value;
}

float NodeRig::evalK(int index, long sample) const {
    double v = paramValue(index, sample);
    const oq::ParamDef* d = node_->params[static_cast<std::size_t>(index)].def;
    // Clamped first, then rounded half up for the other non-float types: in a range of 0..3, 3.7
    // gives 3 and 1.5 gives 2. Sample parameters pass through unchanged.
    if (d != nullptr && d->type != oq::ParamType::Sample) {
        v = std::clamp(v, d->min, d->max);
        if (d->type != oq::ParamType::Float) v = std::floor(v + 0.5);
    }
    return static_cast<float>(v);
}

void NodeRig::evalAllK(int kIndex, long tickStart) {
    for (std::size_t i = 0; i < names_.size(); ++i) node_->params[i].k = evalK(static_cast<int>(i), tickStart + kIndex);
    node_->kIndex = kIndex;
}

// Writes from `from` to the end of the tick, so samples before an event keep the earlier pitch and
// gate.
void NodeRig::fillVoice(int from, long) {
    for (int i = from; i < kTick; ++i) {
        voice_.ctx[oq::VoiceContext::Pitch][i] = static_cast<float>(pitch_);
        voice_.ctx[oq::VoiceContext::Vel][i] = static_cast<float>(velocity_);
        voice_.ctx[oq::VoiceContext::Gate][i] = static_cast<float>(gate_);
        voice_.ctx[oq::VoiceContext::Random][i] = 0.0f;
    }
}

void NodeRig::prepare() {
    // Initial values get the same clamping and rounding as `k`. They are taken once, at sample 0,
    // so a `set` after the first render changes `k` but not `initial`.
    for (std::size_t i = 0; i < names_.size(); ++i)
        node_->initial[i] = static_cast<double>(evalK(static_cast<int>(i), 0));
    node_->prepare(sampleRate_);
    {
        // prepare() stays outside the guard, as it may allocate; reset() may not.
        RealtimeScope scope("reset()");
        node_->reset();
    }
    prepared_ = true;
}

void NodeRig::processStretch(int first, int count, long tickStart, int port, RigOutput& out, long outBase) {
    for (std::size_t p = 0; p < node_->params.size(); ++p) {
        oq::ParamRt& rt = node_->params[p];
        const bool audio = rt.def != nullptr && rt.def->type == oq::ParamType::Float && rt.def->audioRate;
        for (int i = 0; i < kTick; ++i) {
            const bool inside = i >= first && i < first + count;
            // Only audio-rate float parameters get per-sample values. For the others the whole
            // array is poison, so a node has to use `k`.
            rt.a[i] = !audio ? kPoison : inside ? evalK(static_cast<int>(p), tickStart + i) : kPoison;
        }
    }
    for (std::size_t n = 0; n < inputs_.size(); ++n) {
        oq::AudioBuf& buf = node_->inputs[n].buf;
        for (int i = 0; i < kTick; ++i) {
            const bool inside = i >= first && i < first + count;
            buf.L[i] = !inside ? kPoison : inputs_[n].left ? inputs_[n].left(tickStart + i) : 0.0f;
            buf.R[i] = !inside ? kPoison : inputs_[n].right ? inputs_[n].right(tickStart + i) : 0.0f;
        }
    }
    std::vector<oq::AudioBuf> before;
    before.reserve(node_->outputs.size());
    for (auto& o : node_->outputs) {
        for (int i = 0; i < kTick; ++i) {
            if (i >= first && i < first + count) continue;
            // Marks the left channel, so that even a write of the value that was there before,
            // such as 0, shows as a change.
            o.cur.L[i] = 12345.0f;
        }
        before.push_back(o.cur);
    }
    bool fin = false;
    float lev = 0.0f;
    {
        RealtimeScope scope("process()/finished()/level()");
        node_->process(first, count);
        fin = node_->finished();
        lev = node_->level();
    }
    for (std::size_t o = 0; o < node_->outputs.size(); ++o) {
        const oq::AudioBuf& now = node_->outputs[o].cur;
        const bool cv = node_->def->outputs[o].isCv;
        for (int i = 0; i < kTick; ++i) {
            const bool inside = i >= first && i < first + count;
            if (!inside && !sameBits(now.L[i], before[o].L[i]))
                ADD_FAILURE() << type_ << " wrote L[" << i << "] outside process(" << first << ", " << count << ")";
            // A cv output carries the left channel only, so its right one must stay unchanged even
            // inside the stretch.
            if ((!inside || cv) && !sameBits(now.R[i], before[o].R[i]))
                ADD_FAILURE() << type_ << " wrote R[" << i << "] outside its stretch or of a cv output";
        }
    }
    const oq::AudioBuf& cur = node_->outputs.at(static_cast<std::size_t>(port)).cur;
    // Copied out now, because the next stretch puts the marker over these positions. `fin` and
    // `lev` are read once per stretch and repeated for its samples.
    for (int i = first; i < first + count; ++i) {
        const auto at = static_cast<std::size_t>(outBase + i);
        out.L[at] = cur.L[i];
        out.R[at] = cur.R[i];
        out.finished[at] = fin;
        out.level[at] = lev;
    }
}

void NodeRig::renderTick(long tickStart, int port, RigOutput& out, long outBase) {
    // Cut points: the chosen splits plus every event inside the tick.
    std::vector<int> cuts = cuts_;
    // An event on the tick's first sample adds no cut, as 0 is always one. With a tick starting at
    // 64, an event at 74 cuts at 10.
    for (const Event& e : events_)
        if (e.at > tickStart && e.at < tickStart + kTick) cuts.push_back(static_cast<int>(e.at - tickStart));
    cuts.push_back(0);
    cuts.push_back(kTick);
    std::sort(cuts.begin(), cuts.end());
    // A duplicate cut would run its events twice and process an empty stretch.
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());

    oq::TickInfo info;
    info.sampleRate = sampleRate_;
    info.bpm = bpm_;
    // Beats elapsed since the start: at 120 bpm and 48000 Hz, sample 24000 lies one beat after
    // `ppq0_`.
    info.ppq = ppq0_ + static_cast<double>(tickStart) * (bpm_ / 60.0) / sampleRate_;
    info.playing = playing_;

    fillVoice(0, tickStart);
    evalAllK(0, tickStart);
    {
        RealtimeScope scope("tick()");
        node_->tick(info);
    }
    for (std::size_t c = 0; c + 1 < cuts.size(); ++c) {
        const int first = cuts[c];
        for (const Event& e : events_) {
            // Events that share a sample run in the order they were added; one placed before the
            // current position is not run.
            if (e.at != tickStart + first) continue;
            if (e.kind == 0) {
                pitch_ = e.pitch;
                velocity_ = e.velocity;
                gate_ = 1.0;
                voice_.velocity = e.velocity;
                voice_.noteId = e.noteId;
                fillVoice(first, tickStart);
                // With `fromFree` the node is reset ahead of the note-on; without it, the note
                // starts on whatever state the node has.
                if (e.fromFree) {
                    RealtimeScope scope("reset()");
                    node_->reset();
                }
                // Parameters are read again at the note's own sample and the node is ticked once
                // more, so the note does not start with values from the beginning of the tick.
                evalAllK(first, tickStart);
                RealtimeScope scope("noteOn()/tick()");
                node_->noteOn();
                node_->tick(info);
            } else if (e.kind == 1) {
                gate_ = 0.0;
                fillVoice(first, tickStart);
                RealtimeScope scope("noteOff()");
                node_->noteOff();
            } else {
                pitch_ = e.pitch;
                fillVoice(first, tickStart);
            }
        }
        processStretch(first, cuts[c + 1] - first, tickStart, port, out, outBase);
    }
}

RigOutput NodeRig::render(long samples, int port) {
    if (!prepared_) prepare();
    // Rounded up to whole ticks: with 32-sample ticks, 100 samples take 4 ticks and the output
    // holds 128.
    const long ticks = (samples + kTick - 1) / kTick;
    RigOutput out;
    const auto n = static_cast<std::size_t>(ticks * kTick);
    out.L.assign(n, 0.0f);
    out.R.assign(n, 0.0f);
    out.finished.assign(n, false);
    out.level.assign(n, 0.0f);
    for (long t = 0; t < ticks; ++t) {
        // Events and curves follow `position_`, which runs on across calls, while the output index
        // starts at 0 in each call.
        renderTick(position_, port, out, t * kTick);
        position_ += kTick;
    }
    return out;
}

} // namespace oqtest
