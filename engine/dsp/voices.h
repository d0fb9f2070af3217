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
// amp envelope's level() and finished(). A voice without nodes (as in tests)
// reads as level 0 and never finishes on its own.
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
    // stand in their arrays from ctxHeldFrom to the end of the tick.
    int ctxHeldFrom = kTickSize + 1;
    // The program has rendered this voice's nodes up to here in the current
    // tick (a held voice may run on past the stretch being mixed).
    int aheadTo = 0;
    float ctxHeld[3] = {};

    // Wiring the program adds: the amp envelope of this voice (may be null)
    // and the compensation delay lines on this voice's connections.
    Node* ampEnv = nullptr;
    std::vector<CompDelay*> delays;
};

class VoicePool {
  public:
    // Builds configured + 2 voices (the spares let a note start while a
    // stolen voice fades). An empty pool (voices <= 0) ignores every note.
    void configure(const VoiceConfig& config);

    const VoiceConfig& config() const { return config_; }
    std::vector<Voice>& voices() { return voices_; }
    const std::vector<Voice>& voices() const { return voices_; }

    void noteOn(int note, int velocity, std::uint32_t noteId);
    void noteOff(int note);
    void sustain(bool down);
    void allNotesOff();

    Voice& allocate();
    void startVoice(Voice& voice, int note, int velocity, std::uint32_t noteId, bool glide);
    void releaseVoice(Voice& voice);

    // Advances the glide and writes the context arrays for samples
    // first .. first+count-1 (bend: the engine's -1..1 array of the tick).
    void fillVoiceCtx(Voice& voice, int first, int count, const float* bend);

    // After the voice's nodes ran for the sub-block: adds its output (faded
    // when stolen) into sum and frees it when its fade or release has ended.
    void mixVoice(Voice& voice, int first, int count, AudioBuf& sum);

    // Every voice free, held-note list empty, pedal up. The note counter
    // and the last pitch stay.
    void reset();

    // Read-only state (tests and the engine).
    const std::vector<int>& heldNotes() const { return held_; }
    bool sustainDown() const { return sustain_; }
    std::uint64_t noteCounter() const { return counter_; }
    double lastPitch() const { return lastPitch_; }

    // The note.random value of a note id.
    static float noteRandom(std::uint32_t noteId);

  private:
    double glideSamples() const;
    void moveTo(Voice& voice, int note);

    VoiceConfig config_;
    std::vector<Voice> voices_;
    std::vector<int> held_;
    bool sustain_ = false;
    std::uint64_t counter_ = 0;
    double lastPitch_ = 60.0;
};

} // namespace oq
