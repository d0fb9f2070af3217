// Plays one audio file of the library inside the plug-in: the processor mixes
// it into its own output, so the user hears it on the DAW track.
//
// Threads. play, stop and currentFile run on the message thread (any thread
// but the audio thread may call them); prepare on the thread the DAW prepares
// the processor on; mix on the audio thread only. The "Orquilo audition"
// thread owns the file's reader and the resampler and fills a lock-free
// single-producer, single-consumer ring of decoded blocks; the mix only copies
// out of that ring. play and stop hand the reading thread a request and return
// without waiting for it or for the audio thread. Each request has a number;
// the mix fades out the audio of an earlier request over a few milliseconds,
// then drops what is left of it and plays the audio of the newest one from its
// start. The mix allocates nothing, waits for nothing and makes no system
// call; it only tries the audition's lock, which prepare holds while it
// changes what the mix reads, and skips the block when the lock is taken.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include "host/library/audition_ring.h"

namespace oqhost {

class Audition {
  public:
    // The fade of a stop or a switch.
    static constexpr double kFadeSeconds = 0.005;

    // Sets up the readers and starts the reading thread (normal priority).
    Audition();
    // Stops the reading thread, waiting up to 2 s.
    ~Audition();
    Audition(const Audition&) = delete;
    Audition& operator=(const Audition&) = delete;

    // Starts `file` from its beginning in place of whatever plays. False, and
    // nothing changes, when no reader takes the file.
    bool play(const juce::File& file);
    // Fades out what plays and forgets the current file.
    void stop();
    // The full path of the file playing; empty after stop and once the mix
    // has played the file to its end.
    juce::String currentFile() const;
    bool isPlaying() const { return currentFile().isNotEmpty(); }

    // The processor's sample rate (until the first prepare, 48000 Hz, and the
    // mix is silent). Takes the audition's lock; the caller may hold the
    // host's lock.
    void prepare(double sampleRate);
    bool isPrepared() const noexcept { return prepared_.load(std::memory_order_acquire); }

    // Adds the next `numSamples` frames of the audition to `output` at gain 1
    // (output channel c takes audition channel min(c, 1)). Audio thread;
    // nothing when not prepared or when the lock is busy. Frames the reading
    // thread has not decoded yet are left out, not waited for.
    void mix(juce::AudioBuffer<float>& output, int numSamples) noexcept;

    // Decoded frames waiting for the mix, of any request (a snapshot).
    int framesPending() const noexcept { return ring_.framesPending(); }

    // The lock the mix tries and prepare holds. While another thread holds
    // it, the mix leaves the block without the audition rather than wait.
    juce::CriticalSection& mixLock() noexcept { return lock_; }

  private:
    class Reader;

    juce::AudioFormatManager formats_; // play only
    AuditionRing ring_;

    // Requests from play and stop to the reading thread, and the current file.
    // Never taken by the audio thread.
    mutable std::mutex requestMutex_;
    std::uint32_t lastRequest_ = 0;
    std::unique_ptr<juce::AudioFormatReader> pendingReader_; // not yet taken
    mutable juce::String currentFile_;
    mutable std::uint32_t currentRequest_ = 0; // the request currentFile_ belongs to

    std::atomic<std::uint32_t> newestRequest_{0}; // what the mix should play
    std::atomic<std::uint32_t> endedRequest_{0};  // the last request the mix played to its end
    std::atomic<double> outputRate_{48000.0};
    std::atomic<bool> prepared_{false};

    // Mix state: audio thread, and prepare under the lock.
    juce::CriticalSection lock_;
    std::uint32_t mixing_ = 0; // the request whose audio the mix plays
    bool fading_ = false;      // fading out `mixing_` before moving on
    int fadeLength_ = 240;
    int fadeLeft_ = 0;
    int frontOffset_ = 0; // frames already used of the ring's front block

    std::unique_ptr<Reader> reader_; // last: stopped first
};

} // namespace oqhost
