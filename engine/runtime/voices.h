// The voices of an instrument program: the voice record, and the pool that
// maps notes to voices in the three voice modes (poly, mono, legato), with
// allocation and stealing, glide, the sustain pedal, the held-note list and
// the per-note random value.
//
// Thread contract: configure() runs on the message thread (it allocates the
// pool and reserves the held-note list for all 128 notes); everything else
// runs on the audio thread and never allocates: the pool is fixed, and the
// held-note list holds each note number at most once.
//
// The pool talks to a voice's nodes only through the voice record: reset()
// and cleared outputs when a free voice starts, noteOff() on release, and the
// amp envelope's level() and finishedBy(). A voice without nodes (as in
// tests) reads as level 0 and never finishes on its own.
//
// Its owner may mix voices lazily: a listener hears of every state change a
// note, the pedal or all-notes-off is about to make, before it is made. The
// pool keeps its own clock (setTime) for the fades of stolen voices, so that
// choosing among them needs no fade brought up to date.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "dsp/node.h"

namespace oq {

struct CompDelay;

struct VoiceConfig {
    enum Mode { Poly = 0, Mono = 1, Legato = 2 };
    int voices = 1; // configured voice count; the pool has two more
    int mode = Poly;
    double glideMs = 0.0; // glide time in milliseconds
    bool glideAlways = false;
    double bendRange = 2.0; // semitones
    bool stealQuietest = false;
    double sampleRate = 48000.0;
};

// One voice. Nodes read the VoiceContext part (context arrays, velocity as a
// double, note id).
struct Voice : VoiceContext {
    enum State { Free = 0, Held = 1, Releasing = 2, Stolen = 3 };

    std::vector<std::unique_ptr<Node>> nodes; // voice run order
    std::vector<Node*> table;                 // by plan node index, null elsewhere
    const Out* output = nullptr;              // the voice-output port
    int state = Free;
    int note = 0;
    std::uint64_t age = 0; // note counter at the last start
    bool sustained = false;
    bool started = false;
    bool retriggered = false;
    double glideNow = 0.0; // current pitch, semitones
    double glideTarget = 0.0;
    double glideStep = 0.0; // per sample; 0 = not gliding
    double fade = 1.0;      // gain of a stolen voice
    double fadeStep = 0.0;
    int quietSamples = 0;
    float noteVel = 0.0f;    // note.vel (velocity / 127)
    float noteRandom = 0.0f; // note.random
    // The context fill's note: velocity, gate and random (in that order)
    // stand in their arrays from ctxHeldFrom to the end of the tick, the
    // pitch pitchHeld over the whole tick when pitchStands.
    int ctxHeldFrom = kTickSize + 1;
    bool pitchStands = false;
    float pitchHeld = 0.0f;
    // The program has rendered this voice's nodes up to here in the current
    // tick (a voice may run on past the stretch being mixed).
    int aheadTo = 0;
    float ctxHeld[3] = {};

    // The voice's share of the voices sum in the current render call, as
    // mixStretch writes it stretch by stretch (faded when stolen, zero where
    // free): valid up to the program's stretch boundary `mixedCut` when
    // `mixed` is set. A voice held throughout a call is never mixed here:
    // its output is its share.
    AudioBuf mix;
    int mixedCut = 0;
    bool mixed = false;

    // The tick offset at which the program released this voice's nodes in
    // a render ahead of the note-off (-1: not so); the pool's release of the
    // voice there then leaves the nodes alone.
    int releasedAt = -1;
    int index = 0;              // position in the pool
    std::uint64_t stolenAt = 0; // the pool's clock when it was stolen

    // Wiring the program adds: the amp envelope of this voice (may be null)
    // and the compensation delay lines on this voice's connections.
    Node* ampEnv = nullptr;
    std::vector<CompDelay*> delays;
};

class VoicePool {
  public:
    // Hears of a state change before the pool makes it (see above).
    class Listener {
      public:
        virtual void voiceChanging(Voice& voice) = 0;

      protected:
        ~Listener() = default;
    };

    // The most voices a pool holds, spares included (one bit each in a mask).
    static constexpr int kMaxVoices = 64;

