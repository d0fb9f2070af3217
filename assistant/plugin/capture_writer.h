// The capture writer of one assistant instance: opens the capture's 32-bit
// float WAV file, hands the audio thread's samples to the process-wide
// writer thread through a CaptureStream, and on finishing closes the file,
// deletes it or cuts it to its exact length.
//
// Threads: start(), finish() and abandon() on the message thread, only while
// no capture is armed or recording (the audio thread is then not pushing);
// push() and dropped() on the audio thread.
#pragma once

#include "capture_stream.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <memory>

namespace oq {

class CaptureWriter {
  public:
    // "Orquilo capture writer": one time-slice thread for every capture
    // writer of the process, started at high priority by the first and
    // stopped (waiting up to 4 s) when the last lets go of it.
    class WriterThread : public juce::TimeSliceThread {
      public:
        WriterThread();
        ~WriterThread() override;
    };

    static constexpr int kMaxChannels = 8;
    static constexpr int kRingSeconds = 4;

    CaptureWriter();
    ~CaptureWriter();
    CaptureWriter(const CaptureWriter&) = delete;
    CaptureWriter& operator=(const CaptureWriter&) = delete;

    // Closes any open file, then opens `file` (replacing a file of that name)
    // for channels (limited to 1..8) of 32-bit float at sampleRate. False
    // when the file cannot be created.
    bool start(const juce::File& file, double sampleRate, int channels, const juce::StringPairArray& metadata);

    // Audio thread: count samples of `buffer` from `offset` on. Channels the
    // buffer lacks are written as silence; a block that does not fit is
    // dropped whole and replaced by silence later.
    void push(const juce::AudioBuffer<float>& buffer, int offset, int count) noexcept;

    // Closes the file; deletes it when discard is set or totalSamples < 1;
    // cuts it to totalSamples through a sibling "<name>.trim.wav". Returns the
    // kept file's path (and forgets the file) or an empty text.
    juce::String finish(long long totalSamples, bool discard);

    // Closes the open file and deletes it (a capture abandoned before it finished).
    void abandon();

    bool isOpen() const { return stream_.load() != nullptr; }
    long long dropped() const noexcept;
    int channels() const { return channels_; }
    double sampleRate() const { return sampleRate_; }
    const juce::File& file() const { return file_; }
    // Samples per channel the ring of the open file holds, and how many of
    // them wait for the writer thread (any thread).
    int ringCapacity() const;
    int queuedSamples() const;

  private:
    // Stops the writer thread calling the stream, then writes out and closes it.
    bool closeStream();

    juce::SharedResourcePointer<WriterThread> thread_;
    juce::File file_;
    double sampleRate_ = 48000.0;
    int channels_ = 2;
    juce::StringPairArray metadata_;
    std::unique_ptr<CaptureStream> owned_;
    std::atomic<CaptureStream*> stream_{nullptr};
    long long droppedAtClose_ = 0;
    const float* channelPointers_[kMaxChannels] = {};
};

} // namespace oq
