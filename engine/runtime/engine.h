// The engine behind the exported functions: it loads a package, builds
// programs from it on the message thread, hands them to the audio thread
// without locks, and renders audio in ticks of 32 samples with
// sample-accurate MIDI, parameter ramps, a crossfade between programs and a
// protective output stage. It keeps the parameter values and the user
// samples that the host and the saved state see.
//
// Threads
// - Message thread (one at a time): constructor, destructor, prepare, load,
//   loadSample, resetSample, collect, restoreParam, and the readers marked
//   "message thread" below. Every allocation and every free happens here.
// - Audio thread (the one that calls process): setParam, setParamNormalized,
//   loadPreset, midi, transport, process, panic, withAudioPlugin. These never
//   allocate, free, lock, wait, throw or make a system call.
// - Any thread: paramValue and latency (atomics).
// prepare must not overlap process.
//
// Per audio block: queue setParam / setParamNormalized / loadPreset / midi /
// transport with sample offsets inside the block (an offset past the block
// stays queued for a later one), then call process for the block. MIDI takes
// effect at its exact sample; parameter, preset and transport changes at the
// first 32-sample tick start at or after their sample, before MIDI due there.
//
// Hand-over
// - Commands (message to audio) travel through a 512-entry ring: installs,
//   user-sample swaps and parameter values, each tagged with the generation
//   of the program it was made for; the audio thread applies a sample or
//   parameter command only to the program of that generation.
// - At most one built program waits for the audio thread: a newer install
//   replaces a program the audio thread has not taken yet, on the message
//   side, so installs queued while audio is stopped cannot pile up.
// - Replaced programs and samples come back through a 512-entry retire ring
//   and are freed by collect (which prepare, load and loadSample also run).
//   The audio thread takes a command only when the retire ring has room for
//   what it may hand back; otherwise the command waits for a later tick.
// - The loaded plug-in is published to the audio thread as one atomic
//   pointer; a superseded plug-in is released only once the audio thread is
//   known not to be reading it (see withAudioPlugin).
//
// Failures: load, prepare, loadSample and resetSample answer 0, -1 (failure,
// text in lastError) or -2 (busy, nothing loaded). A failed or busy call
// leaves every observable state as it was: the plug-in, the parameter values,
// the user samples and what plays.
//
// Sample rates: 8000 to 768000 Hz, what audio hardware and DAWs run at. The
// constructor throws std::invalid_argument for any other rate and prepare
// answers -1 (kBadSampleRate), so nothing downstream sees a rate at which a
// filter is unstable or a buffer size overflows.
//
// Samples: everything one program holds of its plug-in's samples (default
// assets and user samples, at the engine's rate) stays within
// kMaxPackageSampleBytes; a build or loadSample that would pass it fails
// before the sample that crosses is decoded, or while decoding it.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "package/package.h"
#include "package/parsed_plugin.h"
#include "package/sample_data.h"
#include "runtime/crossfade.h"
#include "runtime/event_queue.h"
#include "runtime/globals.h"
#include "runtime/midi_state.h"
#include "runtime/note_event.h"
#include "runtime/output_stage.h"
#include "runtime/program.h"
#include "runtime/spsc_ring.h"
#include "runtime/transport_clock.h"

namespace oq {

class Engine {
  public:
    static constexpr int kParams = 64;
    static constexpr std::size_t kRingEntries = 512;
    static constexpr double kMinSampleRate = 8000.0;
    static constexpr double kMaxSampleRate = 768000.0;
    static constexpr const char* kBadSampleRate = "sample rate must be between 8000 and 768000 Hz";
    // True for a rate in kMinSampleRate .. kMaxSampleRate (NaN is not).
    static bool acceptsSampleRate(double sampleRate) {
        return sampleRate >= kMinSampleRate && sampleRate <= kMaxSampleRate;
    }