    // Builds configured + 2 voices (the spares let a note start while a
    // stolen voice fades). An empty pool (voices <= 0) ignores every note.
    void configure(const VoiceConfig& config);
    void setListener(Listener* listener) { listener_ = listener; }

    const VoiceConfig& config() const { return config_; }
    std::vector<Voice>& voices() { return voices_; }
    const std::vector<Voice>& voices() const { return voices_; }
    // The voices in a state, bit i for voices()[i].
    std::uint64_t inState(int state) const { return masks_[state]; }

    // The pool's clock, in samples: the moment at which the note calls that
    // follow apply.
    void setTime(std::uint64_t now) { now_ = now; }
    std::uint64_t time() const { return now_; }
    // Samples of mixing after which a voice stolen at full level has faded
    // to 0; quiet samples in a row after which a releasing voice is freed.
    std::uint64_t fadeOutSamples() const { return fadeOutSamples_; }
    int quietLimit() const { return quietLimit_; }

    // Starts, retriggers or glides a voice; returns the voice started or
    // retriggered (null when none was: a legato glide, an empty pool).
    Voice* noteOn(int note, int velocity, std::uint32_t noteId);
    void noteOff(int note);
    void sustain(bool down);
    void allNotesOff();

    Voice& allocate();
    void startVoice(Voice& voice, int note, int velocity, std::uint32_t noteId, bool glide);
    void releaseVoice(Voice& voice);

    // Advances the glide and writes the context arrays for samples
    // first .. first+count-1 (bend: the engine's pitch bend, -1..1, which
    // holds over a render call). The gate follows the voice's state, and
    // reads 0 from tick offset `releaseAt` on (a release the program renders
    // ahead of).
    void fillVoiceCtx(Voice& voice, int first, int count, float bend, int releaseAt = kTickSize);

    // After the voice's nodes ran for the stretches between boundaries
    // cuts[0] < cuts[1] < ... < cuts[n]: writes its share of the voices sum
    // there into voice.mix (its output, faded when stolen; zeros when free)
    // and, at the end of each stretch in turn, frees it when its fade or
    // release has ended. voice.mix after the stretches may be written too
    // (with values that mean nothing), never before them.
    void mixStretches(Voice& voice, const int* cuts, int n);

    // Every voice free, held-note list empty, pedal up. The note counter
    // and the last pitch stay.
    void reset();

    // Read-only state (tests and the engine).
    const std::vector<int>& heldNotes() const { return held_; }
    bool sustainDown() const { return sustain_; }
    std::uint64_t noteCounter() const { return counter_; }
    double lastPitch() const { return lastPitch_; }

    // What reset() keeps of the notes played (the note counter and the last
    // pitch), to take the pool back to an earlier moment after a reset.
    struct NoteOrder {
        std::uint64_t counter = 0;
        double lastPitch = 60.0;
    };
    NoteOrder noteOrder() const { return {counter_, lastPitch_}; }
    void restoreNoteOrder(const NoteOrder& order) {
        counter_ = order.counter;
        lastPitch_ = order.lastPitch;
    }

    // The note.random value of a note id.
    static float noteRandom(std::uint32_t noteId);

  private:
    void setState(Voice& voice, int state);
    void changing(Voice& voice) {
        if (listener_ != nullptr) listener_->voiceChanging(voice);
    }
    double glideSamples() const;
    // Samples a fade from full level takes at `step` per sample.
    static std::uint64_t fadeSteps(double step);
    void moveTo(Voice& voice, int note);

    VoiceConfig config_;
    std::vector<Voice> voices_;
    std::uint64_t masks_[4] = {};
    Listener* listener_ = nullptr;
    std::uint64_t now_ = 0;
    double fadeStep_ = 1.0; // a stolen voice's fade per sample (5 ms from full level)
    std::uint64_t fadeOutSamples_ = 0;
    int quietLimit_ = 1;
    std::vector<int> held_;
    bool sustain_ = false;
    std::uint64_t counter_ = 0;
    double lastPitch_ = 60.0;
};

} // namespace oq
