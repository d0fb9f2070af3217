// The preview engine: plays one audio file at a time inside the assistant's
// output, in time with the host (stretched and transposed through
// oq::Stretcher), started on the next bar line while the host plays, loops
// kept on the host's bar grid. A new preview replaces the current one, which
// fades out over 10 ms while the new one fades in.
//
// Threads: makeVoice runs on a worker thread (it allocates and primes the
// stretcher); play, stop, prepare, handOverFullAudio and the 30 Hz timer run
// on the message thread and take `lock` for short swaps only; render runs on
// the audio thread (or the fallback device's thread, never both at once),
// only ever tries the lock, allocates nothing and never frees a voice.
// Voices are freed by the timer, outside the lock.
#pragma once

#include "preview_maths.h"
#include "stretcher.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_events/juce_events.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace oq {

// The transport as the processor hands it to render each block.
struct PreviewHostInfo {
    bool playing = false;
    std::optional<double> ppq;
    std::optional<double> bpm;
    TimeSignature timeSignature;
    std::optional<double> barStartPpq;
};

// What a loader hands over to become a voice.
struct PreviewSource {
    juce::String id;
    std::shared_ptr<juce::AudioBuffer<float>> audio; // at the engine's rate, 1 or 2 channels
    std::optional<double> bpm;
    AssetShape shape = AssetShape::unknown;
    bool loop = false;
};

class PreviewEngine : private juce::Timer {
  public:
    static constexpr int kRetiredSlots = 8;
    static constexpr float kCeiling = 0.891251f; // -1 dBFS

    // One playing source. Fields the audio thread owns while the voice is
    // installed are touched elsewhere only before play or under `lock`.
    struct Voice : Stretcher::Source {
        juce::String id;
        std::shared_ptr<juce::AudioBuffer<float>> source;
        std::optional<double> bpm;
        AssetShape shape = AssetShape::unknown;
        bool loop = false;
        const juce::AudioBuffer<float>* audio = nullptr;
        std::shared_ptr<juce::AudioBuffer<float>> fullAudio;
        std::atomic<juce::AudioBuffer<float>*> pendingAudio{nullptr};
        std::atomic<bool> partial{false};
        int channels = 2;
        Stretcher stretch;
        std::array<std::vector<float>, 2> output;
        std::array<float*, 2> outputPtrs{};
        double pos = 0.0;
        std::int64_t startDelay = 0;
        bool needsStart = true;
        bool sync = true;
        int semitones = 0;
        bool seeked = false;
        float gain = 0.0f;
        float targetGain = 1.0f;
        float limiterGain = 1.0f;
        double anchorPpq = 0.0;
        bool anchored = false;
        std::atomic<bool> finished{false};
        // What the voice was built for; play refuses it for another engine set-up.
        double builtRate = 0.0;
        int builtBlock = 0;
        // Loop phase jumps made so far (diagnostics and tests).
        std::int64_t jumps = 0;

        // The read rule: a complete loop wraps; anything else, and a loop
        // still loading, reads zeros outside its audio.
        void read(std::int64_t start, int count, float* const* dst) noexcept override;
        std::int64_t length() const noexcept { return audio != nullptr ? audio->getNumSamples() : 0; }
    };

    PreviewEngine();
    ~PreviewEngine() override;

    // Worker thread: a voice for the engine's current rate and block limit,
    // its stretcher configured, transposed and primed at position 0 (through
    // a lead-in of the audio before it, some 4000 samples of stretching).
    std::unique_ptr<Voice> makeVoice(const PreviewSource& source, bool sync, int semitones, bool partial) const;
    // The same for a rate and block limit read earlier (sampleRate(),
    // maxBlock() on the message thread), so that a job building a voice never
    // touches an engine that may be gone by then. play() refuses the voice
    // when the engine was prepared differently meanwhile.
    static std::unique_ptr<Voice> makeVoice(const PreviewSource& source, bool sync, int semitones, bool partial,
                                            double sampleRate, int maxBlock);

    // Message thread.
    void prepare(double sampleRate, int maxBlock, int channels);
    // False (and the voice dropped) when it was made for another rate or
    // block limit than the engine's now.
    bool play(std::unique_ptr<Voice> voice);
    void stop();
    // The whole file of a partially loaded preview: taken only by the current
    // voice with that id while it is still partial.
    bool handOverFullAudio(const juce::String& id, std::shared_ptr<juce::AudioBuffer<float>> full);
    void timerCallback() override;
    juce::String currentId() const;

    // Audio thread.
    void render(juce::AudioBuffer<float>& buffer, int numSamples, const PreviewHostInfo& host) noexcept;

    double sampleRate() const noexcept { return sampleRate_; }
    int maxBlock() const noexcept { return maxBlock_; }

    std::atomic<bool> playing{false};
    std::atomic<bool> active{false};
    std::atomic<double> position{0.0};
    std::atomic<double> duration{0.0};
    std::atomic<int> semitones{0};
    std::atomic<bool> sync{true};

    // For tests: the current voice and the retired slots (read under no lock;
    // only while nothing renders).
    Voice* currentVoice() const noexcept { return current_; }
    Voice* retiredVoice(int slot) const noexcept { return retired_[static_cast<std::size_t>(slot)]; }

  private:
    void retire(Voice* v) noexcept;
    void renderVoice(Voice& v, juce::AudioBuffer<float>& buffer, int n, const PreviewHostInfo& host) noexcept;

    double sampleRate_ = 48000.0;
    int maxBlock_ = 4096;
    int channels_ = 2;
    juce::SpinLock lock_;
    Voice* current_ = nullptr;
    std::array<Voice*, kRetiredSlots> retired_{};
    std::vector<std::unique_ptr<Voice>> voices_;
    juce::CriticalSection idLock_;
    juce::String currentId_;
};

} // namespace oq
