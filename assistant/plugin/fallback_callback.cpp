/*
 * Plays the engine's output on an audio device along one of two paths. audioDeviceAboutToStart()
 * works out the rate ratio and sizes the buffers; the callback then copies rendered chunks
 * straight out when the rates match. Otherwise it fills a FIFO with whole chunks and resamples
 * from there, keeping unread samples for the next call.
 */
#include "fallback_callback.h"

#include <algorithm>
#include <cmath>

namespace oq {

FallbackCallback::FallbackCallback(PreviewEngine& engine, double projectRate)
    : engine_(engine), projectRate_(projectRate), chunk_(engine.maxBlock()), render_(2, engine.maxBlock()) {}

void FallbackCallback::audioDeviceAboutToStart(juce::AudioIODevice* device) {
    const double deviceRate = device != nullptr ? device->getCurrentSampleRate() : 0.0;
    // Project samples consumed per device sample: 48000 over 44100 gives about 1.088.
    ratio_ = projectRate_ > 0.0 && deviceRate > 0.0 ? projectRate_ / deviceRate : 1.0;
    const int buffer = device != nullptr ? device->getCurrentBufferSizeSamples() : 0;
    // Twice the reported size leaves slack for larger callbacks; a 512-sample buffer still gets
    // 4096.
    blockSize_ = std::max(2 * buffer, 4096);
    output_.setSize(2, blockSize_, false, false, true);
    // Room for eight device blocks of rendered audio plus one chunk: a chunk
    // is appended whole, so it must always fit after the unread part.
    const int fifoLength = static_cast<int>(std::ceil(8 * blockSize_ * std::max(ratio_, 1.0))) + chunk_;
    fifo_.setSize(2, fifoLength, false, false, true);
    fifo_.clear();
    fifoWrite_ = fifoRead_ = 0;
    for (auto& i : interpolators_) i.reset();
}

void FallbackCallback::renderChunk(int n) noexcept {
    render_.clear(0, n);
    // Not playing, no position or tempo: previews start at once, unsynced.
    engine_.render(render_, n, PreviewHostInfo{});
}

void FallbackCallback::audioDeviceIOCallbackWithContext(const float* const*, int, float* const* outputs, int numOutputs,
                                                        int numSamples, const juce::AudioIODeviceCallbackContext&) {
    // Silence goes in first, so bailing out early leaves no stale samples in the outputs.
    for (int ch = 0; ch < numOutputs; ++ch)
        if (outputs[ch] != nullptr) std::fill(outputs[ch], outputs[ch] + std::max(numSamples, 0), 0.0f);
    if (numSamples < 1 || numSamples > blockSize_) return;

    if (std::abs(ratio_ - 1.0) < 1e-9) {
        // The engine takes at most its own block per call; a large device
        // block is rendered in pieces.
        for (int done = 0; done < numSamples; done += chunk_) {
            const int n = std::min(chunk_, numSamples - done);
            renderChunk(n);
            for (int ch = 0; ch < numOutputs; ++ch)
                if (outputs[ch] != nullptr) std::copy_n(render_.getReadPointer(std::min(ch, 1)), n, outputs[ch] + done);
        }
        return;
    }

    // Eight spare samples pad the estimate: 512 at a ratio of 1.088 needs 558, so 566 are
    // requested.
    const int need = static_cast<int>(std::ceil(numSamples * ratio_)) + 8;
    while (fifoWrite_ - fifoRead_ < need) {
        if (fifoWrite_ + chunk_ > fifo_.getNumSamples()) return;
        renderChunk(chunk_);
        for (int ch = 0; ch < 2; ++ch) fifo_.copyFrom(ch, fifoWrite_, render_, ch, 0, chunk_);
        fifoWrite_ += chunk_;
    }
    int used = 0;
    // Both channels use the same ratio and length, so they consume equally and the last count
    // serves for both.
    for (int ch = 0; ch < 2; ++ch)
        used = interpolators_[ch].process(ratio_, fifo_.getReadPointer(ch, fifoRead_), output_.getWritePointer(ch),
                                          numSamples);
    fifoRead_ += used;
    for (int ch = 0; ch < numOutputs; ++ch)
        if (outputs[ch] != nullptr) std::copy_n(output_.getReadPointer(std::min(ch, 1)), numSamples, outputs[ch]);
    // Moving the unread part to the front makes room for more chunks. The forward copy is valid
    // even if the ranges overlap, because the destination starts earlier.
    if (fifoRead_ > fifo_.getNumSamples() / 2) {
        const int unread = fifoWrite_ - fifoRead_;
        for (int ch = 0; ch < 2; ++ch) {
            float* data = fifo_.getWritePointer(ch);
            std::copy(data + fifoRead_, data + fifoWrite_, data);
        }
        fifoWrite_ = unread;
        fifoRead_ = 0;
    }
}

} // namespace oq
