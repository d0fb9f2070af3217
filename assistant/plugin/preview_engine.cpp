#include "preview_engine.h"

#include <algorithm>
#include <cmath>

namespace oq {

void PreviewEngine::Voice::read(std::int64_t start, int count, float* const* dst) noexcept {
    const std::int64_t length = this->length();
    const int audioChannels = audio != nullptr ? audio->getNumChannels() : 0;
    // A loop still loading does not know its length yet: wrapping it would
    // play its head in place of the part still to come.
    const bool wrap = loop && !partial.load(std::memory_order_relaxed) && length > 0;
    for (int ch = 0; ch < channels; ++ch) {
        float* out = dst[ch];
        if (audioChannels == 0 || length == 0) {
            std::fill(out, out + count, 0.0f);
            continue;
        }
        const float* in = audio->getReadPointer(std::min(ch, audioChannels - 1));
        for (int i = 0; i < count; ++i) {
            std::int64_t at = start + i;
            if (wrap) {
                at %= length;
                if (at < 0) at += length;
                out[i] = in[at];
            } else {
                out[i] = at >= 0 && at < length ? in[at] : 0.0f;
            }
        }
    }
}

PreviewEngine::PreviewEngine() {
    startTimerHz(30);
}

PreviewEngine::~PreviewEngine() {
    stopTimer();
    {
        const juce::SpinLock::ScopedLockType hold(lock_);
        current_ = nullptr;
        retired_.fill(nullptr);
    }
    voices_.clear();
}

std::unique_ptr<PreviewEngine::Voice> PreviewEngine::makeVoice(const PreviewSource& source, bool syncOn,
                                                               int wantedSemitones, bool partial) const {
    return makeVoice(source, syncOn, wantedSemitones, partial, sampleRate_, maxBlock_);
}

std::unique_ptr<PreviewEngine::Voice> PreviewEngine::makeVoice(const PreviewSource& source, bool syncOn,
                                                               int wantedSemitones, bool partial, double rate,
                                                               int maxBlock) {
    auto v = std::make_unique<Voice>();
    v->id = source.id;
    v->source = source.audio;
    v->audio = source.audio.get();
    v->bpm = source.bpm;
    v->shape = source.shape;
    v->loop = source.loop;
    v->partial.store(partial);
    v->channels = source.audio != nullptr && source.audio->getNumChannels() == 1 ? 1 : 2;
    v->sync = syncOn;
    v->semitones = clampSemitones(wantedSemitones);
    v->builtRate = rate;
    v->builtBlock = maxBlock;
    for (int ch = 0; ch < 2; ++ch) {
        v->output[static_cast<std::size_t>(ch)].assign(static_cast<std::size_t>(maxBlock + 16), 0.0f);
        v->outputPtrs[static_cast<std::size_t>(ch)] = v->output[static_cast<std::size_t>(ch)].data();
    }
    v->stretch.configure(rate, v->channels, maxBlock);
    v->stretch.setSemitones(v->semitones);
    // Primed here, off the audio thread, through a lead-in of the audio
    // before the start (a loop's own end): the first block only has to
    // render, and a synced start, which sounds at full level from its first
    // sample on the bar line, is as clean transposed as it is straight.
    v->stretch.prime(*v, 0);
    v->seeked = true;
    return v;
}

void PreviewEngine::prepare(double sampleRate, int maxBlock, int channels) {
    const juce::SpinLock::ScopedLockType hold(lock_);
    sampleRate_ = sampleRate > 0.0 ? sampleRate : 48000.0;
    maxBlock_ = std::max(maxBlock, 4096);
    channels_ = std::max(channels, 1);
    current_ = nullptr;
    retired_.fill(nullptr);
    playing.store(false);
}

bool PreviewEngine::play(std::unique_ptr<Voice> voice) {
    if (voice == nullptr) return false;
    Voice* v = voice.get();
    {
        // A voice built before a prepare has buffers and a stretcher for the
        // old set-up: playing it would overrun or play at the wrong speed.
        const juce::SpinLock::ScopedLockType hold(lock_);
        if (v->builtRate != sampleRate_ || v->builtBlock != maxBlock_) return false;
    }
    const double rate = sampleRate_;
    duration.store(v->audio != nullptr ? v->audio->getNumSamples() / rate : 0.0);
    position.store(0.0);
    {
        const juce::ScopedLock hold(idLock_);
        currentId_ = v->id;
    }
    voices_.reserve(voices_.size() + 1);
    {
        const juce::SpinLock::ScopedLockType hold(lock_);
        if (v->builtRate != sampleRate_ || v->builtBlock != maxBlock_) {
            // prepare ran in between; the voice goes back unplayed.
            const juce::ScopedLock idHold(idLock_);
            currentId_ = current_ != nullptr ? current_->id : juce::String();
            return false;
        }
        voices_.push_back(std::move(voice));
        retire(current_);
        current_ = v;
        // Published only now, under the lock: the block that renders the old
        // voice copies these into it and must not see the new voice's.
        semitones.store(v->semitones);
        sync.store(v->sync);
    }
    playing.store(true);
    active.store(true);
    return true;
}

void PreviewEngine::stop() {
    {
        const juce::SpinLock::ScopedLockType hold(lock_);
        retire(current_);
        current_ = nullptr;
    }
    playing.store(false);
    const juce::ScopedLock hold(idLock_);
    currentId_ = {};
}

bool PreviewEngine::handOverFullAudio(const juce::String& id, std::shared_ptr<juce::AudioBuffer<float>> full) {
    if (full == nullptr) return false;
    const juce::SpinLock::ScopedLockType hold(lock_);
    if (current_ == nullptr || current_->id != id || !current_->partial.load() || current_->fullAudio != nullptr)
        return false;
    current_->fullAudio = std::move(full);
    current_->pendingAudio.store(current_->fullAudio.get());
    duration.store(current_->fullAudio->getNumSamples() / sampleRate_);
    return true;
}

void PreviewEngine::retire(Voice* v) noexcept {
    if (v == nullptr) return;
    v->targetGain = 0.0f;
    for (auto& slot : retired_) {
        if (slot == nullptr) {
            slot = v;
            return;
        }
    }
    std::size_t quietest = 0;
    for (std::size_t i = 1; i < retired_.size(); ++i)
        if (retired_[i]->gain < retired_[quietest]->gain) quietest = i;
    // Pushed out: silent at once, freed by the next timer tick.
    retired_[quietest]->finished.store(true);
    retired_[quietest] = v;
}

void PreviewEngine::timerCallback() {
    std::vector<std::unique_ptr<Voice>> doomed;
    doomed.reserve(voices_.size());
    bool clearId = false;
    {
        const juce::SpinLock::ScopedLockType hold(lock_);
        if (current_ != nullptr && current_->finished.load()) {
            current_ = nullptr;
            playing.store(false);
            clearId = true;
        }
        for (auto& slot : retired_)
            if (slot != nullptr && slot->finished.load()) slot = nullptr;
        const auto referenced = [this](const Voice* v) {
            return v == current_ || std::find(retired_.begin(), retired_.end(), v) != retired_.end();
        };
        for (auto& owned : voices_)
            if (!referenced(owned.get())) doomed.push_back(std::move(owned));
        voices_.erase(std::remove(voices_.begin(), voices_.end(), nullptr), voices_.end());
        active.store(current_ != nullptr ||
                     std::any_of(retired_.begin(), retired_.end(), [](const Voice* v) { return v != nullptr; }));
    }
    if (clearId) {
        const juce::ScopedLock hold(idLock_);
        currentId_ = {};
    }
    doomed.clear(); // stretchers and buffers freed here, never on the audio thread
}

juce::String PreviewEngine::currentId() const {
    const juce::ScopedLock hold(idLock_);
    return currentId_;
}

void PreviewEngine::render(juce::AudioBuffer<float>& buffer, int numSamples, const PreviewHostInfo& host) noexcept {
    if (!lock_.tryEnter()) return;
    if (current_ != nullptr) {
        current_->semitones = semitones.load();
        current_->sync = sync.load();
        renderVoice(*current_, buffer, numSamples, host);
        const auto length = current_->length();
        position.store(std::fmod(current_->pos, length >= 2 ? static_cast<double>(length) : 1.0) / sampleRate_);
    }
    for (Voice* v : retired_)
        if (v != nullptr && !v->finished.load()) renderVoice(*v, buffer, numSamples, host);
    lock_.exit();
}

void PreviewEngine::renderVoice(Voice& v, juce::AudioBuffer<float>& buffer, int n,
                                const PreviewHostInfo& host) noexcept {
    if (n < 1 || v.finished.load()) return;
    const double rate = sampleRate_;

    if (auto* pending = v.pendingAudio.exchange(nullptr)) {
        v.audio = pending;
        v.partial.store(false);
    }

    const double f =
        std::clamp(stretchFactor(v.shape, v.bpm, host.bpm, v.sync), Stretcher::kMinFactor, Stretcher::kMaxFactor);
    const bool straight = v.semitones == 0 && std::abs(f - 1.0) < 0.000001;

    if (v.needsStart) {
        v.needsStart = false;
        v.startDelay =
            syncedStartDelay(v.sync, host.playing, host.ppq, host.bpm, rate, host.timeSignature, host.barStartPpq);
        if (v.startDelay > 0 && host.ppq) {
            v.anchorPpq = nextBarLinePpq(*host.ppq, host.timeSignature, host.barStartPpq);
            v.anchored = true;
            v.gain = v.targetGain; // a synced start sounds at full level from its first sample
        } else if (host.playing && host.ppq) {
            v.anchorPpq = *host.ppq;
            v.anchored = true;
        }
    }

    if (v.startDelay > 0 && v.targetGain <= 0.0f) {
        v.gain = 0.0f;
        v.finished.store(true);
        return;
    }

    int d = 0;
    if (v.startDelay > 0) {
        d = static_cast<int>(std::min<std::int64_t>(v.startDelay, n));
        v.startDelay -= d;
        if (d == n) return;
    }
    const int m = n - d;
    if (m > static_cast<int>(v.output[0].size()) - 16) return;

    // A voice still loading waits (silent, its position held) while its next
    // read could pass the loaded end. The stretcher reads well ahead of
    // `pos`, so its own bound decides, not the playback position.
    v.stretch.setFactor(f);
    if (v.partial.load()) {
        const auto at = static_cast<std::int64_t>(std::floor(v.pos));
        std::int64_t furthest = at + m;
        if (!straight)
            furthest = v.seeked ? v.stretch.readLimit(m) : at + (v.stretch.readLimit(m) - v.stretch.nextInput());
        if (furthest > v.length()) return;
    }

    if (v.sync && !v.anchored && host.playing && host.ppq) {
        const double tempo = v.bpm ? *v.bpm : (host.bpm ? *host.bpm : 120.0);
        v.anchorPpq = *host.ppq - v.pos * std::max(tempo, 1.0) / (60.0 * rate);
        v.anchored = true;
    }

    const std::int64_t length = v.length();
    // Loop phase lock, only while the loop plays at the factor its bar grid
    // assumes (host / asset tempo): a clamped factor drifts by design and
    // would jump back every few blocks. A loop still loading has no length.
    if (v.loop && v.sync && host.playing && v.anchored && host.ppq && host.bpm && v.bpm && *v.bpm > 0.0 && length > 0 &&
        !v.partial.load()) {
        const double wanted = *host.bpm / *v.bpm;
        if (std::abs(f - wanted) <= 1e-9 * wanted) {
            const double L = static_cast<double>(length);
            const double B = 60.0 * rate / *v.bpm;
            const double beats = L / B;
            double k = std::fmod(d / samplesPerPpq(*host.bpm, rate) + *host.ppq - v.anchorPpq, beats);
            if (k < 0.0) k += beats;
            const double e = k * B;
            const double D = std::abs(std::fmod(v.pos, L) - e);
            if (std::min(D, L - D) > 0.02 * rate) {
                // A complete loop reads on through its wrap, so the stretcher
                // keeps what it holds and reads on from the new phase: the
                // join is smoothed by its windows, and the audio thread does
                // not pay for a seek, which takes several 64-sample blocks.
                double shift = e - std::fmod(v.pos, L);
                if (shift > L / 2) shift -= L;
                if (shift < -L / 2) shift += L;
                if (v.seeked) v.stretch.relocate(std::llround(shift));
                v.pos = e;
                ++v.jumps;
            }
        }
    }

    v.stretch.setSemitones(v.semitones);

    int E = m;
    if (!v.loop) {
        const double left = std::ceil((static_cast<double>(length) - v.pos) / f);
        E = static_cast<int>(std::clamp(left, 0.0, static_cast<double>(m)));
    }

    if (straight) {
        v.read(static_cast<std::int64_t>(std::floor(v.pos)), m, v.outputPtrs.data());
        v.pos += m;
        v.seeked = false;
    } else {
        if (!v.seeked) {
            v.stretch.seek(v, static_cast<std::int64_t>(std::floor(v.pos)));
            v.seeked = true;
        }
        v.stretch.process(v, v.outputPtrs.data(), m);
        v.pos += m * f;
    }
    if (v.loop && length > 0 && !v.partial.load() && v.pos >= static_cast<double>(length)) {
        // Keep the position inside the loop; the stretcher keeps reading on
        // through the wrap, so no seek is needed.
        v.pos = std::fmod(v.pos, static_cast<double>(length));
    }

    const float step = static_cast<float>(1.0 / (0.01 * rate));
    const float recovery = static_cast<float>(1.0 - std::exp(-1.0 / (0.05 * rate)));
    const int outChannels = buffer.getNumChannels();
    for (int j = 0; j < m; ++j) {
        if (j == E) v.targetGain = 0.0f;
        if (v.gain < v.targetGain)
            v.gain = std::min(v.targetGain, v.gain + step);
        else if (v.gain > v.targetGain)
            v.gain = std::max(v.targetGain, v.gain - step);
        float peak = 0.0f;
        for (int ch = 0; ch < v.channels; ++ch)
            peak =
                std::max(peak, std::abs(v.output[static_cast<std::size_t>(ch)][static_cast<std::size_t>(j)] * v.gain));
        v.limiterGain += (1.0f - v.limiterGain) * recovery;
        if (peak * v.limiterGain > kCeiling) v.limiterGain = kCeiling / peak;
        const float g = v.gain * v.limiterGain;
        for (int ch = 0; ch < outChannels; ++ch)
            buffer.getWritePointer(ch)[d + j] +=
                v.output[static_cast<std::size_t>(std::min(ch, v.channels - 1))][static_cast<std::size_t>(j)] * g;
    }
    if (v.targetGain <= 0.0f && v.gain <= 0.0f) v.finished.store(true);
}

} // namespace oq
