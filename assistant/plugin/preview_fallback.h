// The preview fallback output: plays previews through the computer's default
// output device while the host is not running the assistant's audio (or the
// user chose that output), and hands them back to the host's track when it
// is. Off (no device) -> opening (on a worker thread) -> on (callback
// registered) -> idle (callback removed, device kept open) -> on again...
// A failed opening goes back to off and blocks new attempts for 5 s.
//
// Threads: update, shutDown and the getters run on the message thread. The
// device is opened (and a failed one closed) on a worker thread of its own,
// because scanning and opening a sound card can take long enough to stall
// the page; the worker hands its result back under a mutex and the next
// update takes it. The callback runs on the device's thread.
#pragma once

#include "fallback_callback.h"
#include "monotonic_clock.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

namespace oq {

struct FallbackServices {
    // Makes a device manager with no device open yet. Empty: JUCE's own,
    // with the platform's device types; tests hand in one with a fake type.
    // Called on the opening thread.
    std::function<std::unique_ptr<juce::AudioDeviceManager>()> makeDeviceManager;
    MillisecondClock clock = monotonicMilliseconds;
};

class PreviewFallback {
  public:
    static constexpr std::int64_t kRetryMs = 5000;

    // `active` is the processor's flag: set while the callback is registered,
    // and the audio thread then leaves previews out of the track.
    PreviewFallback(PreviewEngine& engine, std::atomic<bool>& active, FallbackServices services);
    ~PreviewFallback();
    PreviewFallback(const PreviewFallback&) = delete;
    PreviewFallback& operator=(const PreviewFallback&) = delete;

    // One step of the state machine, from the processor's timer. `wanted`:
    // previews should play through the device now. `engineRate`: the rate
    // the preview engine renders at.
    void update(bool wanted, double engineRate);

    // The processor's destructor step: waits for an opening under way, then
    // removes the callback and closes the device.
    void shutDown();

    // Blocks until an opening under way has finished; its result is taken
    // by the next update.
    void waitForOpening();

    bool opening() const noexcept { return opening_ != nullptr; }
    juce::AudioDeviceManager* deviceManager() const noexcept { return manager_.get(); }
    FallbackCallback* callback() const noexcept { return callback_.get(); }
    std::int64_t retryAfterMs() const noexcept { return retryAfterMs_; }

  private:
    struct Opening;

    void startOpening(double rate);
    void takeFinishedOpening(double rate);
    void makeCallback(double rate);

    PreviewEngine& engine_;
    std::atomic<bool>& active_;
    const FallbackServices services_;
    std::unique_ptr<juce::AudioDeviceManager> manager_;
    std::unique_ptr<FallbackCallback> callback_;
    std::unique_ptr<Opening> opening_;
    std::int64_t retryAfterMs_ = 0;
};

} // namespace oq
