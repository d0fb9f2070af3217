// A juce::AudioFormat that reads what JUCE cannot read on Linux (AAC in MP4,
// M4A or MOV, raw ADTS AAC, Opus in Ogg) through FFmpeg. Reading only.
//
// The reader's length is exactly the number of samples it delivers: the file
// is decoded once when the reader is made (the decoder drops the encoder
// delay that MP4 edit lists and Ogg Opus headers name; an MP4 edit list's
// duration also drops the padding at the end), so containers without an
// exact count (raw ADTS) need no estimate. Reads at any start give the same samples
// as one whole read: reading on continues decoding, and reading before the
// current frame decodes again from the start of the file. Truncated or
// corrupt data ends the stream where the first fault is (no reader when that
// leaves nothing).
//
// Container tags go into the reader's metadata; an MP4 tempo tag ("tmpo") is
// also given as "bpm".
//
// Threads: any worker thread; a reader is used by one thread at a time.
#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

namespace oq {

class FfmpegAudioFormat : public juce::AudioFormat {
  public:
    // ".ogg" is claimed too, for Opus in Ogg: register this format after
    // JUCE's Ogg Vorbis format so that Vorbis files keep JUCE's reader.
    FfmpegAudioFormat();

    juce::Array<int> getPossibleSampleRates() override { return {}; }
    juce::Array<int> getPossibleBitDepths() override { return {}; }
    bool canDoStereo() override { return true; }
    bool canDoMono() override { return true; }
    bool isCompressed() override { return true; }

    juce::AudioFormatReader* createReaderFor(juce::InputStream* sourceStream, bool deleteStreamIfOpeningFails) override;

    using juce::AudioFormat::createWriterFor;
    // Writing is not offered.
    juce::AudioFormatWriter* createWriterFor(juce::OutputStream*, double, unsigned int, int,
                                             const juce::StringPairArray&, int) override {
        return nullptr;
    }
};

} // namespace oq