    // One command-ring entry. Install: the program waits in the engine's
    // install slot (the newest one wins). Sample: `sample` (null with reset)
    // for manifest slot `slot`. Param: `value` for manifest parameter `param`.
    struct Command {
        enum Kind : std::uint8_t { Install = 0, Sample = 1, Param = 2 };
        std::uint8_t kind = Install;
        SampleData* sample = nullptr;
        int generation = 0;
        int slot = 0;
        int param = 0;
        double value = 0.0;
        bool reset = false;
    };

    // One retire-ring entry: exactly one of the two is set.
    struct Retired {
        Program* program = nullptr;
        SampleData* sample = nullptr;
    };

    // A user sample as loaded: the file bytes, "sha256:" + 64 hex digits of
    // them, and the file name given.
    struct UserSample {
        std::vector<std::uint8_t> bytes;
        std::string hash;
        std::string name;
    };
    struct UserSampleEntry {
        bool present = false;
        UserSample sample;
    };

    // Arguments come in the order of the exported functions (oq_create,
    // oq_prepare, oq_set_param, oq_set_transport). Each signature with an
    // int and a double the other way round is deleted: a swapped pair would
    // otherwise compile silently through the implicit conversions.
    Engine(int maxBlock, double sampleRate);
    Engine(double, int) = delete;
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // ---- message thread ----
    int prepare(int maxBlock, double sampleRate);
    int prepare(double, int) = delete;
    int load(Package package);
    int loadSample(const std::string& slot, const std::uint8_t* data, std::size_t size, const std::string& name);
    int resetSample(const std::string& slot);
    void collect();
    // The state text and its restore (runtime/engine_state.cpp).
    std::string getState() const;
    int setState(const std::string& json);

    // Stores a restored parameter value and queues it for the playing
    // program (state restore). False when the ring was full: the value is
    // stored anyway and the next build uses it. Index outside 0..63: false,
    // nothing stored.
    bool restoreParam(int index, double value);

    // Message thread only: the loaded plug-in (null before the first
    // successful load), the user-sample table (one entry per manifest sample
    // slot), the last failure text, the state restore's missing-sample list,
    // the last generation, and the prepared sample rate and block size.
    const std::shared_ptr<const ParsedPlugin>& plugin() const { return plugin_; }
    const std::vector<UserSampleEntry>& userSamples() const { return userSamples_; }
    const std::string& lastError() const { return lastError_; }
    void setLastError(std::string text) { lastError_ = std::move(text); }
    std::string& missingSamples() { return missingSamples_; }
    int generation() const { return generation_; }
    double sampleRate() const { return sampleRate_; }
    int maxBlock() const { return maxBlock_; }

    // ---- any thread ----
    // The stored value of parameter index (0 outside 0..63).
    double paramValue(int index) const;
    // Latency in samples of the last built program's graph.
    int latency() const { return latency_.load(std::memory_order_acquire); }

    // ---- audio thread ----
    void setParam(int index, int offset, double value);
    void setParam(int, double, int) = delete;
    // With a plug-in loaded and index a manifest parameter: setParam with
    // the parameter's value for `normalized`; otherwise nothing.
    void setParamNormalized(int index, int offset, double normalized);
    void setParamNormalized(int, double, int) = delete;
    void loadPreset(int preset, int offset);
    void midi(const std::uint8_t* bytes, int length, int offset);
    void transport(int playing, int offset, double bpm, double ppq);
    void transport(double, double, int, int) = delete;
    // in: null, or two channel pointers (a null channel reads as zeros);
    // out: two channel buffers of at least `frames` samples.
    void process(const float* const* in, float* const* out, int frames);
    void panic();

    // Calls f(const ParsedPlugin*) with the plug-in published to the audio
    // thread (null before any load). The plug-in stays alive for the call:
    // the message thread frees a superseded plug-in only when no such call
    // is running. Any thread; calls may nest and overlap (the exported
    // metadata readers use it too). Never allocates or locks.
    template <typename F> decltype(auto) withAudioPlugin(F&& f) {
        readers_.fetch_add(1, std::memory_order_seq_cst);
        struct Done {
            std::atomic<int>& readers;
            ~Done() { readers.fetch_sub(1, std::memory_order_release); }
        } done{readers_};
        return f(published_.load(std::memory_order_seq_cst));
    }

