// One audio file decoded and resampled block by block for the audition.
//
// Owns the file's reader. Used by the audition's reading thread only: it
// reads the file and runs the resampler there, never on the audio thread.
// Mono files come out on both channels; of more channels the first two are
// used.
#pragma once

#include <memory>

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_formats/juce_audio_formats.h>

namespace oqhost {

class AuditionStream {
  public:
    // `reader` must have at least one channel and a positive sample rate.
    explicit AuditionStream(std::unique_ptr<juce::AudioFormatReader> reader);

    // Writes up to `maxFrames` frames at `outputRate` into `left` and `right`
    // and answers how many; fewer only at the end of the file. The rate may
    // change between calls: the rest of the file follows the new one.
    int render(float* left, float* right, int maxFrames, double outputRate);

    // True once every frame of the file has been rendered.
    bool finished() const noexcept { return position_ >= static_cast<double>(length_); }

  private:
    const double fileRate_;
    const juce::int64 length_;
    const bool mono_;
    juce::AudioFormatReaderSource source_; // owns the reader
    juce::ResamplingAudioSource resampler_;
    juce::AudioBuffer<float> buffer_;
    double ratio_ = 0.0;    // file frames per output frame; 0 until the first render
    double position_ = 0.0; // file frames rendered so far
};

} // namespace oqhost
