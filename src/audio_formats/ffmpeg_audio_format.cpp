/*
 * Decodes a stream through ffmpeg::Decoder twice: createReaderFor makes a reader whose init()
 * counts the samples in a first pass and reopens the decoder, then readSamples serves float
 * samples from one cached frame. Decoding only runs forward, so frame_, frameStart_ and
 * frameLength_ must describe the same place, and a read before that place starts over. init() has
 * to succeed before a read, since it sets the length and format that reads rely on.
 */
#include "ffmpeg_audio_format.h"

#include "ffmpeg_decoder.h"

#include <algorithm>
#include <memory>

namespace oq {

namespace {

// Tempo tags under the names the assistant's inspection looks for.
void addTempoAlias(juce::StringPairArray& tags) {
    if (tags.containsKey("bpm") || tags.containsKey("TBPM")) return;
    if (const auto mp4Tempo = tags.getValue("tmpo", {}); mp4Tempo.isNotEmpty()) tags.set("bpm", mp4Tempo);
}

class FfmpegReader final : public juce::AudioFormatReader {
  public:
    explicit FfmpegReader(juce::InputStream* in) : juce::AudioFormatReader(in, "FFmpeg audio"), decoder_(*in) {}

    // Counts the samples with one decoding pass, then opens again for reading.
    bool init() {
        if (!decoder_.open()) return false;
        juce::int64 total = 0;
        while (const int n = decoder_.skipFrame()) total += n;
        // The shorter count wins: with 10240 samples decoded and 9216 declared the length is 9216,
        // while a cut file that decodes to 9000 stays at 9000.
        if (const auto declared = decoder_.declaredLength(); declared > 0)
            total = std::min<juce::int64>(total, declared);
        // Counting used the decoder up, so it is opened again here; readSamples expects it at
        // sample 0, matching the initial frameStart_.
        if (total <= 0 || !decoder_.open()) return false;
        sampleRate = decoder_.sampleRate();
        numChannels = static_cast<unsigned int>(decoder_.channels());
        lengthInSamples = total;
        bitsPerSample = 32;
        usesFloatingPointData = true;
        metadataValues = decoder_.tags();
        addTempoAlias(metadataValues);
        return true;
    }

    // Leaves the stream to the caller (the format deletes it or not).
    void releaseStream() { input = nullptr; }

    bool readSamples(int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                     juce::int64 startSampleInFile, int numSamples) override {
        // Zeroes what lies past the end and shrinks numSamples to the rest, which may leave zero
        // or less.
        clearSamplesBeyondAvailableLength(destChannels, numDestChannels, startOffsetInDestBuffer, startSampleInFile,
                                          numSamples, lengthInSamples);
        if (numSamples <= 0) return true;
        if (startSampleInFile < frameStart_) {
            if (!decoder_.open()) return false;
            frameStart_ = 0;
            frameLength_ = 0;
        }
        while (numSamples > 0) {
            // Frames before the wanted one are decoded and dropped. With 1024-sample frames and a
            // start of 3000, frameStart_ goes 0, 1024, 2048; the offset is then 952 and at most 72
            // samples are copied before the next frame.
            if (startSampleInFile >= frameStart_ + frameLength_) {
                frameStart_ += frameLength_;
                frameLength_ = decoder_.nextFrame(frame_);
                if (frameLength_ == 0) {
                    clearFrom(destChannels, numDestChannels, startOffsetInDestBuffer, numSamples);
                    return false;
                }
                continue;
            }
            const int offset = static_cast<int>(startSampleInFile - frameStart_);
            const int count = std::min(numSamples, frameLength_ - offset);
            for (int ch = 0; ch < numDestChannels; ++ch) {
                auto* dest = reinterpret_cast<float*>(destChannels[ch]);
                if (dest == nullptr) continue;
                if (ch < frame_.getNumChannels())
                    std::copy_n(frame_.getReadPointer(ch, offset), count, dest + startOffsetInDestBuffer);
                else
                    std::fill_n(dest + startOffsetInDestBuffer, count, 0.0f);
            }
            startSampleInFile += count;
            startOffsetInDestBuffer += count;
            numSamples -= count;
        }
        return true;
    }

  private:
    static void clearFrom(int* const* destChannels, int numDestChannels, int offset, int count) {
        for (int ch = 0; ch < numDestChannels; ++ch)
            if (destChannels[ch] != nullptr)
                std::fill_n(reinterpret_cast<float*>(destChannels[ch]) + offset, count, 0.0f);
    }

    // Holds a reference to the stream; as a member it is destroyed before the base class deletes
    // input.
    ffmpeg::Decoder decoder_;
    juce::AudioBuffer<float> frame_; // the last decoded frame, planar float
    juce::int64 frameStart_ = 0;     // its first sample's place in the stream
    int frameLength_ = 0;
};

} // namespace

FfmpegAudioFormat::FfmpegAudioFormat()
    : juce::AudioFormat("FFmpeg audio", juce::StringArray{".m4a", ".aac", ".opus", ".ogg"}) {}

juce::AudioFormatReader* FfmpegAudioFormat::createReaderFor(juce::InputStream* sourceStream,
                                                            bool deleteStreamIfOpeningFails) {
    if (sourceStream == nullptr) return nullptr;
    auto reader = std::make_unique<FfmpegReader>(sourceStream);
    if (reader->init()) return reader.release();
    // The base class destructor deletes input, so the stream is detached first; otherwise it would
    // be gone even when the caller wants to keep it, or be deleted twice.
    reader->releaseStream();
    reader.reset();
    if (deleteStreamIfOpeningFails) delete sourceStream;
    return nullptr;
}

} // namespace oq
