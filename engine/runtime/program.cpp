#include "runtime/program.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

#include "compile/bindings.h"
#include "maths/fm.h"
#include "package/node_catalogue.h"

namespace oq {

namespace {

constexpr double kLn2 = 0.6931471805599453;

// A release the program rendered ahead of, inside a stretch: nodes that hear
// it are cut there, noteOff() in between.
bool releasesInside(int releasedAt, Stretch s) {
    return releasedAt > s.first && releasedAt < s.first + s.count;
}

void processThroughRelease(Node& node, Stretch s, int releasedAt) {
    node.process(s.first, releasedAt - s.first);
    node.noteOff();
    node.process(releasedAt, s.first + s.count - releasedAt);
}

const std::vector<std::pair<int, double>>& emptyValues() {
    static const std::vector<std::pair<int, double>> none;
    return none;
}

} // namespace

Program::Program(std::shared_ptr<const ParsedPlugin> plugin, Plan plan, double sampleRate, Globals& globals,
                 std::vector<std::unique_ptr<SampleData>> defaultSamples)
    : smoothTicks_(std::max(1, static_cast<int>(std::ceil(sampleRate * 0.01 / 32.0)))), plugin_(std::move(plugin)),
      plan_(std::move(plan)), sampleRate_(sampleRate), globals_(globals), defaults_(std::move(defaultSamples)) {
    const Manifest& manifest = plugin_->manifest;

    VoiceConfig cfg;
    cfg.voices = plan_.isInstrument ? plan_.voices : 0;
    cfg.mode = plan_.mode;
    cfg.glideMs = plan_.glide;
    cfg.glideAlways = plan_.glideAlways;
    cfg.bendRange = plan_.bendRange;
    cfg.stealQuietest = plan_.stealQuietest;
    cfg.sampleRate = sampleRate;
    pool_.configure(cfg);
    pool_.setListener(this);
    pendingVoices_.assign(pool_.voices().size(), nullptr);
    ages_.assign(pool_.voices().size(), 0);
    for (const PlanCv& cv : plan_.cv) {
        if (cv.src.kind == SrcRef::NoteGate) gateRead_ = true;
    }
    runAhead_ = plan_.isInstrument && plan_.mode == VoiceConfig::Poly;
    pendingStretches_.assign(pool_.voices().size(), Stretch{});
    groupStretches_.assign(pool_.voices().size(), Stretch{});
    noteStarts_.assign(pool_.voices().size(), 0);
    nodeGroup_.assign(pool_.voices().size(), nullptr);

    slotValues_.resize(plan_.slotInit.size());
    moving_.reserve(slotValues_.size());
    isMoving_.assign(slotValues_.size(), 0);
    for (std::size_t i = 0; i < slotValues_.size(); ++i) {
        BaseValue& b = slotValues_[i];
        b.start = b.end = b.target = plan_.slotInit[i];
        b.noSmooth = i < plan_.noSmooth.size() && plan_.noSmooth[i];
    }

    const std::size_t sampleSlots = manifest.samples.size();
    defaults_.resize(sampleSlots);
    user_.assign(sampleSlots, nullptr);
    current_.resize(sampleSlots);
    for (std::size_t i = 0; i < sampleSlots; ++i) current_[i] = defaults_[i].get();

    table_.assign(plan_.nodes.size(), nullptr);
    for (int index : plan_.modOrder) instantiate(index, nullptr);
    for (int index : plan_.mainOrder) instantiate(index, nullptr);
    for (Voice& v : pool_.voices()) {
        v.table.assign(plan_.nodes.size(), nullptr);
        for (int index : plan_.voiceOrder) instantiate(index, &v);
    }

    for (int index : plan_.modOrder) wire(*table_[static_cast<std::size_t>(index)], index, nullptr);
    for (Voice& v : pool_.voices()) {
        for (int index : plan_.voiceOrder) wire(*v.table[static_cast<std::size_t>(index)], index, &v);
        const SrcRef& out = plan_.voiceOut;
        if (out.kind == SrcRef::NodeOutput && out.node >= 0) {
            Node* n = v.table[static_cast<std::size_t>(out.node)];
            if (n != nullptr) v.output = &n->outputs[static_cast<std::size_t>(out.port)];
        }
        if (plan_.ampEnv >= 0) v.ampEnv = v.table[static_cast<std::size_t>(plan_.ampEnv)];
    }
    for (int index : plan_.mainOrder) wire(*table_[static_cast<std::size_t>(index)], index, nullptr);

    const SrcRef& main = plan_.mainOut;
    if (main.kind == SrcRef::Voices) {
        mainOut_ = &voicesSum_;
    } else if (main.kind == SrcRef::Input) {
        mainOut_ = &globals_.input;
    } else if (main.kind == SrcRef::NodeOutput && main.node >= 0 &&
               table_[static_cast<std::size_t>(main.node)] != nullptr) {
        mainOut_ = &table_[static_cast<std::size_t>(main.node)]->outputs[static_cast<std::size_t>(main.port)];
    } else {
        mainOut_ = &globals_.silence;
    }

    for (const Preset& preset : plugin_->presets) {
        PresetTable t;
        t.values.reserve(manifest.params.size());
        for (std::size_t i = 0; i < manifest.params.size(); ++i) {
            t.values.emplace_back(static_cast<int>(i), manifest.params[i].defaultValue);
        }
        for (const auto& [id, value] : preset.values) {
            const int index = manifest.paramIndex(id);
            if (index < 0) continue;
            t.values[static_cast<std::size_t>(index)].second =
                manifest.params[static_cast<std::size_t>(index)].valueFrom(value, "preset");
        }
        for (const auto& [slotId, ref] : preset.samples) {
            if (!ref.isDefault) continue;
            const int slot = manifest.sampleIndex(slotId);
            if (slot >= 0) t.resets.push_back(slot);
        }
        presets_.push_back(std::move(t));
    }

    // The engine's globals belong to the audio thread, which may be rendering
    // another program right now: evaluate without modulation here. The first
    // tick start evaluates everything again before any node runs.
    resetState(false);
}

Program::~Program() {
    for (SampleData* s : user_) delete s;
}

void Program::instantiate(int index, Voice* voice) {
    const PlanNode& pn = plan_.nodes[static_cast<std::size_t>(index)];
    std::unique_ptr<Node> node = createNode(pn.type);
    if (!node) throw std::runtime_error("this engine has no implementation of " + pn.type);
    node->def = pn.def;
    node->id = pn.id;
    node->initial = pn.params;
    node->voice = voice;
    node->params.resize(pn.def->params.size());
    node->inputs.resize(pn.def->inputs.size());
    node->outputs.resize(pn.def->outputs.size());
    if (pn.sampleSlot >= 0 && static_cast<std::size_t>(pn.sampleSlot) < current_.size()) {
        node->sample = &current_[static_cast<std::size_t>(pn.sampleSlot)];
    }
    if (voice != nullptr) {
        markLfoInVoice(node.get());
        voice->table[static_cast<std::size_t>(index)] = node.get();
        voice->nodes.push_back(std::move(node));
    } else {
        table_[static_cast<std::size_t>(index)] = node.get();
        if (pn.section == "mod") {
            modNodes_.push_back(std::move(node));
        } else {
            mainNodes_.push_back(std::move(node));
        }
    }
}

Out* Program::audioSource(const SrcRef& src, Voice* voice) {
    switch (src.kind) {
    case SrcRef::NodeOutput: {
        const PlanNode& pn = plan_.nodes[static_cast<std::size_t>(src.node)];
        Node* n = (pn.section == "voice" && voice != nullptr) ? voice->table[static_cast<std::size_t>(src.node)]
                                                              : table_[static_cast<std::size_t>(src.node)];
        if (n == nullptr) return &globals_.silence;
        return &n->outputs[static_cast<std::size_t>(src.port)];
    }
    case SrcRef::Input:
        return &globals_.input;
    case SrcRef::Voices:
        return &voicesSum_;
    default:
        return &globals_.silence;
    }
}

const float* Program::cvSource(const SrcRef& src, Voice* voice) {
    switch (src.kind) {
    case SrcRef::NodeOutput:
        return audioSource(src, voice)->cur.L;
    case SrcRef::NotePitch:
    case SrcRef::NoteVel:
    case SrcRef::NoteGate:
    case SrcRef::NoteRandom:
        if (voice == nullptr) return globals_.silence.cur.L;
        return voice->ctx[src.kind - SrcRef::NotePitch];
    case SrcRef::Bend:
        return globals_.bend;
    case SrcRef::ModWheel:
        return globals_.modwheel;
    case SrcRef::Pressure:
        return globals_.pressure;
    case SrcRef::Cc:
        return globals_.cc[src.cc & 0x7F];
    default:
        return globals_.silence.cur.L;
    }
}

void Program::wire(Node& node, int index, Voice* voice) {
    const PlanNode& pn = plan_.nodes[static_cast<std::size_t>(index)];
    for (std::size_t i = 0; i < node.params.size(); ++i) {
        ParamRt& p = node.params[i];
        p.def = &pn.def->params[i];
        const int slot = pn.slots[i];
        if (slot >= 0) {
            p.base = &slotValues_[static_cast<std::size_t>(slot)];
        } else {
            BaseValue& c = constants_.emplace_back();
            c.start = c.end = c.target = pn.params[i];
            p.base = &c;
        }
    }
    for (const PlanCv& cv : plan_.cv) {
        if (cv.node != index) continue;
        node.params[static_cast<std::size_t>(cv.param)].mods.push_back(
            CvIn{cvSource(cv.src, voice), &slotValues_[static_cast<std::size_t>(cv.amountSlot)]});
    }
    for (const PlanAudio& a : plan_.audio) {
        if (a.node != index) continue;
        Out* src = audioSource(a.src, voice);
        if (a.delayed && !src->keepPrev) {
            src->keepPrev = true;
            delayedOuts_.push_back(src);
        }
        CompDelay* comp = nullptr;
        if (a.compensation >= 1) {
            delays_.push_back(std::make_unique<CompDelay>(a.compensation));
            comp = delays_.back().get();
            if (voice != nullptr) voice->delays.push_back(comp);
        }
        node.inputs[static_cast<std::size_t>(a.input)].sources.push_back(AudioSrc{src, a.delayed, comp});
    }
    for (std::size_t i = 0; i < node.params.size(); ++i) {
        const ParamDef& def = *node.params[i].def;
        if (def.audioRate && def.type == ParamType::Float) node.audioParams.push_back(static_cast<int>(i));
        if (def.type != ParamType::Sample && !node.params[i].mods.empty()) {
            node.modParams.push_back(static_cast<int>(i));
            if (def.audioRate && def.type == ParamType::Float) node.modAudioParams.push_back(static_cast<int>(i));
        }
    }
    node.prepare(sampleRate_);
}

namespace {

void evalParamK(ParamRt& p, int offset, bool withModulation) {
    const ParamDef& def = *p.def;
    if (def.type == ParamType::Sample) return;
    double v = p.base->start;
    if (p.mods.empty()) {
        // k is a function of the base value alone: skip it when that
        // value has not moved (compared bit for bit).
        if (p.kFromSet && std::bit_cast<std::uint64_t>(v) == std::bit_cast<std::uint64_t>(p.kFrom)) return;
        p.kFrom = v;
        p.kFromSet = true;
    } else if (withModulation) {
        double s = 0.0;
        for (const CvIn& m : p.mods) s += static_cast<double>(m.source[offset]) * m.amount->start;
        v = def.cvUnit == CvUnit::Oct ? v * fm::exp(s * kLn2) : v + s;
    }
    v = std::clamp(v, def.min, def.max);
    if (def.type != ParamType::Float) v = std::floor(v + 0.5);
    p.k = static_cast<float>(v);
}

} // namespace

void Program::evalKPass(Node& node, int offset, bool withModulation) {
    if (node.kSerial == valueSerial_) {
        // No base value has moved since this node's last full pass, so only
        // the modulated parameters can have a new k.
        for (const int index : node.modParams)
            evalParamK(node.params[static_cast<std::size_t>(index)], offset, withModulation);
        return;
    }
    for (ParamRt& p : node.params) evalParamK(p, offset, withModulation);
    node.kSerial = valueSerial_;
}

void Program::evalAPass(Node& node, int first, int count) {
    // When no value slot has moved since a pass that found every parameter
    // without modulation held and standing still, their fills all still
    // stand (see below): only the modulated ones are evaluated.
    const bool standing = node.aSerial == valueSerial_;
    bool still = true;
    for (const int index : standing ? node.modAudioParams : node.audioParams) {
        ParamRt& p = node.params[static_cast<std::size_t>(index)];
        const double start = p.base->start;
        // A fill made from this base value, standing still, still stands:
        // the held value depends on nothing else (see below).
        if (p.heldFill && p.heldStill && std::bit_cast<std::uint64_t>(start) == p.heldFrom &&
            std::bit_cast<std::uint64_t>(p.base->end) == p.heldFrom)
            continue;
        const ParamDef& def = *p.def;
        const double delta = p.base->end - p.base->start;
        const bool oct = def.cvUnit == CvUnit::Oct;
        if (p.mods.empty() && delta == 0.0) {
            // No ramp and no modulation: i * delta is a zero of delta's sign
            // for every i, so every sample has the value of the first. Base
            // values change only between ticks, so one fill to the tick's end
            // serves the later stretches of the tick.
            // `a` keeps what was written last (only this function writes
            // it), so a value that still stands needs no new fill. The fill
            // covers the whole tick: the samples before this stretch have
            // been processed, so a loop of fixed length costs no
            // mispredicted exit.
            p.held = true;
            const double v = start + static_cast<double>(first) * delta / 32.0;
            const auto held = static_cast<float>(std::clamp(v, def.min, def.max));
            // With an end of the start's bits, delta is +0 and the value
            // depends on the start alone: the fill stands while they do.
            p.heldFrom = std::bit_cast<std::uint64_t>(start);
            p.heldStill = p.heldFrom == std::bit_cast<std::uint64_t>(p.base->end);
            still = still && p.heldStill;
            if (p.heldFill && std::bit_cast<std::uint32_t>(p.heldValue) == std::bit_cast<std::uint32_t>(held)) continue;
            for (int i = 0; i < kTickSize; ++i) p.a[i] = held;
            p.heldFill = true;
            p.heldValue = held;
            continue;
        }
        p.held = false;
        p.heldFill = false;
        still = still && !p.mods.empty();
        if (delta == 0.0 && !oct && p.mods.size() == 1) {
            // The common modulated case (an envelope into a gain): the base
            // holds, so only the one product and sum remain per sample. A
            // node reads `a` only over the stretch it processes, so the
            // loop may cover the whole tick (fixed length, no mispredicted
            // exit); the source holds a tick of samples.
            const double base = start + static_cast<double>(first) * delta / 32.0;
            const float* source = p.mods[0].source;
            const double amount = p.mods[0].amount->start;
            for (int i = 0; i < kTickSize; ++i) {
                const double s = 0.0 + static_cast<double>(source[i]) * amount;
                p.a[i] = static_cast<float>(std::clamp(base + s, def.min, def.max));
            }
            continue;
        }
        for (int i = first; i < first + count; ++i) {
            double v = start + static_cast<double>(i) * delta / 32.0;
            if (!p.mods.empty()) {
                double s = 0.0;
                for (const CvIn& m : p.mods) s += static_cast<double>(m.source[i]) * m.amount->start;
                v = oct ? v * fm::exp(s * kLn2) : v + s;
            }
            p.a[i] = static_cast<float>(std::clamp(v, def.min, def.max));
        }
    }
    if (!standing) node.aSerial = still ? valueSerial_ : 0;
}

void Program::gather(Node& node, int first, int count) {
    for (AudioIn& in : node.inputs) {
        if (in.sources.size() == 1 && in.sources[0].comp == nullptr) {
            // One plain source (the usual chain): one pass. The sum still
            // starts from zero, so -0 and flushed inputs read as before.
            // A node reads its inputs only over the stretch it processes,
            // so the pass may cover the whole tick: a loop of fixed length
            // costs no mispredicted exit when stretches vary.
            const AudioSrc& src = in.sources[0];
            const AudioBuf& b = src.delayed ? src.out->prev : src.out->cur;
            for (int i = 0; i < kTickSize; ++i) {
                in.buf.L[i] = 0.0f + b.L[i];
                in.buf.R[i] = 0.0f + b.R[i];
            }
            continue;
        }
        mixSources(in, first, count);
    }
}

void Program::mixSources(AudioIn& in, int first, int count) {
    for (int i = first; i < first + count; ++i) in.buf.L[i] = in.buf.R[i] = 0.0f;
    for (const AudioSrc& src : in.sources) {
        const AudioBuf& b = src.delayed ? src.out->prev : src.out->cur;
        if (src.comp != nullptr) {
            for (int i = first; i < first + count; ++i) src.comp->step(b.L[i], b.R[i], in.buf.L[i], in.buf.R[i]);
        } else {
            for (int i = first; i < first + count; ++i) {
                in.buf.L[i] += b.L[i];
                in.buf.R[i] += b.R[i];
            }
        }
    }
}

void Program::runNode(Node& node, int first, int count, bool tickStart, bool noteStart) {
    if (tickStart || noteStart) {
        evalK(node, first);
        if (noteStart) node.noteOn();
        node.tick(globals_.tick);
    }
    evalA(node, first, count);
    gather(node, first, count);
    node.process(first, count);
}

// A render call plays its note events between stretches, as the engine
// would by cutting the call at each of them, and keeps what that costs to
// the voices an event touches:
// - Voices render ahead of the stretch being played, up to the next event
//   that could change what they render (renderLimit); each boundary visits
//   only the voices that stopped there or that a note started.
// - Mixing is lazy. A voice's share of the voices sum is written stretch
//   by stretch into its own buffer (settle) only when it must be: before
//   the pool changes the voice's state (the pool tells), before a note-on
//   reads the state of a releasing or stolen voice that the stretches
//   before may have freed, and at the end. A voice held throughout the call
//   is not mixed at all: its output is its share. The shares are summed in
//   pool order at the end, so every sample adds the same values in the
//   same order as mixing stretch by stretch would (a voice that was free
//   adds +0, which changes no sum: the sum starts at +0 and so is never -0).
void Program::renderVoices(int first, int end, std::span<const NoteEvent> notes) {
    schedule_.plan(first, end, notes);
    notes = schedule_.notes();
    for (int c = 0; c < schedule_.boundaries(); ++c) stopsAt_[static_cast<std::size_t>(c)] = 0;
    started_ = 0;
    callStart_ = samples_;
    callFirst_ = first;
    for (Voice& v : pool_.voices()) {
        v.aheadTo = first;
        v.mixedCut = 0;
        v.mixed = false;
    }
    playing_ = true;
    std::size_t k = 0;
    const int last = schedule_.boundaries() - 1;
    for (int c = 0; c < last; ++c) {
        const int at = schedule_.boundary(c);
        if (k < notes.size() && notes[k].offset <= at) {
            cut_ = c;
            pool_.setTime(samples_ + static_cast<std::uint64_t>(at - first));
            bool settled = false;
            for (; k < notes.size() && notes[k].offset <= at; ++k) {
                if (notes[k].on && !settled) {
                    settleForNoteOn(c);
                    settled = true;
                }
                applyNote(notes[k], k);
            }
        }
        renderUpTo(c);
    }
    sumVoices(first, end);
    playing_ = false;
    samples_ += static_cast<std::uint64_t>(end - first);
    pool_.setTime(samples_);
}

// A note-on counts the sounding voices and may take a free or the quietest
// stolen one, so every releasing or stolen voice that the judgments of the
// stretches so far may have freed is brought up to here first. Which stolen
// voice is quietest the pool tells from the steal times, and a stolen voice
// has faded out only fadeOutSamples after its steal; a releasing voice is
// freed only once its amp envelope finished or its output stayed quiet long
// enough.
void Program::settleForNoteOn(int cut) {
    const int at = schedule_.boundary(cut);
    const std::uint64_t now = pool_.time();
    std::vector<Voice>& voices = pool_.voices();
    for (std::uint64_t m = pool_.inState(Voice::Releasing) | pool_.inState(Voice::Stolen); m != 0; m &= m - 1) {
        Voice& v = voices[static_cast<std::size_t>(std::countr_zero(m))];
        const bool mayBeFree = v.state == Voice::Stolen
                                   ? now - v.stolenAt >= pool_.fadeOutSamples()
                                   : v.quietSamples + (at - schedule_.boundary(v.mixedCut)) >= pool_.quietLimit() ||
                                         (v.ampEnv != nullptr && v.ampEnv->finishedBy(at));
        if (mayBeFree) settle(v, cut);
    }
}

void Program::applyNote(const NoteEvent& e, std::size_t index) {
    const int note = e.note & 0x7F;
    noteOrders_[index] = pool_.noteOrder();
    schedule_.applied(index);
    if (!e.on) {
        pool_.noteOff(note);
        return;
    }
    if (Voice* v = pool_.noteOn(note, e.velocity, e.noteId)) started_ |= std::uint64_t{1} << v->index;
}

void Program::voiceChanging(Voice& v) {
    // Outside a voice pass every share is complete; a voice that has been
    // free throughout the call needs nothing (a start clears its outputs,
    // so it reads as silence before it).
    if (!playing_ || (v.state == Voice::Free && !v.mixed)) return;
    settle(v, cut_);
}

// Voices that no event before the limit can change run on to it at once:
// - a held or releasing voice up to the next event of its note, a stolen
//   voice (which only fades; a new note on it starts it over) to the end;
// - in mono and legato modes every note may move a voice: none runs on;
// - when a coming note-on may steal, the quietest rule reads every voice's
//   level at that moment, which a voice that ran on no longer shows: none
//   runs on; the oldest rule takes the oldest sounding voices, and a steal
//   changes nothing a voice's nodes see but the gate: when the graph reads
//   the gate, the n oldest sounding voices stop for n note-ons to come (a
//   releasing voice freed meanwhile only means one steal less).
void Program::renderUpTo(int cut) {
    const auto c = static_cast<std::size_t>(cut);
    const int at = schedule_.boundary(cut);
    const int next = schedule_.boundary(cut + 1);
    const int end = schedule_.end();
    std::vector<Voice>& voices = pool_.voices();
    const std::uint64_t busy =
        pool_.inState(Voice::Held) | pool_.inState(Voice::Releasing) | pool_.inState(Voice::Stolen);
    const std::uint64_t visit = (cut == 0 ? busy : stopsAt_[c] | started_) & busy;
    started_ = 0;
    if (visit == 0) return;
    bool stopAll = !runAhead_;
    std::uint64_t victimAge = 0; // held voices this old or older may be stolen
    if (runAhead_ && (gateRead_ || pool_.config().stealQuietest) && schedule_.noteOnsLeft() > 0) {
        const auto noteOns = static_cast<std::size_t>(schedule_.noteOnsLeft());
        const std::uint64_t soundingMask = pool_.inState(Voice::Held) | pool_.inState(Voice::Releasing);
        const auto sounding = static_cast<std::size_t>(std::popcount(soundingMask));
        if (sounding + noteOns > static_cast<std::size_t>(pool_.config().voices)) {
            if (pool_.config().stealQuietest) {
                stopAll = true;
            } else if (noteOns >= sounding) {
                victimAge = std::numeric_limits<std::uint64_t>::max();
            } else {
                std::size_t n = 0;
                for (std::uint64_t m = soundingMask; m != 0; m &= m - 1)
                    ages_[n++] = voices[static_cast<std::size_t>(std::countr_zero(m))].age;
                std::nth_element(ages_.begin(), ages_.begin() + static_cast<std::ptrdiff_t>(noteOns - 1),
                                 ages_.begin() + static_cast<std::ptrdiff_t>(n));
                victimAge = ages_[noteOns - 1];
            }
        }
    }
    std::size_t pending = 0;
    for (std::uint64_t m = visit; m != 0; m &= m - 1) {
        Voice& v = voices[static_cast<std::size_t>(std::countr_zero(m))];
        if (v.started || v.retriggered) v.aheadTo = at; // a new note starts here
        if (v.aheadTo >= next) continue;                // already rendered
        int releaseAt = kTickSize;
        const int to = stopAll ? next : renderLimit(v, cut, victimAge, releaseAt);
        pool_.fillVoiceCtx(v, at, to - at, globals_.bend[at], releaseAt);
        if (releaseAt < to) v.releasedAt = releaseAt;
        v.aheadTo = to;
        if (to < end) stopsAt_[static_cast<std::size_t>(schedule_.boundaryAt(to))] |= std::uint64_t{1} << v.index;
        pendingVoices_[pending] = &v;
        pendingStretches_[pending++] = Stretch{at, to - at};
    }
    // All of them together, each to its own limit.
    if (pending > 0) renderVoiceNodes(pendingVoices_.data(), pendingStretches_.data(), pending);
}

int Program::renderLimit(const Voice& v, int cut, std::uint64_t victimAge, int& releaseAt) const {
    if (v.state == Voice::Stolen) return schedule_.end();
    if (v.state == Voice::Held && v.age <= victimAge) return schedule_.boundary(cut + 1);
    const std::span<const NoteEvent> notes = schedule_.notes();
    std::uint8_t next = schedule_.nextOf(v.note);
    if (v.state == Voice::Held && next != NoteSchedule::kNone && !notes[next].on && !pool_.sustainDown() &&
        safeUntil(v, next)) {
        releaseAt = notes[next].offset;
        next = schedule_.nextAfter(next);
    }
    return next == NoteSchedule::kNone ? schedule_.end() : notes[next].offset;
}

// Whether no note-on listed before `event` can steal the held voice v. The
// oldest rule steals the oldest sounding voices, so n note-ons steal only
// among the n oldest (a voice freed meanwhile only means one steal less).
// The quietest rule renders nothing ahead when a note-on may steal.
bool Program::safeUntil(const Voice& v, std::size_t event) const {
    const int noteOns = schedule_.noteOnsBefore(event);
    if (noteOns == 0) return true;
    const std::uint64_t sounding = pool_.inState(Voice::Held) | pool_.inState(Voice::Releasing);
    if (std::popcount(sounding) + noteOns <= pool_.config().voices) return true;
    if (pool_.config().stealQuietest) return false;
    int older = 0;
    const std::vector<Voice>& voices = pool_.voices();
    for (std::uint64_t m = sounding; m != 0; m &= m - 1) {
        if (voices[static_cast<std::size_t>(std::countr_zero(m))].age < v.age) ++older;
    }
    return older >= noteOns;
}

void Program::settle(Voice& v, int cut) {
    if (v.mixedCut >= cut) return;
    pool_.mixStretches(v, schedule_.boundariesFrom(v.mixedCut), cut - v.mixedCut);
    v.mixedCut = cut;
    v.mixed = true;
}

void Program::sumVoices(int first, int end) {
    std::vector<Voice>& voices = pool_.voices();
    const int last = schedule_.boundaries() - 1;
    // Releasing and stolen voices are mixed to the end. From its last
    // settle on, a held voice's share is its output, a free voice's nothing.
    for (std::uint64_t m = pool_.inState(Voice::Releasing) | pool_.inState(Voice::Stolen); m != 0; m &= m - 1)
        settle(voices[static_cast<std::size_t>(std::countr_zero(m))], last);
    // Every voice adds its share in pool order: its own buffer before
    // `split`, its output after (zeros when it has none), so no branch
    // changes from voice to voice.
    static const AudioBuf kNone{};
    AudioBuf& sum = voicesSum_.cur;
    for (int i = first; i < end; ++i) sum.L[i] = sum.R[i] = 0.0f;
    for (Voice& v : voices) {
        const int split = v.mixed ? schedule_.boundary(v.mixedCut) : first;
        const AudioBuf& own = v.mix;
        const AudioBuf& tail = v.state == Voice::Held && v.output != nullptr ? v.output->cur : kNone;
        for (int i = first; i < end; ++i) {
            sum.L[i] += i < split ? own.L[i] : tail.L[i];
            sum.R[i] += i < split ? own.R[i] : tail.R[i];
        }
    }
}

void Program::renderVoiceNodes(Voice* const* voices, const Stretch* stretches, std::size_t n) {
    if (n == 1) {
        renderVoiceAlone(*voices[0], stretches[0]);
        return;
    }
    bool releases = false;
    for (std::size_t j = 0; j < n; ++j) {
        Voice& v = *voices[j];
        noteStarts_[j] = v.started || v.retriggered;
        v.started = v.retriggered = false;
        releases = releases || releasesInside(v.releasedAt, stretches[j]);
    }
    // Node by node across the voices: a voice's nodes still run in their
    // order and voices share nothing, so every voice computes what it
    // would alone, while the same node of all voices is processed together.
    // Each step is taken for all voices before the next one (values, then
    // note starts and ticks, then per-sample values and inputs): the
    // per-tick work of one voice is a long chain of dependent operations
    // (exponentials, filter coefficients), and independent chains of other
    // voices close by in the instruction stream can overlap with it.
    const std::size_t nodeCount = voices[0]->nodes.size();
    for (std::size_t k = 0; k < nodeCount; ++k) {
        for (std::size_t j = 0; j < n; ++j) nodeGroup_[j] = voices[j]->nodes[k].get();
        for (std::size_t j = 0; j < n; ++j) {
            // A voice starts a tick at the tick's first sample, a note
            // where it starts.
            if (stretches[j].first == 0 || noteStarts_[j]) evalK(*nodeGroup_[j], stretches[j].first);
        }
        for (std::size_t j = 0; j < n; ++j) {
            if (stretches[j].first == 0 || noteStarts_[j]) {
                if (noteStarts_[j]) nodeGroup_[j]->noteOn();
                nodeGroup_[j]->tick(globals_.tick);
            }
        }
        for (std::size_t j = 0; j < n; ++j) {
            Node& node = *nodeGroup_[j];
            const auto [first, count] = stretches[j];
            if (!node.audioParams.empty()) evalA(node, first, count);
            if (!node.inputs.empty()) gather(node, first, count);
        }
        // A release inside a stretch cuts the call of a node that hears
        // it; that voice leaves the group for this node.
        const Stretch* together = stretches;
        std::size_t count = n;
        if (releases && nodeGroup_[0]->hearsNoteOff()) {
            count = 0;
            for (std::size_t j = 0; j < n; ++j) {
                Node& node = *nodeGroup_[j];
                if (releasesInside(voices[j]->releasedAt, stretches[j])) {
                    processThroughRelease(node, stretches[j], voices[j]->releasedAt);
                } else {
                    nodeGroup_[count] = &node;
                    groupStretches_[count++] = stretches[j];
                }
            }
            together = groupStretches_.data();
        }
        if (count > 0) nodeGroup_[0]->processGroup(nodeGroup_.data(), together, static_cast<int>(count));
    }
}

// One voice, node after node, without the steps across voices (a note
// started inside a call usually renders alone).
void Program::renderVoiceAlone(Voice& v, Stretch stretch) {
    const auto [first, count] = stretch;
    const bool noteStart = v.started || v.retriggered;
    v.started = v.retriggered = false;
    const bool release = releasesInside(v.releasedAt, stretch);
    for (auto& owned : v.nodes) {
        Node& node = *owned;
        if (first == 0 || noteStart) {
            evalK(node, first);
            if (noteStart) node.noteOn();
            node.tick(globals_.tick);
        }
        if (!node.audioParams.empty()) evalA(node, first, count);
        if (!node.inputs.empty()) gather(node, first, count);
        if (release && node.hearsNoteOff()) {
            processThroughRelease(node, stretch, v.releasedAt);
        } else {
            node.process(first, count);
        }
    }
}

void Program::render(int first, int count, AudioBuf& out, std::span<const NoteEvent> notes) {
    const bool tickStart = first == 0;
    const int end = first + count;
    // Neither the mod nor the main section hears notes: each renders the
    // call at once.
    for (auto& node : modNodes_) runNode(*node, first, count, tickStart, false);
    if (plan_.isInstrument) renderVoices(first, end, notes);
    for (auto& node : mainNodes_) runNode(*node, first, count, tickStart, false);
    for (int i = first; i < end; ++i) {
        out.L[i] = mainOut_->cur.L[i];
        out.R[i] = mainOut_->cur.R[i];
    }
}

void Program::restoreNoteOrder(std::size_t index) {
    if (index >= schedule_.notes().size()) return;
    pool_.restoreNoteOrder(noteOrders_[index]);
    samples_ = callStart_ + static_cast<std::uint64_t>(schedule_.notes()[index].offset - callFirst_);
    pool_.setTime(samples_);
}

void Program::applyTargets(int manifestIndex, double value, bool jump) {
    const ManifestParam& mp = plugin_->manifest.params[static_cast<std::size_t>(manifestIndex)];
    const double v = mp.clamp(value);
    if (static_cast<std::size_t>(manifestIndex) >= plan_.targets.size()) return;
    for (const PlanTarget& t : plan_.targets[static_cast<std::size_t>(manifestIndex)]) {
        if (t.slot < 0 || static_cast<std::size_t>(t.slot) >= slotValues_.size()) continue;
        const double w = applyMap(mp, v, t);
        BaseValue& b = slotValues_[static_cast<std::size_t>(t.slot)];
        if (jump || b.noSmooth) {
            if (std::bit_cast<std::uint64_t>(b.start) != std::bit_cast<std::uint64_t>(w) ||
                std::bit_cast<std::uint64_t>(b.end) != std::bit_cast<std::uint64_t>(w))
                ++valueSerial_;
            b.start = b.end = b.target = w;
            b.ticksLeft = 0;
        } else {
            b.target = w;
            b.step = (w - b.end) / smoothTicks_;
            b.ticksLeft = smoothTicks_;
            if (!isMoving_[static_cast<std::size_t>(t.slot)]) {
                isMoving_[static_cast<std::size_t>(t.slot)] = 1;
                moving_.push_back(t.slot);
            }
        }
    }
}

void Program::setParam(int manifestIndex, double value, bool jump) {
    if (manifestIndex < 0 || static_cast<std::size_t>(manifestIndex) >= plugin_->manifest.params.size()) return;
    applyTargets(manifestIndex, value, jump);
}

void Program::loadPreset(int preset) {
    if (preset < 0 || static_cast<std::size_t>(preset) >= presets_.size()) return;
    const PresetTable& t = presets_[static_cast<std::size_t>(preset)];
    for (const auto& [index, value] : t.values) {
        if (index < 0 || static_cast<std::size_t>(index) >= plugin_->manifest.params.size()) continue;
        applyTargets(index, value, false);
    }
    for (int slot : t.resets)
        current_[static_cast<std::size_t>(slot)] = defaults_[static_cast<std::size_t>(slot)].get();
}

const std::vector<std::pair<int, double>>& Program::presetValues(int preset) const {
    if (preset < 0 || static_cast<std::size_t>(preset) >= presets_.size()) return emptyValues();
    return presets_[static_cast<std::size_t>(preset)].values;
}

SampleData* Program::setSample(int slot, SampleData* sample) {
    if (slot < 0 || static_cast<std::size_t>(slot) >= user_.size()) return sample;
    const std::size_t s = static_cast<std::size_t>(slot);
    SampleData* previous = user_[s];
    user_[s] = sample;
    current_[s] = sample != nullptr ? sample : defaults_[s].get();
    return previous;
}

const SampleData* Program::currentSample(int slot) const {
    if (slot < 0 || static_cast<std::size_t>(slot) >= current_.size()) return nullptr;
    return current_[static_cast<std::size_t>(slot)];
}

const SampleData* Program::userSample(int slot) const {
    if (slot < 0 || static_cast<std::size_t>(slot) >= user_.size()) return nullptr;
    return user_[static_cast<std::size_t>(slot)];
}

const Node* Program::node(int planIndex) const {
    if (planIndex < 0 || static_cast<std::size_t>(planIndex) >= table_.size()) return nullptr;
    return table_[static_cast<std::size_t>(planIndex)];
}

void Program::advanceTick() {
    // A slot whose start and end hold the same bits and that has no ramp
    // left would stay as it is: only the moving ones are visited.
    std::size_t kept = 0;
    for (const int slot : moving_) {
        BaseValue& b = slotValues_[static_cast<std::size_t>(slot)];
        const std::uint64_t startWas = std::bit_cast<std::uint64_t>(b.start);
        const std::uint64_t endWas = std::bit_cast<std::uint64_t>(b.end);
        b.start = b.end;
        if (b.ticksLeft > 0) {
            if (--b.ticksLeft == 0) {
                b.end = b.target;
            } else {
                b.end = b.end + b.step;
            }
        }
        if (std::bit_cast<std::uint64_t>(b.start) != startWas || std::bit_cast<std::uint64_t>(b.end) != endWas)
            ++valueSerial_;
        const bool settled =
            b.ticksLeft == 0 && std::bit_cast<std::uint64_t>(b.start) == std::bit_cast<std::uint64_t>(b.end);
        if (settled)
            isMoving_[static_cast<std::size_t>(slot)] = 0;
        else
            moving_[kept++] = slot;
    }
    moving_.resize(kept);
}

void Program::endTick() {
    for (Out* o : delayedOuts_) o->prev = o->cur;
}

void Program::reset() {
    resetState(true);
}

void Program::resetState(bool withModulation) {
    for (auto& n : modNodes_) n->reset();
    for (auto& n : mainNodes_) n->reset();
    for (Voice& v : pool_.voices()) {
        for (auto& n : v.nodes) n->reset();
    }
    pool_.reset();
    for (auto& d : delays_) d->clear();
    for (Out* o : delayedOuts_) o->prev = AudioBuf{};
    for (auto& n : modNodes_) evalK(*n, 0, withModulation);
    for (auto& n : mainNodes_) evalK(*n, 0, withModulation);
}

void Program::noteOn(int note, int velocity, std::uint32_t noteId) {
    pool_.noteOn(note, velocity, noteId);
}
void Program::noteOff(int note) {
    pool_.noteOff(note);
}
void Program::sustain(bool down) {
    pool_.sustain(down);
}
void Program::allNotesOff() {
    pool_.allNotesOff();
}

} // namespace oq
