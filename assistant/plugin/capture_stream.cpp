/*
 * Moves samples from push() through a lock-free FIFO into an audio file, keeping dropped stretches
 * as owed silence. useTimeSlice() empties the ring at intervals; close() empties it one last time,
 * adds the outstanding silence and releases the writer. A failed write is remembered and reported
 * by close().
 */
#include "capture_stream.h"

#include <algorithm>
#include <vector>

namespace oq {

namespace {
// How long the writer thread sleeps when the ring is empty: far below the
// 4 s the ring holds.
constexpr int kPollMs = 20;
} // namespace

// AbstractFifo keeps one slot free to tell full from empty, hence the extra sample beyond
// capacity.
CaptureStream::CaptureStream(std::unique_ptr<juce::AudioFormatWriter> writer, int channels, int capacity)
    : channels_(channels), capacity_(capacity), writer_(std::move(writer)), fifo_(capacity + 1),
      ring_(channels, capacity + 1) {
    ring_.clear();
}

CaptureStream::~CaptureStream() = default;

void CaptureStream::writeZeros(int start, int count) noexcept {
    for (int c = 0; c < channels_; ++c) juce::FloatVectorOperations::clear(ring_.getWritePointer(c, start), count);
}

bool CaptureStream::push(const float* const* channelData, int numChannels, int count) noexcept {
    if (count <= 0) return true;
    int free = fifo_.getFreeSpace();

    // Silence owed for earlier dropped blocks goes first, as much as fits.
    long long owed = owedSilence_.load();
    if (owed > 0) {
        const int n = static_cast<int>(std::min<long long>(owed, free));
        if (n > 0) {
            const auto scope = fifo_.write(n);
            if (scope.blockSize1 > 0) writeZeros(scope.startIndex1, scope.blockSize1);
            if (scope.blockSize2 > 0) writeZeros(scope.startIndex2, scope.blockSize2);
            owed -= n;
            free -= n;
            owedSilence_.store(owed);
        }
    }
    // Audio may enter only when no silence is owed ahead of it and the whole block fits. With 1000
    // samples free and 512 owed, the zeros leave 488, so a 512-sample block is dropped and 512 are
    // owed again.
    if (owed > 0 || count > free) {
        owedSilence_.store(owed + count);
        dropped_.fetch_add(count);
        return false;
    }

    // The scope publishes the samples when it is destroyed, after every channel has been filled.
    const auto scope = fifo_.write(count);
    for (int c = 0; c < channels_; ++c) {
        const float* src = c < numChannels ? channelData[c] : nullptr;
        float* dst = ring_.getWritePointer(c);
        if (src != nullptr) {
            juce::FloatVectorOperations::copy(dst + scope.startIndex1, src, scope.blockSize1);
            if (scope.blockSize2 > 0)
                juce::FloatVectorOperations::copy(dst + scope.startIndex2, src + scope.blockSize1, scope.blockSize2);
        } else {
            juce::FloatVectorOperations::clear(dst + scope.startIndex1, scope.blockSize1);
            if (scope.blockSize2 > 0) juce::FloatVectorOperations::clear(dst + scope.startIndex2, scope.blockSize2);
        }
    }
    return true;
}

void CaptureStream::drain() {
    const int ready = fifo_.getNumReady();
    if (ready <= 0) return;
    // The space returns to the producer when this scope ends, so push() cannot overwrite regions
    // still being written out.
    const auto scope = fifo_.read(ready);
    const float* ptrs[8] = {};
    auto writeRegion = [&](int start, int size) {
        if (size <= 0 || writer_ == nullptr) return;
        for (int c = 0; c < channels_; ++c) ptrs[c] = ring_.getReadPointer(c, start);
        // A failure does not stop the draining; the samples count as consumed.
        if (!writer_->writeFromFloatArrays(ptrs, channels_, size)) writeFailed_ = true;
    };
    writeRegion(scope.startIndex1, scope.blockSize1);
    writeRegion(scope.startIndex2, scope.blockSize2);
}

int CaptureStream::useTimeSlice() {
    drain();
    // Samples that arrived during drain() ask for another turn at once.
    return fifo_.getNumReady() > 0 ? 0 : kPollMs;
}

bool CaptureStream::close() {
    drain();
    long long owed = owedSilence_.exchange(0);
    if (owed > 0 && writer_ != nullptr) {
        // Owed silence follows the queued audio in chunks: 40000 samples go out as 16384, 16384
        // and 7232.
        std::vector<float> zeros(static_cast<std::size_t>(std::min<long long>(owed, 16384)), 0.0f);
        const float* ptrs[8] = {};
        for (int c = 0; c < channels_; ++c) ptrs[c] = zeros.data();
        while (owed > 0) {
            const int n = static_cast<int>(std::min<long long>(owed, static_cast<long long>(zeros.size())));
            if (!writer_->writeFromFloatArrays(ptrs, channels_, n)) {
                writeFailed_ = true;
                break;
            }
            owed -= n;
        }
    }
    writer_.reset(); // flushes and finishes the file
    return !writeFailed_.load();
}

} // namespace oq
