// One capture file being written: a preallocated single-producer ring that
// the audio thread fills and the shared writer thread drains into the file.
//
// The audio thread never wakes the writer thread (that would take the
// thread's lock); the writer polls. When a block does not fit, the whole
// block is dropped and counted, and that much silence is put into the ring
// ahead of the next audio that fits, so every later sample stays at its
// place in the file; silence still owed when the stream closes is written
// then. A file therefore always holds every counted sample.
//
// Threads: push() and pendingSilence() on the audio thread (one producer);
// useTimeSlice() on the writer thread while the stream is one of its
// clients; close() on the message thread after it has been removed.
#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <memory>

namespace oq {

class CaptureStream : public juce::TimeSliceClient {
  public:
    // capacity: samples per channel the ring holds.
    CaptureStream(std::unique_ptr<juce::AudioFormatWriter> writer, int channels, int capacity);
    ~CaptureStream() override;

    // Audio thread. channelData holds numChannels pointers (numChannels may
    // differ from the file's: missing channels are written as silence, extra
    // ones ignored). False when the block was dropped.
    bool push(const float* const* channelData, int numChannels, int count) noexcept;

    long long dropped() const noexcept { return dropped_.load(); }
    int channels() const noexcept { return channels_; }
    int capacity() const noexcept { return capacity_; }
    int queued() const noexcept { return fifo_.getNumReady(); }

    // Writer thread.
    int useTimeSlice() override;

    // Message thread, once the writer thread no longer calls this stream:
    // writes out what is queued and the silence still owed, then closes the
    // file. False when any write failed.
    bool close();

  private:
    void writeZeros(int start, int count) noexcept;
    void drain();

    const int channels_;
    const int capacity_;
    std::unique_ptr<juce::AudioFormatWriter> writer_;
    juce::AbstractFifo fifo_;
    juce::AudioBuffer<float> ring_;
    std::atomic<long long> owedSilence_{0};
    std::atomic<long long> dropped_{0};
    std::atomic<bool> writeFailed_{false};
};

} // namespace oq
