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

    // A capture the page asks for: its file, opened at the project rate with
    // the processor's input channels, and its length.
    struct CaptureRequest {
        juce::File file;
        juce::String name;              // the name the page gave; the record keeps it
        int bars = 0;                   // 1 or more: that many bars (the clock keeps 1..16)
        double seconds = 0.0;           // otherwise: this many seconds (the clock keeps 1..60)
        juce::StringPairArray metadata; // the file's tags
    };
    enum class ArmResult { armed, alreadyRunning, noFile };

    // What the window's timer shows of the preview playing now.
    struct PreviewStatus {
        bool playing = false;
        juce::String id;
        double position = 0.0;     // seconds
        double duration = 0.0;     // seconds
        bool systemOutput = false; // the host has stopped calling the processor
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

    // ---- Captures (message thread, unless noted) ----
    //
    // armCapture, endCapture and withdrawPendingArm are the capture's whole
    // protocol with the audio thread: each writes the request's values
    // before the command word. A capture ends as one FinishedCapture on the
    // queue (finaliseCapture, from the timer), which takeFinishedCapture
    // empties oldest first.

    // Opens the request's file and arms the clock at the next block. Refused
    // while a capture is armed or recording (its file stays as it is); a
    // capture that has just ended is queued first, so its writer is free.
    ArmResult armCapture(const CaptureRequest& request);
    // Ends the capture with `command` (stop or cancel). An arm the audio
    // thread has not taken yet is withdrawn at once (the DAW may not be
    // calling the processor at all); otherwise the clock takes the command
    // at its next block, and a stop with nothing running is ignored there.
    void endCapture(CaptureCommand command);
    // Takes back an arm the audio thread has not taken: its file goes and a
    // discarded record is queued. False when there was none.
    bool withdrawPendingArm();
    // The oldest finished capture, taken off the queue; nothing when empty.
    std::optional<FinishedCapture> takeFinishedCapture();
    // Closes a capture the audio thread has ended and queues its record.
    void finaliseCapture();
    // Queues a record, dropping the oldest beyond kMaxFinishedCaptures.
    void queueFinished(FinishedCapture record);
    void runCapture(juce::AudioBuffer<float>& buffer, int numSamples) noexcept; // audio thread
    CaptureStatus captureStatus() const;                                        // any thread

    // What the capture's side holds, for reading: the records waiting for
    // the page (oldest first), the command the audio thread has not taken
    // yet, the last request armed and the open file's writer.
    const std::deque<FinishedCapture>& finishedCaptures() const noexcept { return finishedCaptures_; }
    CaptureCommand pendingCommand() const noexcept { return static_cast<CaptureCommand>(captureCommand_.load()); }
    const CaptureRequest& lastRequest() const noexcept { return lastRequest_; }
    const CaptureWriter& captureWriter() const noexcept { return captureWriter_; }
    // The rate the open (or last) capture records at.
    double captureSampleRate() const noexcept { return captureSampleRate_.load(); }

    // ---- Values the audio thread publishes (any thread) ----
    const PublishedPlayHead& playHead() const noexcept { return playHead_; }
    // The input's peak since it was last taken, and taking it (the meter).
    float inputPeak() const noexcept { return inputPeak_.load(); }
    float takeInputPeak() noexcept { return inputPeak_.exchange(0.0f); }
    bool isRecording() const noexcept { return publishedRecording_.load(); }
    // When the host last called processBlock / processBlockBypassed (the
    // services' clock, 64-bit monotonic milliseconds).
    std::int64_t lastCallbackMs() const noexcept { return lastCallbackMs_.load(); }

    // ---- Previews ----
    // The engine the preview natives play through (preview_engine.h: which
    // of its calls belong to which thread).
    PreviewEngine& previewEngine() noexcept { return previewEngine_; }
    const PreviewEngine& previewEngine() const noexcept { return previewEngine_; }
    PreviewStatus previewStatus() const;
    // True while previews play through the computer's own output, which the
    // audio thread then leaves out of the track.
    bool previewsOnSystemOutput() const noexcept { return fallbackActive_.load(); }

    // ---- The page's UI state (any thread; behind its own lock) ----
    juce::var uiState() const;
    const juce::String& instanceId() const noexcept { return instanceId_; }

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

  private:
    static BusesProperties defaultBuses();
    // The project's state text: one-line {"schema":1,"ui":...}, without "ui"
    // when none is given, and with "bypass":true after it when bypassed.
    static juce::String stateText(const std::optional<juce::var>& ui, bool bypassed = false);
    // The state a state text holds, as a project restores it; nothing when
    // the text is not a JSON object.
    static std::optional<juce::var> stateOf(const juce::String& text);

    PublishedPlayHead playHead_;
    std::atomic<float> inputPeak_{0.0f}; // raised by the audio thread, taken by the meter
    std::atomic<std::int64_t> lastCallbackMs_{0};

    std::atomic<int> captureCommand_{none};
    std::atomic<int> requestedBars_{4};
    std::atomic<double> requestedSeconds_{0.0};
    std::atomic<int> publishedState_{0};
    std::atomic<bool> publishedRecording_{false};
    std::atomic<bool> publishedBarsMode_{true};
    std::atomic<int> publishedBars_{4};
    std::atomic<double> publishedProgress_{0.0};
    std::atomic<double> captureStartTempo_{0.0};
    std::atomic<double> projectSampleRate_{48000.0};
    std::atomic<double> captureSampleRate_{0.0};

    CaptureWriter captureWriter_;
    CaptureRequest lastRequest_;                   // message thread
    std::deque<FinishedCapture> finishedCaptures_; // oldest first; message thread

    PreviewEngine previewEngine_;
    // Set while previews play through the computer's own output.
    std::atomic<bool> fallbackActive_{false};

    const juce::String instanceId_;
    mutable juce::CriticalSection uiLock_;
    juce::var uiState_; // guarded by uiLock_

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
