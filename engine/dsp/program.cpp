#include "dsp/program.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

#include "dsp/bindings.h"
#include "maths/fm.h"
#include "package/node_catalogue.h"

namespace oq {

namespace {

constexpr double kLn2 = 0.6931471805599453;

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
    busyVoices_.assign(pool_.voices().size(), nullptr);
    pendingVoices_.assign(pool_.voices().size(), nullptr);
    ages_.assign(pool_.voices().size(), 0);
    for (const PlanCv& cv : plan_.cv) {
        if (cv.src.kind == SrcRef::NoteGate) gateRead_ = true;
    }
    groupVoices_.assign(pool_.voices().size(), nullptr);
    noteStarts_.assign(pool_.voices().size(), 0);
    nodeGroup_.assign(pool_.voices().size(), nullptr);

    slotValues_.resize(plan_.slotInit.size());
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
        if (def.type != ParamType::Sample && !node.params[i].mods.empty())
            node.modParams.push_back(static_cast<int>(i));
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

void Program::evalK(Node& node, int offset, bool withModulation) {
    node.kIndex = offset;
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

void Program::evalA(Node& node, int first, int count) {
    for (const int index : node.audioParams) {
        ParamRt& p = node.params[static_cast<std::size_t>(index)];
        const ParamDef& def = *p.def;
        const double start = p.base->start;
        const double delta = p.base->end - p.base->start;
        const bool oct = def.cvUnit == CvUnit::Oct;
        if (p.mods.empty() && delta == 0.0) {
            // No ramp and no modulation: i * delta is a zero of delta's sign
            // for every i, so every sample has the value of the first. Base
            // values change only between ticks, so one fill to the tick's end
            // serves the later stretches of the tick.
            // `a` keeps what was written last (only this function writes
            // it), so a value that still stands needs no new fill.
            p.held = true;
            const double v = start + static_cast<double>(first) * delta / 32.0;
            const auto held = static_cast<float>(std::clamp(v, def.min, def.max));
            if (p.heldFrom <= first && std::bit_cast<std::uint32_t>(p.heldValue) == std::bit_cast<std::uint32_t>(held))
                continue;
            for (int i = first; i < kTickSize; ++i) p.a[i] = held;
            p.heldFrom = first;
            p.heldValue = held;
            continue;
        }
        p.held = false;
        p.heldFrom = kTickSize + 1;
        if (delta == 0.0 && !oct && p.mods.size() == 1) {
            // The common modulated case (an envelope into a gain): the base
            // holds, so only the one product and sum remain per sample.
            const double base = start + static_cast<double>(first) * delta / 32.0;
            const float* source = p.mods[0].source;
            const double amount = p.mods[0].amount->start;
            for (int i = first; i < first + count; ++i) {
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
}

void Program::gather(Node& node, int first, int count) {
    for (AudioIn& in : node.inputs) {
        if (in.sources.size() == 1 && in.sources[0].comp == nullptr) {
            // One plain source (the usual chain): one pass. The sum still
            // starts from zero, so -0 and flushed inputs read as before.
            const AudioSrc& src = in.sources[0];
            const AudioBuf& b = src.delayed ? src.out->prev : src.out->cur;
            for (int i = first; i < first + count; ++i) {
                in.buf.L[i] = 0.0f + b.L[i];
                in.buf.R[i] = 0.0f + b.R[i];
            }
            continue;
        }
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

void Program::renderVoices(int first, int count, bool tickStart, const Lookahead* ahead) {
    AudioBuf& sum = voicesSum_.cur;
    const int end = first + count;
    for (int i = first; i < end; ++i) sum.L[i] = sum.R[i] = 0.0f;
    // Voices that no note event before the horizon can change run on to it
    // (when the mod section has run that far): held and releasing voices
    // whose note is not listed, and stolen voices (a stolen voice only fades
    // in the mix; a new note on it starts it over). When a coming note-on
    // may steal:
    // - the quietest rule reads every voice's level at that moment, which a
    //   voice that ran on no longer shows: nothing runs on;
    // - the oldest rule takes the oldest sounding voices (voices started
    //   later are younger), and a steal changes nothing a voice's nodes see
    //   but the gate: when the graph reads the gate, the n oldest sounding
    //   voices stop for n note-ons to come.
    int horizon = end;
    std::uint64_t victimAge = 0; // voices this old or older may be stolen
    if (ahead != nullptr && ahead->horizon > end && modAheadTo_ >= ahead->horizon) {
        const auto noteOns = static_cast<std::size_t>(ahead->noteOns);
        std::size_t sounding = 0;
        if (noteOns > 0) {
            for (const Voice& v : pool_.voices()) {
                if (v.state == Voice::Held || v.state == Voice::Releasing) ++sounding;
            }
        }
        if (sounding + noteOns <= static_cast<std::size_t>(pool_.config().voices)) {
            horizon = ahead->horizon;
        } else if (!pool_.config().stealQuietest) {
            horizon = ahead->horizon;
            if (gateRead_ && noteOns >= sounding) {
                victimAge = std::numeric_limits<std::uint64_t>::max();
            } else if (gateRead_) {
                std::size_t n = 0;
                for (const Voice& v : pool_.voices()) {
                    if (v.state == Voice::Held || v.state == Voice::Releasing) ages_[n++] = v.age;
                }
                std::nth_element(ages_.begin(), ages_.begin() + static_cast<std::ptrdiff_t>(noteOns - 1),
                                 ages_.begin() + static_cast<std::ptrdiff_t>(n));
                victimAge = ages_[noteOns - 1];
            }
        }
    }
    std::size_t busy = 0, pending = 0;
    for (Voice& v : pool_.voices()) {
        if (v.state == Voice::Free) continue;
        busyVoices_[busy++] = &v;
        if (v.started || v.retriggered) v.aheadTo = 0; // a new note starts here
        if (v.aheadTo >= end) continue;                // already rendered
        // A releasing voice is freed in the mix when its amp envelope has
        // finished by the end of the stretch (finishedBy), so it may run on.
        // A listed note's voices run on up to its first event.
        const bool free = v.state == Voice::Stolen || (v.state == Voice::Releasing && v.ampEnv != nullptr) ||
                          (v.state == Voice::Held && v.age > victimAge);
        const int to = horizon > end && free ? std::max(end, ahead->touchAt(v.note)) : end;
        pool_.fillVoiceCtx(v, first, to - first, globals_.bend);
        v.aheadTo = to;
        pendingVoices_[pending++] = &v;
    }
    // One group per distinct end (few: the stretch's end, the horizon, the
    // first events of listed notes), each voice in the first group of its end.
    while (pending > 0) {
        const int to = pendingVoices_[0]->aheadTo;
        std::size_t group = 0, rest = 0;
        for (std::size_t j = 0; j < pending; ++j) {
            Voice* v = pendingVoices_[j];
            if (v->aheadTo == to) {
                groupVoices_[group++] = v;
            } else {
                pendingVoices_[rest++] = v;
            }
        }
        renderVoiceNodes(groupVoices_.data(), group, first, to - first, tickStart);
        pending = rest;
    }
    for (std::size_t j = 0; j < busy; ++j) pool_.mixVoice(*busyVoices_[j], first, count, sum);
}

void Program::renderVoiceNodes(Voice* const* voices, std::size_t n, int first, int count, bool tickStart) {
    for (std::size_t j = 0; j < n; ++j) {
        Voice& v = *voices[j];
        noteStarts_[j] = v.started || v.retriggered;
        v.started = v.retriggered = false;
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
            if (tickStart || noteStarts_[j]) evalK(*nodeGroup_[j], first);
        }
        for (std::size_t j = 0; j < n; ++j) {
            if (tickStart || noteStarts_[j]) {
                if (noteStarts_[j]) nodeGroup_[j]->noteOn();
                nodeGroup_[j]->tick(globals_.tick);
            }
        }
        for (std::size_t j = 0; j < n; ++j) {
            Node& node = *nodeGroup_[j];
            if (!node.audioParams.empty()) evalA(node, first, count);
            if (!node.inputs.empty()) gather(node, first, count);
        }
        nodeGroup_[0]->processGroup(nodeGroup_.data(), static_cast<int>(n), first, count);
    }
}

bool Program::rendersAhead() const {
    return plan_.isInstrument && plan_.mode == VoiceConfig::Poly && !pool_.voices().empty();
}

void Program::render(int first, int count, AudioBuf& out, const Lookahead* ahead) {
    const bool tickStart = first == 0;
    const int end = first + count;
    if (tickStart) {
        modAheadTo_ = 0;
        for (Voice& v : pool_.voices()) v.aheadTo = 0;
    }
    // The mod section hears no notes, so with a lookahead it runs on to the
    // horizon at once.
    if (modAheadTo_ < end) {
        const int to = ahead != nullptr && ahead->horizon > end && rendersAhead() ? ahead->horizon : end;
        for (auto& node : modNodes_) runNode(*node, first, to - first, tickStart, false);
        modAheadTo_ = to;
    }
    if (plan_.isInstrument) renderVoices(first, count, tickStart, rendersAhead() ? ahead : nullptr);
    for (auto& node : mainNodes_) runNode(*node, first, count, tickStart, false);
    for (int i = first; i < end; ++i) {
        out.L[i] = mainOut_->cur.L[i];
        out.R[i] = mainOut_->cur.R[i];
    }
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
            if (std::bit_cast<std::uint64_t>(b.start) != std::bit_cast<std::uint64_t>(w)) ++valueSerial_;
            b.start = b.end = b.target = w;
            b.ticksLeft = 0;
        } else {
            b.target = w;
            b.step = (w - b.end) / smoothTicks_;
            b.ticksLeft = smoothTicks_;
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
    for (BaseValue& b : slotValues_) {
        if (std::bit_cast<std::uint64_t>(b.start) != std::bit_cast<std::uint64_t>(b.end)) ++valueSerial_;
        b.start = b.end;
        if (b.ticksLeft > 0) {
            if (--b.ticksLeft == 0) {
                b.end = b.target;
            } else {
                b.end = b.end + b.step;
            }
        }
    }
}

void Program::endTick() {
    for (Out* o : delayedOuts_) o->prev = o->cur;
}

void Program::reset() {
    resetState(true);
}

void Program::resetState(bool withModulation) {
    // Whatever was rendered ahead of a reset is rendered again from the
    // reset state.
    modAheadTo_ = 0;
    for (Voice& v : pool_.voices()) v.aheadTo = 0;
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
