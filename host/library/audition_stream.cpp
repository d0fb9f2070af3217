/*
 * Turns a sound file into stereo blocks at the caller's rate. Each render call pulls frames
 * through the resampler into a scratch buffer and copies them out. A position counted in file
 * frames sizes the last block and ends the stream.
 */
#include "host/library/audition_stream.h"

#include <algorithm>
#include <cmath>

namespace oqhost {

// Members initialise in their declared order, so the reader is queried before source_ takes it
// over.
AuditionStream::AuditionStream(std::unique_ptr<juce::AudioFormatReader> reader)
    : fileRate_(reader->sampleRate), length_(std::max<juce::int64>(reader->lengthInSamples, 0)),
      mono_(reader->numChannels < 2), source_(reader.release(), true), resampler_(&source_, false, 2) {}

int AuditionStream::render(float* left, float* right, int maxFrames, double outputRate) {
    const double ratio = fileRate_ / outputRate;
    if (ratio != ratio_) {
        if (ratio_ == 0.0) {
            resampler_.setResamplingRatio(ratio);
            resampler_.prepareToPlay(maxFrames, outputRate);
        } else {
            resampler_.setResamplingRatio(ratio); // keeps its buffered input
        }
        ratio_ = ratio;
    }
    // At a ratio of exactly 1 the resampler copies its input unchanged.
    const double remaining = static_cast<double>(length_) - position_;
    if (remaining <= 0.0 || maxFrames <= 0) return 0;
    // Rounding up keeps a fractional tail: 9 remaining file frames at ratio 2 give 5 output
    // frames, and position_ ends one past length_.
    const int frames = static_cast<int>(std::min<double>(maxFrames, std::ceil(remaining / ratio)));
    if (buffer_.getNumSamples() < frames) buffer_.setSize(2, frames);
    const juce::AudioSourceChannelInfo info(&buffer_, 0, frames);
    resampler_.getNextAudioBlock(info);
    std::copy_n(buffer_.getReadPointer(0), frames, left);
    std::copy_n(buffer_.getReadPointer(mono_ ? 0 : 1), frames, right);
    position_ += frames * ratio;
    return frames;
}

} // namespace oqhost
