// The assistant's audio processor: passes its input through unchanged,
// publishes the DAW's transport, records captures of its input, keeps the
// page's UI state in the project and owns the page bridge.
//
// Threads: the audio thread runs processBlock / processBlockBypassed (and
// through them readPlayHead and runCapture); they allocate nothing, take no
// lock and share data only through the atomics below. The message thread
// builds and destroys the processor, runs its 30 Hz timer and every other
// operation unless noted. The DAW may call the state and track functions on
// its own threads; they take the UI lock or the track lock.
#pragma once

#include "bridge_seam.h"
#include "capture_clock.h"
#include "capture_writer.h"
#include "finished_capture.h"
#include "host_context.h"
#include "monotonic_clock.h"
#include "preview_engine.h"
#include "preview_fallback.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include "plugin/one_program_processor.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>

namespace oq {

class Settings;

// What a processor is built with. The plug-in hands in its bridge factory;
// tests hand in their own settings, clock, audio devices and bridge (or
// none: a processor without a bridge has no window).
struct ProcessorServices {
    Settings* settings = nullptr; // none: the process's settings
    FallbackServices fallback;    // its clock also stamps the audio callbacks
    BridgeFactory makeBridge;     // empty: no bridge
};

class OrquiloProcessor : public OneProgramProcessor, private juce::Timer {
  public:
    using FinishedCapture = oq::FinishedCapture;

    // Requests from the message thread to the audio thread: the values are
    // stored first, then the command word, which the audio thread exchanges
    // with none at its next block (the last command wins).
    enum CaptureCommand : int { none = 0, armBars = 1, armSeconds = 2, stop = 3, cancel = 4 };
    static constexpr std::size_t kMaxFinishedCaptures = 64;
    static constexpr int kMaxStateBytes = 65536;

    struct CaptureStatus {
        juce::String state; // "idle", "armed", "recording", "done"
        int bars = 4;
        bool barsMode = true;
        double progress = 0.0;
    };

    explicit OrquiloProcessor(ProcessorServices services = {});
    ~OrquiloProcessor() override;

    const juce::String getName() const override { return "Orquilo"; }
    void prepareToPlay(double sampleRate, int maximumBlockSize) override;
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    void processBlockBypassed(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;
    using juce::AudioProcessor::processBlockBypassed;
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    juce::AudioProcessorParameter* getBypassParameter() const override { return bypass_; }
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return bridge_ != nullptr; }
    void getStateInformation(juce::MemoryBlock& destData) override;
    void setStateInformation(const void* data, int sizeInBytes) override;
    void updateTrackProperties(const TrackProperties& properties) override;
    bool isBusesLayoutSupported(const BusesLayout& layouts) const override;

    // Host context (any thread) and the audio thread's publishing step.
    HostContext context() const;
    void readPlayHead() noexcept;
    // The transport for the preview engine, from the values just published.
    PreviewHostInfo previewHostInfo() const noexcept;

    // Captures.
    void runCapture(juce::AudioBuffer<float>& buffer, int numSamples) noexcept; // audio thread
    void finaliseCapture();
    void queueFinished(FinishedCapture record);
    CaptureStatus captureStatus() const;
    bool withdrawPendingArm();

    // The session id when the UI state holds one that is a safe folder name,
    // else the instance identifier.
    juce::String sessionId() const;

    // What keepUiState did with a state the page sent.
    enum class UiStateChange { stored, unchanged, tooLarge, unreadable };
    // Keeps the page's state in the project. Refused, with the state as it
    // was, when the project's state text would pass kMaxStateBytes (it would
    // not be saved) or when that text would not read back (nesting too deep);
    // otherwise the state becomes what the project gives back when reopened.
    // Only a state that differs from the kept one is stored and announced
    // to the DAW as a change of state that is not a parameter, so that a
    // page saving the same state again does not mark the project modified.
    // Message thread (the DAW's listeners are called).
    UiStateChange keepUiState(const juce::var& state);

    // The page's side of the processor; null when built without one.
    ProcessorBridge* bridge() const noexcept { return bridge_.get(); }
    // The settings this processor reads (the process's unless a test gave its own).
    Settings& settings() const;

    // The timer's work, callable by hand.
    void timerCallback() override;

    // Switches previews between the track and the computer's own output:
    // they go to the device while the engine plays and either the setting
    // "previewOutput" is "system" or the host has stopped calling the
    // processor (never in the standalone application).
    void applyPreviewFallback();
    // True once the host has not called processBlock / processBlockBypassed
    // for kHostSilenceMs; the editor reports the preview output by the same rule.
    bool hostAudioStopped() const noexcept;
    PreviewFallback& previewFallback() noexcept { return previewFallback_; }

    // ---- Values the bridge and the editor read or write directly ----
    PublishedPlayHead playHead;
    std::atomic<float> inputPeak{0.0f};          // raised by the audio thread, taken by the editor
    std::atomic<std::int64_t> lastCallbackMs{0}; // the services' clock (64-bit monotonic milliseconds)

    std::atomic<int> captureCommand{none};
    std::atomic<int> requestedBars{4};
    std::atomic<double> requestedSeconds{0.0};
    std::atomic<int> publishedState{0};
    std::atomic<bool> publishedRecording{false};
    std::atomic<bool> publishedBarsMode{true};
    std::atomic<int> publishedBars{4};
    std::atomic<double> publishedProgress{0.0};
    std::atomic<double> captureStartTempo{0.0};
    std::atomic<double> projectSampleRate{48000.0};
    std::atomic<double> captureSampleRate{0.0};

    CaptureWriter captureWriter;
    juce::String pendingCaptureName;
    std::deque<FinishedCapture> finishedCaptures; // oldest first

    PreviewEngine previewEngine;
    // Set while previews play through the computer's own output: the audio
    // thread then leaves them out of the track.
    std::atomic<bool> fallbackActive{false};

    const juce::String instanceId;
    mutable juce::CriticalSection uiLock;
    juce::var uiState; // guarded by uiLock

  private:
    static BusesProperties defaultBuses();
    // The project's state text for a UI state: one-line {"schema":1,"ui":...}.
    static juce::String stateText(const juce::var& ui);
    // The UI state a state text holds, as a project restores it; nothing
    // when the text is not a JSON object.
    static std::optional<juce::var> uiStateOf(const juce::String& text);

    // Written by the audio thread when the clock ends a capture; the flag is
    // set last and taken by finaliseCapture.
    std::atomic<bool> finishedFlag_{false};
    std::atomic<long long> finishedLength_{0};
    std::atomic<bool> finishedDiscard_{false};
    std::atomic<bool> finishedBarsMode_{true};
    std::atomic<int> finishedWholeBars_{0};
    std::atomic<int> finishedSigNumerator_{4};
    std::atomic<int> finishedSigDenominator_{4};

    Settings* const settings_;
    const MillisecondClock now_;
    // After the preview engine and the flag it uses; the destructor shuts it
    // down before either goes.
    PreviewFallback previewFallback_;
    juce::AudioParameterBool* bypass_ = nullptr;
    juce::CriticalSection trackLock_;
    juce::String trackName_;
    juce::String trackColour_;
    CaptureClock clock_; // audio thread only
    std::unique_ptr<ProcessorBridge> bridge_;
};

// Whether `name` can name one folder: not empty, "." or "..", no separator
// or NUL, no leading "~", at most 255 bytes of UTF-8.
bool isSafeFolderName(const juce::String& name);

} // namespace oq
