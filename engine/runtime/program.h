// One compiled, runnable instance of a parsed plug-in: the graph's nodes
// created and wired, the value of every value slot with its ramp, the sample
// tables, the preset tables and, for an instrument, the voices.
//
// Thread contract: the engine builds a program on the message thread (the
// constructor allocates everything the program will ever need and ends in
// the reset state, without reading the engine's globals, which the audio
// thread may be writing), hands it to the audio thread, and from then on only the audio
// thread touches it until it comes back to be destroyed on the message
// thread. Every other member function runs on the audio thread and never
// allocates, frees, locks or throws: sources are resolved to pointers once,
// value records live in storage whose addresses never move, and all buffers
// are one 32-sample tick.
//
// Rendering: the engine calls render() for consecutive sub-blocks of a tick
// (first = 0 marks the tick start), advanceTick() once at every tick start
// after applying that tick's changes, and endTick() after the sub-block that
// completes a tick. A render call may carry the note events that fall inside
// it: it renders exactly what rendering the call stretch by stretch, with
// each event applied between two stretches, would give, without the cost of
// cutting every voice at every event. Mod nodes run first, then the busy
// voices (node by node across them, each voice in its run order), then the
// main nodes.
//
// Ownership: the program owns its nodes, delay lines, constant records,
// default samples and the user samples installed in it (destroyed with it);
// setSample hands back the sample it replaces for the caller to retire.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "compile/plan.h"
#include "dsp/node.h"
#include "package/parsed_plugin.h"
#include "package/sample_data.h"
#include "runtime/comp_delay.h"
#include "runtime/globals.h"
#include "runtime/note_event.h"
#include "runtime/note_schedule.h"
#include "runtime/voices.h"

namespace oq {

class Program final : private VoicePool::Listener {
  public:
    using Voice = oq::Voice;

    // Builds and wires everything, then resets. Throws on a plan it cannot
    // build or a preset value the manifest refuses.
    Program(std::shared_ptr<const ParsedPlugin> plugin, Plan plan, double sampleRate, Globals& globals,
            std::vector<std::unique_ptr<SampleData>> defaultSamples);
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    // Set by the engine before the hand-over; sample and parameter commands
    // carry it so that they reach only the program they were meant for.
    int generation() const { return generation_; }
    void setGeneration(int generation) { generation_ = generation; }

    // The most note events one render call takes.
    static constexpr std::size_t kMaxNotes = NoteSchedule::kMaxNotes;

    // Audio thread.
    // Renders samples first .. first+count-1 of the current tick into out.
    // `notes` (at most kMaxNotes, in time order, offsets in first ..
    // first+count-1) are applied as noteOn and noteOff would be at their
    // offsets: the call equals rendering the stretches between the distinct
    // offsets one by one with the events applied in between.
    void render(int first, int count, AudioBuf& out, std::span<const NoteEvent> notes = {});
    // After reset() following a render call with notes: puts the voices'
    // note counter and last pitch back to where they stood before that
    // call's note event `index` was applied, so that the events from there
    // on can be played again as if the call had stopped before them.
    void restoreNoteOrder(std::size_t index);
    void setParam(int manifestIndex, double value, bool jump);
    void loadPreset(int preset);
    SampleData* setSample(int slot, SampleData* sample);
    void advanceTick();
    void endTick();
    void reset();
    void noteOn(int note, int velocity, std::uint32_t noteId);
    void noteOff(int note);
    void sustain(bool down);
    void allNotesOff();

    // Read-only views (any time the reader owns the program).
    const ParsedPlugin& plugin() const { return *plugin_; }
    const Plan& plan() const { return plan_; }
    bool isInstrument() const { return plan_.isInstrument; }
    int smoothTicks() const { return smoothTicks_; }
    double sampleRate() const { return sampleRate_; }
    // A preset's value list (manifest index, value); empty out of range.
    const std::vector<std::pair<int, double>>& presetValues(int preset) const;
    int presetCount() const { return static_cast<int>(presets_.size()); }
    const VoicePool& voicePool() const { return pool_; }
    const BaseValue& slotValue(int slot) const { return slotValues_[static_cast<std::size_t>(slot)]; }
    // A mod or main node by plan index (null for voice nodes and out of range).
    const Node* node(int planIndex) const;
    const SampleData* currentSample(int slot) const;
    const SampleData* userSample(int slot) const;
    const Out& voicesSum() const { return voicesSum_; }

  private:
    struct PresetTable {
        std::vector<std::pair<int, double>> values;
        std::vector<int> resets;
    };

