/*
 * Turns plug-in packages into playable programs on one thread and renders them on another, with
 * the two sides meeting in rings and atomics. A load or prepare builds a complete program first,
 * stamps it with a new generation, puts it in a one-program slot and queues a command. The render
 * loop picks that up at a tick start, fades from the old program to the new, and sends replaced
 * objects back through a second ring to be freed. Host events wait in a time-sorted queue and are
 * measured against a running sample count, so a block may start or end in the middle of a tick.
 */
#include "runtime/engine.h"

#include <algorithm>
#include <bit>
#include <exception>
#include <span>
#include <stdexcept>

#include "compile/compiler.h"
#include "package/load_error.h"
#include "package/sample_decoder.h"
#include "package/sha256.h"
#include "runtime/fp_mode.h"

namespace oq {

namespace {

const char* const kBusyLoad = "engine busy: the audio thread is not consuming loads";
const char* const kBusy = "engine busy";

} // namespace

// The rate is tested here because prepare would report a bad one through a return value, which
// this constructor ignores. No plug-in exists yet, so prepare stops after storing the rate and
// block size.
Engine::Engine(int maxBlock, double sampleRate) {
    if (!acceptsSampleRate(sampleRate)) throw std::invalid_argument(kBadSampleRate);
    for (auto& p : params_) p.store(0.0);
    prepare(maxBlock, sampleRate);
}

// Neither process nor withAudioPlugin may still be running: the programs are deleted directly and
// superseded_ is cleared without looking at readers_.
Engine::~Engine() {
    collect();
    Command c;
    while (commands_.pop(c)) delete c.sample;
    delete installSlot_.exchange(nullptr);
    delete current_;
    delete fading_;
    superseded_.clear();
}

// ---------------------------------------------------------------- message

void Engine::collect() {
    Retired r;
    while (retired_.pop(r)) {
        delete r.program;
        delete r.sample;
    }
    releaseSuperseded();
}

void Engine::releaseSuperseded() {
    if (superseded_.empty()) return;
    // Once the audio thread is seen outside withAudioPlugin (after the new
    // pointer was published), any later read takes the new plug-in.
    if (readers_.load(std::memory_order_seq_cst) == 0) superseded_.clear();
}

void Engine::publish(std::shared_ptr<const ParsedPlugin> plugin) {
    // The old plug-in gets a second owner before plugin_ is overwritten. Otherwise the last
    // reference could go while the audio thread still holds the raw pointer from published_.
    if (plugin_) superseded_.push_back(plugin_);
    plugin_ = std::move(plugin);
    published_.store(plugin_.get(), std::memory_order_seq_cst);
    // If a reader is active right now the list stays, and the next collect or publish tries again.
    releaseSuperseded();
}

// Each value is read on its own, so a change arriving during the loop may be in the copy for one
// parameter and not for another.
Engine::Params Engine::currentParams() const {
    Params p{};
    for (int i = 0; i < kParams; ++i) p[static_cast<std::size_t>(i)] = params_[static_cast<std::size_t>(i)].load();
    return p;
}

double Engine::paramValue(int index) const {
    if (index < 0 || index >= kParams) return 0.0;
    return params_[static_cast<std::size_t>(index)].load();
}

// Reads engine state but changes none of it: the results go to the return value, latency and
// memory, so callers pass locals and commit them after success. Failures leave as exceptions.
std::unique_ptr<Program> Engine::build(const std::shared_ptr<const ParsedPlugin>& plugin, const Params& params,
                                       const std::vector<UserSampleEntry>& samples, int& latency,
                                       SampleMemory& memory) {
    Plan plan = compile(*plugin, sampleRate_);
    const Manifest& manifest = plugin->manifest;
    // Every sample is decoded against what the ones before it left of the
    // package's budget, so the one that would pass it fails before it is
    // held (or, when its header does not tell its length, while decoding).
    std::uint64_t used = 0;
    memory = SampleMemory{};
    memory.user.assign(manifest.samples.size(), 0);
    std::vector<std::unique_ptr<SampleData>> defaults;
    defaults.reserve(manifest.samples.size());
    for (const SampleSlot& slot : manifest.samples) {
        if (slot.defaultAsset.empty()) {
            // The null entry keeps defaults in step with the manifest, so that index i means slot
            // i in both.
            defaults.push_back(nullptr);
            continue;
        }
        const Bytes* bytes = plugin->package.get(slot.defaultAsset);
        if (bytes == nullptr) throw LoadError(slot.defaultAsset, "missing sample asset");
        try {
            // With a budget of 100 bytes and 60 already used, this sample may take 40.
            defaults.push_back(decodeSample(bytes->data(), bytes->size(), sampleRate_, kMaxPackageSampleBytes - used));
        } catch (const LoadError&) {
            // A LoadError passes through unchanged; other exceptions are wrapped so that the
            // message names the asset.
            throw;
        } catch (const std::exception& e) {
            throw LoadError(slot.defaultAsset, e.what());
        }
        used += sampleBytes(*defaults.back());
    }
    memory.defaults = used;
    latency = plan.latency;
    auto program = std::make_unique<Program>(plugin, std::move(plan), sampleRate_, globals_, std::move(defaults));
    // The params array has 64 entries, so a manifest with more parameters gets just its first 64
    // set here.
    const std::size_t count = std::min<std::size_t>(manifest.params.size(), kParams);
    for (std::size_t i = 0; i < count; ++i) program->setParam(static_cast<int>(i), params[i], true);
    const std::size_t slots = std::min(samples.size(), manifest.samples.size());
    for (std::size_t i = 0; i < slots; ++i) {
        if (!samples[i].present) continue;
        const std::vector<std::uint8_t>& b = samples[i].sample.bytes;
        // Default assets stay counted even where a user sample takes their slot: defaults of 60
        // and a user sample of 30 use 90.
        std::unique_ptr<SampleData> s = decodeSample(b.data(), b.size(), sampleRate_, kMaxPackageSampleBytes - used);
        memory.user[i] = sampleBytes(*s);
        used += memory.user[i];
        // setSample takes ownership and returns what has to be freed. Deleting it at once is fine
        // here, since the audio thread has not seen this program yet.
        delete program->setSample(static_cast<int>(i), s.release());
    }
    return program;
}

// The slot is filled before the command is pushed, so an audio thread that sees the command finds
// this program or a newer one, unless an earlier install command already took it.
void Engine::handOver(std::unique_ptr<Program> program) {
    // The previous program in the slot never reached the audio thread: it is
    // ours to free. The install command cannot fail: callers checked for room
    // and only the audio thread drains the ring.
    delete installSlot_.exchange(program.release(), std::memory_order_acq_rel);
    Command c;
    c.kind = Command::Install;
    c.generation = generation_;
    commands_.push(c);
}

// Rebuilds the loaded plug-in for the new rate from the stored parameter values and the original
// bytes of the user samples.
int Engine::prepare(int maxBlock, double sampleRate) {
    collect();
    if (!acceptsSampleRate(sampleRate)) {
        lastError_ = kBadSampleRate;
        return -1;
    }
    sampleRate_ = sampleRate;
    maxBlock_ = std::max(1, maxBlock);
    stage_.prepare(sampleRate);
    globals_.tick.sampleRate = sampleRate;
    // Without a plug-in there is nothing to build; the next load uses the rate stored above.
    if (!plugin_) return 0;
    // Room is checked before the build because handOver cannot report a full ring.
    if (commands_.freeSpace() == 0) {
        lastError_ = kBusyLoad;
        return -2;
    }
    std::unique_ptr<Program> program;
    int latency = 0;
    SampleMemory memory;
    try {
        program = build(plugin_, currentParams(), userSamples_, latency, memory);
    } catch (const std::exception& e) {
        lastError_ = e.what();
        return -1;
    }
    // Commands pushed from now on carry the new number. If generation 3 plays and this is 4, a
    // sample tagged 4 sits behind the install in the ring and so reaches the new program.
    program->setGeneration(++generation_);
    latency_.store(latency, std::memory_order_release);
    sampleMemory_ = std::move(memory);
    handOver(std::move(program));
    return 0;
}

int Engine::load(Package package) {
    collect();
    // Busy is decided before anything changes, so -2 leaves the engine as it
    // was. Only this thread pushes, so the room found here stays.
    if (commands_.freeSpace() == 0) {
        lastError_ = kBusyLoad;
        return -2;
    }
    std::shared_ptr<const ParsedPlugin> plugin;
    try {
        plugin = std::make_shared<const ParsedPlugin>(parsePlugin(std::move(package)));
    } catch (const std::exception& e) {
        lastError_ = e.what();
        return -1;
    }
    const Manifest& manifest = plugin->manifest;

    // Everything the load changes is built in local copies first.
    std::vector<UserSampleEntry> samples;
    // Reloading a plug-in with the same id keeps the user samples, matched by slot position.
    // Another id starts with an empty table. The resize then gives exactly one entry per slot.
    if (plugin_ && plugin_->manifest.id == manifest.id) samples = userSamples_;
    samples.resize(manifest.samples.size());

    // Starting from the current values means that parameters past the end of the new manifest keep
    // what they had.
    Params params = currentParams();
    std::unique_ptr<Program> program;
    int latency = 0;
    SampleMemory memory;
    try {
        const std::size_t count = std::min<std::size_t>(manifest.params.size(), kParams);
        for (std::size_t i = 0; i < count; ++i) params[i] = manifest.params[i].defaultValue;
        // The default preset is laid over the manifest defaults, so a parameter it does not
        // mention keeps its default. Ids the manifest does not know are skipped.
        for (const Preset& preset : plugin->presets) {
            if (preset.id != manifest.defaultPreset) continue;
            for (const auto& [id, value] : preset.values) {
                const int index = manifest.paramIndex(id);
                if (index < 0 || index >= kParams) continue;
                params[static_cast<std::size_t>(index)] =
                    manifest.params[static_cast<std::size_t>(index)].valueFrom(value, "preset");
            }
            break;
        }
        program = build(plugin, params, samples, latency, memory);
    } catch (const std::exception& e) {
        lastError_ = e.what();
        return -1;
    }

    // The commit starts here, after the parsing and building that can fail. The program comes
    // last, so the plug-in, values and latency that belong to it are stored before the audio
    // thread can take it.
    program->setGeneration(++generation_);
    publish(std::move(plugin));
    userSamples_ = std::move(samples);
    sampleMemory_ = std::move(memory);
    for (std::size_t i = 0; i < params.size(); ++i) params_[i].exchange(params[i]);
    latency_.store(latency, std::memory_order_release);
    handOver(std::move(program));
    return 0;
}

int Engine::loadSample(const std::string& slot, const std::uint8_t* data, std::size_t size, const std::string& name) {
    collect();
    if (!plugin_) {
        lastError_ = "no plugin loaded";
        return -2;
    }
    const int index = plugin_->manifest.sampleIndex(slot);
    if (index < 0) {
        lastError_ = "unknown sample slot '" + slot + "'";
        return -1;
    }
    if (commands_.freeSpace() == 0) {
        lastError_ = kBusy;
        return -2;
    }
    // The new sample replaces the slot's present one; with the defaults and
    // the other slots' samples it must stay within the package's budget.
    const auto slotIndex = static_cast<std::size_t>(index);
    // Growing the table with zeros makes the slot addressable without changing any total.
    sampleMemory_.user.resize(std::max(sampleMemory_.user.size(), slotIndex + 1), 0);
    std::uint64_t used = sampleMemory_.defaults;
    // The slot's own sample is left out because it is being replaced. With a budget of 100,
    // defaults of 40 and another slot holding 30, the new sample may take 30 whatever this slot
    // held.
    for (std::size_t i = 0; i < sampleMemory_.user.size(); ++i)
        if (i != slotIndex) used += sampleMemory_.user[i];
    std::unique_ptr<SampleData> decoded;
    UserSampleEntry entry;
    try {
        decoded =
            decodeSample(data, size, sampleRate_, used < kMaxPackageSampleBytes ? kMaxPackageSampleBytes - used : 0);
        entry.present = true;
        // The undecoded file is kept because a later prepare or load decodes it again, possibly at
        // another rate.
        entry.sample.bytes.assign(data, data + size);
        entry.sample.hash = "sha256:" + Sha256::hex(data, size);
        entry.sample.name = name;
    } catch (const std::exception& e) {
        lastError_ = e.what();
        return -1;
    }
    if (userSamples_.size() <= static_cast<std::size_t>(index))
        userSamples_.resize(static_cast<std::size_t>(index) + 1);
    userSamples_[static_cast<std::size_t>(index)] = std::move(entry);
    sampleMemory_.user[slotIndex] = sampleBytes(*decoded);
    Command c;
    c.kind = Command::Sample;
    // Ownership moves into the ring. The sample ends up in the playing program, in the retire
    // ring, or with the destructor.
    c.sample = decoded.release();
    c.generation = generation_;
    c.slot = index;
    commands_.push(c);
    return 0;
}

int Engine::resetSample(const std::string& slot) {
    if (!plugin_) return -2;
    const int index = plugin_->manifest.sampleIndex(slot);
    if (index < 0) return -1;
    if (commands_.freeSpace() == 0) {
        lastError_ = kBusy;
        return -2;
    }
    // Clearing the table entry makes later builds use the default as well; the command below
    // changes the program already built.
    if (static_cast<std::size_t>(index) < userSamples_.size()) {
        userSamples_[static_cast<std::size_t>(index)] = UserSampleEntry{};
    }
    if (static_cast<std::size_t>(index) < sampleMemory_.user.size())
        sampleMemory_.user[static_cast<std::size_t>(index)] = 0;
    Command c;
    c.kind = Command::Sample;
    c.generation = generation_;
    c.slot = index;
    c.reset = true;
    commands_.push(c);
    return 0;
}

// Goes through the command ring because the event queue that setParam uses belongs to the audio
// thread.
bool Engine::restoreParam(int index, double value) {
    if (index < 0 || index >= kParams) return false;
    params_[static_cast<std::size_t>(index)].exchange(value);
    Command c;
    c.kind = Command::Param;
    c.generation = generation_;
    c.param = index;
    c.value = value;
    return commands_.push(c);
}

// ---------------------------------------------------------------- audio

void Engine::setParam(int index, int offset, double value) {
    if (index < 0 || index >= kParams) return;
    if (events_.pushParam(total_ + std::max(offset, 0), index, value)) {
        params_[static_cast<std::size_t>(index)].exchange(value);
    }
}

void Engine::setParamNormalized(int index, int offset, double normalized) {
    // The conversion needs the manifest, so it runs while the plug-in is held and writes its
    // result back into normalized. An index of 64 or more is still turned away by setParam.
    const bool known = withAudioPlugin([&](const ParsedPlugin* plugin) {
        if (plugin == nullptr || index < 0 || static_cast<std::size_t>(index) >= plugin->manifest.params.size()) {
            return false;
        }
        normalized = plugin->manifest.params[static_cast<std::size_t>(index)].fromNormalized(normalized);
        return true;
    });
    if (known) setParam(index, offset, normalized);
}

// The preset's parameter values are stored when the event is applied, not here, so paramValue
// shows the old ones until that tick.
void Engine::loadPreset(int preset, int offset) {
    Event e;
    e.time = total_ + std::max(offset, 0);
    e.kind = EventKind::Preset;
    e.index = preset;
    events_.push(e);
}

void Engine::midi(const std::uint8_t* bytes, int length, int offset) {
    if (bytes == nullptr || length < 1) return;
    Event e;
    e.time = total_ + std::max(offset, 0);
    e.kind = EventKind::Midi;
    // Bytes past the third are dropped; a shorter message leaves the rest as Event initialises
    // them.
    for (int i = 0; i < std::min(length, 3); ++i) e.midi[i] = bytes[i];
    events_.push(e);
}

void Engine::transport(int playing, int offset, double bpm, double ppq) {
    Event e;
    e.time = total_ + std::max(offset, 0);
    e.kind = EventKind::Transport;
    e.flag = playing != 0 ? 1 : 0;
    e.a = bpm;
    e.b = ppq;
    events_.push(e);
}

void Engine::panic() {
    if (current_ != nullptr) current_->reset();
    if (fading_ != nullptr) fading_->reset();
}

// Null counts as handed back. False means the ring was full and the caller still owns the object.
bool Engine::retire(Program* program) {
    if (program == nullptr) return true;
    Retired r;
    r.program = program;
    return retired_.push(r);
}

bool Engine::retire(SampleData* sample) {
    if (sample == nullptr) return true;
    Retired r;
    r.sample = sample;
    return retired_.push(r);
}

// Hands back at most one object, which is the room beginTick made sure of. If A plays and B then C
// arrive at one tick start, B is retired unheard and A fades into C, without the fade being
// started twice.
void Engine::install(Program* program) {
    if (current_ == nullptr || rendered_) {
        // A third program cannot join a running fade, so the older fading one is cut off here.
        if (fading_ != nullptr) retire(fading_);
        fading_ = current_;
        current_ = program;
        if (fading_ != nullptr) {
            crossfade_.start(sampleRate_);
        } else {
            crossfade_.skip();
        }
    } else {
        // Two installs before a tick start: the first never played.
        retire(current_);
        current_ = program;
        if (fading_ == nullptr) crossfade_.skip();
    }
    // Until the tick has begun, parameter changes reach the new program with the flag for one that
    // has not played.
    rendered_ = false;
}

void Engine::beginTick() {
    // Commands. Each may hand one object back; one that finds the retire ring
    // full waits for a later tick rather than dropping or freeing it here.
    while (commands_.peek() != nullptr) {
        // Tested before the pop, so the command keeps its place and the ones behind it stay in
        // order. Only this thread fills the retire ring, so the room found cannot vanish.
        if (retired_.freeSpace() == 0) break;
        Command c;
        commands_.pop(c);
        switch (c.kind) {
        case Command::Install:
            // The slot can be empty: after two quick loads the first command takes the newer
            // program and the second finds nothing.
            if (Program* p = installSlot_.exchange(nullptr, std::memory_order_acq_rel)) install(p);
            break;
        case Command::Sample:
            if (current_ != nullptr && current_->generation() == c.generation) {
                retire(current_->setSample(c.slot, c.reset ? nullptr : c.sample));
            } else {
                // The sample was decoded for another program, so it goes back unused. For a reset
                // it is null, which retire accepts.
                retire(c.sample);
            }
            break;
        case Command::Param:
            if (current_ != nullptr && current_->generation() == c.generation) {
                current_->setParam(c.param, c.value, !rendered_);
            }
            break;
        default:
            break;
        }
    }
    // Parameter, preset and transport events due by now.
    while (const Event* e = events_.peekTimed()) {
        if (e->time > total_) break;
        applyTimed(*e);
        events_.takeTimed();
    }
    // Runs after the transport events, so the tick already sees a new tempo or position.
    clock_.beginTick(total_, sampleRate_, globals_.tick);
    if (current_ != nullptr) current_->advanceTick();
    if (fading_ != nullptr) fading_->advanceTick();
    rendered_ = current_ != nullptr;
}

void Engine::applyTimed(const Event& e) {
    switch (e.kind) {
    case EventKind::Param:
        if (current_ != nullptr) current_->setParam(e.index, e.a, !rendered_);
        break;
    case EventKind::Preset:
        if (current_ != nullptr) {
            current_->loadPreset(e.index);
            // Copies the preset's values to the stored ones, so that paramValue and the next build
            // agree with what plays.
            for (const auto& [index, value] : current_->presetValues(e.index)) {
                if (index >= 0 && index < kParams) params_[static_cast<std::size_t>(index)].exchange(value);
            }
        }
        break;
    case EventKind::Transport:
        // Passes the event's own time, which may lie up to 31 samples before this tick start.
        clock_.set(e.a, e.b, e.time, e.flag != 0);
        break;
    default:
        break;
    }
}

void Engine::applyMidi(const std::uint8_t* b) {
    const int status = b[0];
    // Lets channel messages through; data bytes and system messages are ignored.
    if (status < 0x80 || status > 0xEF) return;
    const int type = status & 0xF0;
    const int d1 = b[1] & 0x7F;
    const int d2 = b[2] & 0x7F;
    switch (type) {
    case 0x90:
        if (b[2] != 0) {
            // Counts even with no program loaded, since listNotes numbers its notes onward from
            // this value.
            ++noteCounter_;
            if (current_ != nullptr) current_->noteOn(d1, d2, noteCounter_);
            break;
        }
        // A note-on with velocity 0 is a note-off in MIDI.
        [[fallthrough]];
    case 0x80:
        if (current_ != nullptr) current_->noteOff(d1);
        // Notes begun before the swap are held by the fading program, so it needs the release too.
        // New notes go to the current one alone.
        if (fading_ != nullptr) fading_->noteOff(d1);
        break;
    case 0xB0:
        midi_.cc[d1] = MidiState::controlValue(d2);
        if (d1 == 1) midi_.modwheel = MidiState::controlValue(d2);
        if (d1 == 64 && current_ != nullptr) current_->sustain(b[2] >= 64);
        if (d1 == 120 || d1 == 123) {
            if (current_ != nullptr) current_->allNotesOff();
            if (d1 == 120) panic();
        }
        break;
    case 0xD0:
        midi_.pressure = MidiState::controlValue(d1);
        break;
    case 0xE0:
        midi_.bend = MidiState::bendValue(d1, d2);
        break;
    default:
        break;
    }
}

namespace {

// A controller row holds one value over the whole tick, `bits` the value it
// holds now. Nothing reads a row's slots before the samples being rendered
// again, nor those after before their own fill, so a change fills the whole
// row, and a value that stands needs no fill at all.
void fillRow(float* row, float value, std::uint32_t& bits) {
    // Comparing bits instead of floats lets a NaN match itself, so it does not force a refill each
    // time. The initial bits of 0 stand for 0.0f, which the rows start with.
    const auto now = std::bit_cast<std::uint32_t>(value);
    if (now == bits) return;
    std::fill(row, row + kTickSize, value);
    bits = now;
}

// A missing channel reads as silence.
void copyInput(float* to, const float* from, int offset, int count) {
    if (from != nullptr)
        std::copy(from + offset, from + offset + count, to);
    else
        std::fill(to, to + count, 0.0f);
}

} // namespace

void Engine::fillGlobals(int first, int count, const float* const* in, int inOffset) {
    fillRow(globals_.bend, midi_.bend, rowBits_[0]);
    fillRow(globals_.modwheel, midi_.modwheel, rowBits_[1]);
    fillRow(globals_.pressure, midi_.pressure, rowBits_[2]);
    for (const Program* p : {static_cast<const Program*>(current_), static_cast<const Program*>(fading_)}) {
        if (p == nullptr) continue;
        // Rows that neither program uses are left stale. Their bits stay stale with them, so a
        // program that needs one later gets it filled. Controller 74 is tracked at index 77.
        for (int cc : p->plan().ccs) fillRow(globals_.cc[cc & 0x7F], midi_.cc[cc & 0x7F], rowBits_[3 + (cc & 0x7F)]);
    }
    copyInput(globals_.input.cur.L + first, in != nullptr ? in[0] : nullptr, inOffset, count);
    copyInput(globals_.input.cur.R + first, in != nullptr ? in[1] : nullptr, inOffset, count);
}

// Only looks at the queue and removes nothing. From a counter of 7, an on, an off and an on get
// ids 8, 0 and 9, the numbers the counter will reach as they are taken.
int Engine::listNotes(int tickOffset, int limit) {
    noteCount_ = 0;
    std::size_t pos = 0;
    std::uint32_t id = noteCounter_;
    while (const Event* e = events_.scanMidi(pos)) {
        const std::int64_t at = e->time - total_;
        if (at >= limit) break;
        const int type = e->midi[0] & 0xF0;
        const bool on = type == 0x90 && e->midi[2] != 0;
        const bool off = type == 0x80 || (type == 0x90 && e->midi[2] == 0);
        // Anything else (or more notes than a render takes) ends the render
        // where it applies.
        if ((!on && !off) || noteCount_ == notes_.size()) return static_cast<int>(at);
        NoteEvent& n = notes_[noteCount_++];
        n.offset = tickOffset + static_cast<int>(at);
        n.on = on;
        n.note = e->midi[1] & 0x7F;
        n.velocity = e->midi[2] & 0x7F;
        n.noteId = on ? ++id : 0;
    }
    return limit;
}

// Notes at or past the end stay queued and come up again in the next pass, so the counter moves
// just for those played.
void Engine::takeNotes(int tickOffset, int samples) {
    for (std::size_t k = 0; k < noteCount_ && notes_[k].offset < tickOffset + samples; ++k) {
        if (notes_[k].on) ++noteCounter_;
        events_.takeMidi();
    }
}

void Engine::process(const float* const* in, float* const* out, int frames) {
    ScopedRenderFpMode fpMode;
    events_.sort();
    int done = 0;
    while (done < frames) {
        // Position inside the tick. After a first block of 48 samples the next starts at 16, and
        // no tick begins until 16 more are done.
        const int u = static_cast<int>(total_ % kTickSize);
        if (u == 0) beginTick();

        std::int64_t nextMidi = -1;
        while (const Event* e = events_.peekMidi()) {
            if (e->time > total_) {
                nextMidi = e->time;
                break;
            }
            applyMidi(e->midi);
            events_.takeMidi();
        }
        int n = std::min(kTickSize - u, frames - done);
        // While one program plays, it takes the note events up to the next
        // other event itself; a fading program is cut at every event.
        noteCount_ = 0;
        if (current_ != nullptr && fading_ == nullptr && !splitAtNotes_) {
            n = listNotes(u, n);
        } else if (nextMidi >= 0) {
            n = static_cast<int>(std::min<std::int64_t>(n, nextMidi - total_));
        }
        // Guarantees that the loop moves forward.
        n = std::max(1, n);

        fillGlobals(u, n, in, done);
        const std::span<const NoteEvent> notes(notes_.data(), noteCount_);
        if (current_ != nullptr) {
            current_->render(u, n, curBuf_, notes);
        } else {
            for (int i = u; i < u + n; ++i) curBuf_.L[i] = curBuf_.R[i] = 0.0f;
        }
        if (fading_ != nullptr) fading_->render(u, n, fadeBuf_);

        // A bad sample resets everything at the end of its stretch (the
        // next note event or the end): the listed events from there on are
        // played again from the reset state.
        int stretchEnd = n;
        bool good = true;
        std::size_t next = 0;
        for (int k = 0; k < stretchEnd;) {
            const int i = u + k;
            bool bad = false;
            // The two weights add up to 1, and the fade advances once per output sample, however
            // the tick is cut.
            if (fading_ != nullptr) {
                const double w = crossfade_.advance();
                const lanes::D2 x = lanes::widen(curBuf_.L[i], curBuf_.R[i]) * lanes::both(w) +
                                    lanes::widen(fadeBuf_.L[i], fadeBuf_.R[i]) * lanes::both(1.0 - w);
                bad = !stage_.process(x, out[0][done + k], out[1][done + k]);
                ++k;
            } else {
                k +=
                    stage_.run(curBuf_.L + i, curBuf_.R + i, out[0] + done + k, out[1] + done + k, stretchEnd - k, bad);
            }
            if (bad && good) {
                good = false;
                // k is already past the bad sample. With u 0, notes at 5 and 20 and a bad sample
                // at 9, next skips the first note and the stretch ends at 20.
                const int at = u + k - 1;
                while (next < noteCount_ && notes_[next].offset <= at) ++next;
                if (next < noteCount_) stretchEnd = notes_[next].offset - u;
            }
        }
        takeNotes(u, stretchEnd);
        if (!good) {
            panic();
            stage_.reset();
            if (stretchEnd < n) current_->restoreNoteOrder(next);
            // Shortening n makes the next pass start at the first unplayed note, which takeNotes
            // left in the queue.
            n = stretchEnd;
        }
        // If the retire ring is full the pointer is kept, and a later pass tries again.
        if (fading_ != nullptr && crossfade_.done() && retire(fading_)) fading_ = nullptr;
        // A tick cut into several renders is closed once, by the one that reaches its last sample.
        if (u + n == kTickSize) {
            if (current_ != nullptr) current_->endTick();
            if (fading_ != nullptr) fading_->endTick();
        }
        total_ += n;
        done += n;
    }
    events_.removeApplied();
}

} // namespace oq