    // ---- tests (while process is not running) ----
    // Cut every render at every MIDI event and apply notes between the cuts,
    // as the engine does while a program fades out; the output is the same.
    void setSplitAtNotes(bool split) { splitAtNotes_ = split; }
    const Program* currentProgram() const { return current_; }
    const Program* fadingProgram() const { return fading_; }
    const Crossfade& crossfade() const { return crossfade_; }
    const Globals& globals() const { return globals_; }
    std::int64_t samplesProcessed() const { return total_; }
    std::size_t pendingEvents() const { return events_.size(); }
    std::size_t pendingCommands() const { return commands_.size(); }
    std::size_t pendingRetired() const { return retired_.size(); }

  private:
    using Params = std::array<double, kParams>;

    // What the samples of the last built program hold at the engine's rate:
    // its default assets together, and each slot's user sample (one entry
    // per manifest sample slot).
    struct SampleMemory {
        std::uint64_t defaults = 0;
        std::vector<std::uint64_t> user;
    };

    std::unique_ptr<Program> build(const std::shared_ptr<const ParsedPlugin>& plugin, const Params& params,
                                   const std::vector<UserSampleEntry>& samples, int& latency, SampleMemory& memory);
    void handOver(std::unique_ptr<Program> program);
    void publish(std::shared_ptr<const ParsedPlugin> plugin);
    void releaseSuperseded();
    Params currentParams() const;

    // audio thread
    void beginTick();
    void install(Program* program);
    void applyMidi(const std::uint8_t* bytes);
    void applyTimed(const Event& event);
    void fillGlobals(int first, int count, const float* const* in, int inOffset);
    // Lists the note events due after this sample and before `limit` samples
    // from it, up to the first other MIDI event (which ends the render
    // there); returns how many samples the render covers.
    int listNotes(int tickOffset, int limit);
    // Takes the listed events that apply before `samples` from this sample:
    // they count as played.
    void takeNotes(int tickOffset, int samples);
    bool retire(Program* program);
    bool retire(SampleData* sample);

    std::string lastError_;
    std::string missingSamples_;
    std::shared_ptr<const ParsedPlugin> plugin_;
    std::atomic<int> latency_{0};
    double sampleRate_ = 48000.0;
    int maxBlock_ = 1;
    Globals globals_;

    SpscRing<Command, kRingEntries> commands_;
    SpscRing<Retired, kRingEntries> retired_;
    std::atomic<Program*> installSlot_{nullptr};

    Program* current_ = nullptr;
    Program* fading_ = nullptr;
    bool rendered_ = false;
    Crossfade crossfade_;

    EventQueue events_;
    std::int64_t total_ = 0;
    std::uint32_t noteCounter_ = 0;
    int generation_ = 0;
    std::array<std::atomic<double>, kParams> params_;
    std::vector<UserSampleEntry> userSamples_;
    SampleMemory sampleMemory_;

    MidiState midi_;
    // The value every slot of each controller row of globals_ holds: bend,
    // mod wheel, pressure, then the 128 controllers (all rows start at 0).
    std::array<std::uint32_t, 3 + 128> rowBits_{};
    TransportClock clock_;
    OutputStage stage_;
    AudioBuf curBuf_;
    AudioBuf fadeBuf_;
    std::array<NoteEvent, Program::kMaxNotes> notes_;
    std::size_t noteCount_ = 0;
    bool splitAtNotes_ = false;

    // Publication of the plug-in to the audio thread.
    std::atomic<const ParsedPlugin*> published_{nullptr};
    std::atomic<int> readers_{0};
    std::vector<std::shared_ptr<const ParsedPlugin>> superseded_;
};

} // namespace oq