    void instantiate(int index, Voice* voice);
    void wire(Node& node, int index, Voice* voice);
    Out* audioSource(const SrcRef& src, Voice* voice);
    const float* cvSource(const SrcRef& src, Voice* voice);
    // A node's k values, evaluated at tick offset `offset`, and its
    // audio-rate values for a stretch. A node with nothing to evaluate (no
    // value slot moved since its last full pass, and nothing modulated)
    // costs a check here instead of a call.
    void evalK(Node& node, int offset, bool withModulation = true) {
        node.kIndex = offset;
        if (node.kSerial != valueSerial_ || !node.modParams.empty()) evalKPass(node, offset, withModulation);
    }
    void evalA(Node& node, int first, int count) {
        if (node.aSerial != valueSerial_ || !node.modAudioParams.empty()) evalAPass(node, first, count);
    }
    void evalKPass(Node& node, int offset, bool withModulation);
    void evalAPass(Node& node, int first, int count);
    void resetState(bool withModulation);
    void gather(Node& node, int first, int count);
    // An input of several sources, or of one through a compensation delay:
    // their sum from zero (kept out of gather, whose one-source pass is the
    // common case).
    [[gnu::noinline]] static void mixSources(AudioIn& in, int first, int count);
    void runNode(Node& node, int first, int count, bool tickStart, bool noteStart);
    void renderVoices(int first, int end, std::span<const NoteEvent> notes);
    void settleForNoteOn(int cut);
    void applyNote(const NoteEvent& event, std::size_t index);
    void renderUpTo(int cut);
    int renderLimit(const Voice& v, int cut, std::uint64_t victimAge, int& releaseAt) const;
    bool safeUntil(const Voice& v, std::size_t event) const;
    void settle(Voice& v, int cut);
    void voiceChanging(Voice& v) override;
    void sumVoices(int first, int end);
    void renderVoiceNodes(Voice* const* voices, const Stretch* stretches, std::size_t n);
    void renderVoiceAlone(Voice& v, Stretch stretch);
    void applyTargets(int manifestIndex, double value, bool jump);

    int generation_ = 0;
    int smoothTicks_ = 1;
    std::uint64_t valueSerial_ = 1; // moves whenever the start or end of a value slot changes
    std::shared_ptr<const ParsedPlugin> plugin_;
    Plan plan_;
    double sampleRate_;
    Globals& globals_;
    std::vector<BaseValue> slotValues_;
    // The slots a tick start can change: ramping, or just set to ramp.
    std::vector<int> moving_;
    std::vector<char> isMoving_;
    std::deque<BaseValue> constants_;
    std::vector<std::unique_ptr<Node>> modNodes_;
    std::vector<std::unique_ptr<Node>> mainNodes_;
    std::vector<Node*> table_;
    VoicePool pool_;
    // Scratch of renderVoices, sized to the pool when it is configured.
    std::vector<Voice*> pendingVoices_;     // voices to render from a boundary
    std::vector<Stretch> pendingStretches_; // and their stretches
    std::vector<Stretch> groupStretches_;   // the stretches of a node's group
    std::vector<std::uint64_t> ages_;
    bool gateRead_ = false; // some cv connection reads note.gate
    bool runAhead_ = false; // poly: a voice may render past events of other notes
    std::vector<char> noteStarts_;
    // The render call being played: its note events and stretches; per
    // boundary, the voices whose render stops there; the voices a note
    // (re)started at the boundary being played; the voices' note order
    // before each event.
    NoteSchedule schedule_;
    std::array<std::uint64_t, kMaxNotes + 2> stopsAt_{};
    std::uint64_t started_ = 0;
    int cut_ = 0;               // the boundary being played, while `playing_`
    bool playing_ = false;      // inside a render call's voice pass
    std::uint64_t samples_ = 0; // samples rendered: the voices' clock
    std::uint64_t callStart_ = 0;
    int callFirst_ = 0;
    std::array<VoicePool::NoteOrder, kMaxNotes> noteOrders_{};
    std::vector<Node*> nodeGroup_;
    std::vector<std::unique_ptr<CompDelay>> delays_;
    std::vector<Out*> delayedOuts_;
    Out voicesSum_;
    std::vector<std::unique_ptr<SampleData>> defaults_;
    std::vector<SampleData*> user_;
    std::vector<const SampleData*> current_;
    std::vector<PresetTable> presets_;
    const Out* mainOut_ = nullptr;
};

} // namespace oq
