// The DSP node interface: the base class every node of a compiled graph
// derives from, and the per-tick records through which a program hands a node
// its parameter values and input audio and takes its output.
//
// Thread contract: nodes are created, prepared and destroyed on the loading
// thread. After that a node belongs to one program and only the audio thread
// that renders it calls reset, noteOn, noteOff, tick, process, finished and
// level, one call at a time. Those calls allocate nothing, free nothing, take
// no lock and do bounded work; anything a node needs is sized in prepare.
//
// Calling order within a 32-sample tick: the program evaluates every k (at
// kIndex 0) and calls tick(); when a voice starts a note at sample s, its
// nodes get k evaluated at kIndex = s, then noteOn(), then tick() again. Then
// the tick is rendered in one or more stretches: the program fills `a` and the
// inputs for the stretch and calls process(first, count); a node writes `cur`
// of each output for exactly those samples and carries its state across calls.
//
// A node never keeps a pointer into a sample or a buffer across calls: samples
// are swapped and freed between calls.
//
// Voices: the program renders voices node by node (every voice runs the same
// node list), and hands the same node of several voices to processGroup at
// once, each voice with its own stretch of the tick. A node type whose work
// is one long recurrence per sample (a filter, an envelope) overrides it to
// run several voices' recurrences side by side, each with exactly the
// operations of process() for its stretch.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace oq {

struct ParamDef;
struct NodeDef;
struct SampleData;
struct CompDelay;

inline constexpr int kTickSize = 32;

// One tick of stereo audio. A cv output uses only L.
struct AudioBuf {
    float L[kTickSize] = {};
    float R[kTickSize] = {};
};

// One output port. Nodes write `cur`; `prev` and `keepPrev` belong to the
// program (delayed connections read the previous tick).
struct Out {
    AudioBuf cur;
    AudioBuf prev;
    bool keepPrev = false;
};

// One source of an audio input: an output, read this tick or (delayed) the
// previous one, optionally through a latency-compensation delay.
struct AudioSrc {
    const Out* out = nullptr;
    bool delayed = false;
    CompDelay* comp = nullptr;
};

// One audio input port: the program sums its sources into `buf` for the
// samples of each process call.
struct AudioIn {
    AudioBuf buf;
    std::vector<AudioSrc> sources;
};

// The value record of one node parameter: the value at the start and the end
// of the current tick, and the ramp heading for `target`.
struct BaseValue {
    double start = 0.0;
    double end = 0.0;
    double target = 0.0;
    double step = 0.0;
    int ticksLeft = 0;
    bool noSmooth = false;
};

// One cv modulation of a parameter: a 32-sample source scaled by an amount.
struct CvIn {
    const float* source = nullptr;
    const BaseValue* amount = nullptr;
};

// One parameter of a node, in catalogue order. `k` is the control-rate value
// (clamped to the catalogue range; Int, Bool and Enum made whole, so an enum
// reads as its option position). `a` holds per-sample values for the samples
// of the current process call, and only for float parameters of audio rate.
struct ParamRt {
    const ParamDef* def = nullptr;
    const BaseValue* base = nullptr;
    std::vector<CvIn> mods;
    float k = 0.0f;
    float a[kTickSize] = {};
    // The program's note of the base value `k` was last evaluated from, for
    // a parameter without modulation (whose k depends on nothing else).
    double kFrom = 0.0;
    bool kFromSet = false;
    // `a` holds heldValue over the whole tick (the program's note of its
    // last fill).
    bool heldFill = false;
    float heldValue = 0.0f;
    // The bits of the base value the held value came from, and whether its
    // end had them too.
    std::uint64_t heldFrom = 0;
    bool heldStill = false;
    // Every sample of `a` in the current process call holds one value (the
    // program's note; a node may then compute what follows from it once).
    bool held = false;
};

// Transport state of the current tick.
struct TickInfo {
    double sampleRate = 48000.0;
    double ppq = 0.0; // song position in quarter notes at the tick start
    double bpm = 120.0;
    bool playing = false;
};

// The samples first .. first+count-1 of the current tick.
struct Stretch {
    int first = 0;
    int count = 0;
};

// What a voice-section node reads of its voice. The program's voice record
// starts with these members.
struct VoiceContext {
    enum Ctx { Pitch = 0, Vel = 1, Gate = 2, Random = 3 };
    // Per-sample values of the current tick: note pitch in semitones (bend and
    // glide applied), velocity 0..1, gate 1 or 0, the note's random -1..1.
    float ctx[4][kTickSize] = {};
    double velocity = 0.0;    // note-on velocity 0..1
    std::uint32_t noteId = 0; // advanced by the engine at every note-on
};

class Node {
  public:
    Node() = default;
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;
    virtual ~Node();

    // Loading thread.
    virtual void prepare(double rate);
    virtual int latency() const;

    // Audio thread.
    virtual void reset();
    virtual void noteOn();
    virtual void noteOff();
    // Whether noteOff() changes what the node renders. A node that says no
    // may render past its voice's release in one call; one that says yes
    // gets its process call cut there, noteOff() in between.
    virtual bool hearsNoteOff() const;
    virtual void tick(const TickInfo& info);
    virtual void process(int first, int count) = 0;
    // group[0..n) are nodes of this node's type in different voices (group[0]
    // is this node), each rendering its stretch; the default processes each
    // in turn.
    virtual void processGroup(Node* const* group, const Stretch* stretches, int n);
    virtual bool finished() const;
    // Whether finished() already held after sample end - 1 of the current
    // tick, for a node that has rendered past it; once true it stays true
    // for every later end. The default knows only the present.
    virtual bool finishedBy(int end) const;
    virtual float level() const;

    const NodeDef* def = nullptr;
    std::string id;
    const VoiceContext* voice = nullptr; // null outside the voice section
    std::vector<ParamRt> params;
    std::vector<AudioIn> inputs;
    std::vector<Out> outputs;
    std::vector<double> initial;     // compiled value of every parameter
    std::vector<int> audioParams;    // positions of the audio-rate float parameters
    std::vector<int> modParams;      // parameters with cv modulation (not samples)
    std::vector<int> modAudioParams; // the audio-rate float parameters among them
    std::uint64_t kSerial = 0;       // the program's value serial at the last full k pass
    // The program's value serial at the last full pass over the audio-rate
    // parameters, when it found those without modulation held and standing.
    std::uint64_t aSerial = 0;
    const SampleData* const* sample = nullptr; // the slot's current-sample entry
    int kIndex = 0;
    double sampleRate = 48000.0;
};

// A new node of the given type key ("osc@1"), or null when this engine has no
// implementation of it.
std::unique_ptr<Node> createNode(const std::string& type);

// The parameter names the implementation of `type` reads, in catalogue
// order; empty for an unknown type.
std::vector<std::string> implementedParams(const std::string& type);

// Tells a voice-section LFO that it lives in a voice; any other node (and
// null) is left alone.
void markLfoInVoice(Node* node);

} // namespace oq
