#include "host/library/audition.h"

#include <algorithm>
#include <cmath>

#include "audio_formats/audio_format_setup.h"
#include "host/library/audition_stream.h"

namespace oqhost {
namespace {

constexpr int kStopTimeoutMs = 2000;
// While every block is pending the reading thread looks for free room this
// often: the audio thread frees it without signalling (a signal is a system
// call). Quickly while a new request waits for its first block (the mix drops
// the old request's blocks at its next block), then at a pace that still
// stays far ahead of playback (a block is 21 ms at 48 kHz, the ring 1.4 s).
constexpr int kFirstBlockPollMs = 2;
constexpr int kRoomPollMs = 20;

// Request numbers only grow; the comparison survives their wrap-around.
bool isEarlier(std::uint32_t a, std::uint32_t b) {
    return static_cast<std::int32_t>(a - b) < 0;
}

} // namespace

// The "Orquilo audition" thread: takes the newest request, decodes its file
// into the ring as far ahead as the ring allows, and sleeps when there is
// nothing to decode.
class Audition::Reader : public juce::Thread {
  public:
    explicit Reader(Audition& owner) : juce::Thread("Orquilo audition"), owner_(owner) {}

    juce::WaitableEvent wake;

    void run() override {
        std::uint32_t request = 0;
        std::unique_ptr<AuditionStream> stream;
        bool started = false; // a block of this request is in the ring
        while (!threadShouldExit()) {
            std::unique_ptr<juce::AudioFormatReader> next;
            bool changed = false;
            {
                const std::lock_guard<std::mutex> guard(owner_.requestMutex_);
                if (owner_.lastRequest_ != request) {
                    request = owner_.lastRequest_;
                    next = std::move(owner_.pendingReader_);
                    changed = true;
                }
            }
            if (changed) {
                stream = next != nullptr ? std::make_unique<AuditionStream>(std::move(next)) : nullptr;
                started = false;
            }

            if (stream == nullptr) {
                wake.wait(-1);
                continue;
            }
            AuditionBlock* block = owner_.ring_.beginWrite();
            if (block == nullptr) {
                wake.wait(started ? kRoomPollMs : kFirstBlockPollMs);
                continue;
            }
            block->generation = request;
            block->frames = stream->render(block->left, block->right, AuditionBlock::kFrames,
                                           owner_.outputRate_.load(std::memory_order_relaxed));
            block->last = stream->finished();
            owner_.ring_.commitWrite();
            started = true;
            if (block->last) stream.reset();
        }
    }

  private:
    Audition& owner_;
};

Audition::Audition() : reader_(std::make_unique<Reader>(*this)) {
    oq::registerAudioFormats(formats_);
    reader_->startThread();
}

Audition::~Audition() {
    {
        const juce::ScopedLock guard(lock_);
        prepared_.store(false, std::memory_order_release);
    }
    reader_->signalThreadShouldExit();
    reader_->wake.signal();
    reader_->stopThread(kStopTimeoutMs);
}

bool Audition::play(const juce::File& file) {
    std::unique_ptr<juce::AudioFormatReader> reader(formats_.createReaderFor(file));
    if (reader == nullptr || reader->numChannels < 1 || !(reader->sampleRate > 0.0)) return false;
    {
        const std::lock_guard<std::mutex> guard(requestMutex_);
        std::swap(reader, pendingReader_); // an earlier request not taken yet is dropped below
        currentRequest_ = ++lastRequest_;
        currentFile_ = file.getFullPathName();
        newestRequest_.store(currentRequest_, std::memory_order_release);
    }
    reader_->wake.signal();
    return true;
}

void Audition::stop() {
    std::unique_ptr<juce::AudioFormatReader> dropped;
    {
        const std::lock_guard<std::mutex> guard(requestMutex_);
        std::swap(dropped, pendingReader_);
        currentRequest_ = ++lastRequest_;
        currentFile_.clear();
        newestRequest_.store(currentRequest_, std::memory_order_release);
    }
    reader_->wake.signal();
}

juce::String Audition::currentFile() const {
    const std::lock_guard<std::mutex> guard(requestMutex_);
    if (currentFile_.isNotEmpty() && endedRequest_.load(std::memory_order_acquire) == currentRequest_)
        currentFile_.clear();
    return currentFile_;
}

void Audition::prepare(double sampleRate) {
    const juce::ScopedLock guard(lock_);
    if (sampleRate > 0.0 && std::isfinite(sampleRate)) outputRate_.store(sampleRate, std::memory_order_relaxed);
    fadeLength_ =
        std::max(1, static_cast<int>(std::lround(outputRate_.load(std::memory_order_relaxed) * kFadeSeconds)));
    fadeLeft_ = std::min(fadeLeft_, fadeLength_);
    prepared_.store(true, std::memory_order_release);
}

void Audition::mix(juce::AudioBuffer<float>& output, int numSamples) noexcept {
    if (!prepared_.load(std::memory_order_acquire)) return;
    const juce::ScopedTryLock guard(lock_);
    if (!guard.isLocked()) return;
    const int channels = output.getNumChannels();
    const int frames = std::min(numSamples, output.getNumSamples());
    if (channels <= 0 || frames <= 0) return;

    const std::uint32_t newest = newestRequest_.load(std::memory_order_acquire);
    if (newest != mixing_ && !fading_) {
        fading_ = true;
        fadeLeft_ = fadeLength_;
    }

    int done = 0;
    while (done < frames) {
        if (fading_ && fadeLeft_ == 0) {
            fading_ = false;
            mixing_ = newest;
        }
        AuditionBlock* block = ring_.front();
        if (block != nullptr && block->generation != mixing_ && isEarlier(block->generation, mixing_)) {
            ring_.pop(block->frames - frontOffset_); // left over from an earlier request
            frontOffset_ = 0;
            continue;
        }
        if (block == nullptr || block->generation != mixing_) {
            // Nothing (more) of the file being faded out: the switch is due.
            if (fading_) {
                fadeLeft_ = 0;
                continue;
            }
            break; // not decoded yet, or a newer request this block did not see
        }

        int take = std::min(block->frames - frontOffset_, frames - done);
        if (fading_) take = std::min(take, fadeLeft_);
        const float* left = block->left + frontOffset_;
        const float* right = block->right + frontOffset_;
        for (int c = 0; c < channels; ++c) {
            float* out = output.getWritePointer(c, done);
            const float* in = c == 0 ? left : right;
            if (!fading_) {
                juce::FloatVectorOperations::add(out, in, take);
            } else {
                // Falls linearly to 0 over the fade: the last faded frame is silent.
                const float step = 1.0f / static_cast<float>(fadeLength_);
                for (int i = 0; i < take; ++i) out[i] += in[i] * static_cast<float>(fadeLeft_ - 1 - i) * step;
            }
        }
        if (fading_) fadeLeft_ -= take;
        done += take;
        frontOffset_ += take;
        ring_.consumed(take);
        if (frontOffset_ == block->frames) {
            if (block->last && !fading_) endedRequest_.store(mixing_, std::memory_order_release);
            ring_.pop(0);
            frontOffset_ = 0;
        }
    }
}

} // namespace oqhost
