// One pass of FFmpeg decoding over a juce::InputStream: the stream is read
// through an I/O context of our own (no protocol, no other file is ever
// opened), only the demuxers of the containers we claim are accepted, only an
// audio decoder is opened, and every frame comes out as planar float.
//
// Downloads are outside input, so a decoder stops for good at the first
// decoding error, at a change of channel count or rate, or at the end of the
// stream: what it delivered before is a clean prefix, and the same bytes
// always give the same frames. Not thread-safe; one user at a time.
#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <cstdint>
#include <memory>

namespace oq::ffmpeg {

inline constexpr int kMaxChannels = 8;
inline constexpr int kMaxSampleRate = 768000;

// Demuxers (FFmpeg's names) that may open a stream: MP4/M4A/MOV, raw ADTS
// AAC, and Ogg (Opus, also Vorbis and FLAC in Ogg).
inline constexpr const char* kDemuxers = "mov,aac,ogg";

class Decoder {
  public:
    // Does not take the stream; it must outlive the decoder. Reading starts
    // at the stream's position when the decoder was made.
    explicit Decoder(juce::InputStream& in);
    ~Decoder();
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    // Opens (or re-opens from the first byte) the container and the decoder.
    // False when the bytes are not one of our containers, hold no decodable
    // audio stream, or have more than kMaxChannels channels.
    bool open();

    // The next frame's samples written into `out` (resized, planar float,
    // channels() channels). Answers the number of samples, 0 at the end, at
    // the first error or once the format changed.
    int nextFrame(juce::AudioBuffer<float>& out);
    // The same, counting only: no conversion.
    int skipFrame();

    // The length the container declares for the stream, in samples, when it
    // is exact (MP4 and MOV: the edit list's duration, which also drops the
    // encoder's padding at the end); -1 otherwise. Valid after open().
    int64_t declaredLength() const { return declaredLength_; }

    int channels() const { return channels_; }
    int sampleRate() const { return sampleRate_; }
    // Container and stream tags, container first.
    const juce::StringPairArray& tags() const { return tags_; }

  private:
    struct State;
    void close();
    int decodeNext(bool convert, juce::AudioBuffer<float>* out);
    bool receiveFrame(); // the next decoded frame into the state's frame
    bool acceptFrame();  // whether that frame continues the stream's format

    juce::InputStream& in_;
    int64_t startPosition_ = 0;
    std::unique_ptr<State> state_;
    int channels_ = 0;
    int sampleRate_ = 0;
    int sampleFormat_ = -1;
    int64_t declaredLength_ = -1; // the first frame's; a change ends the stream
    juce::StringPairArray tags_;
};

} // namespace oq::ffmpeg
