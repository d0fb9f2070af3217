#include "runtime/voices.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstring>

#include "runtime/comp_delay.h"

namespace oq {

namespace {

std::uint64_t bit(const Voice& v) {
    return std::uint64_t{1} << v.index;
}

// Calls f(voice) for the voices of a mask in pool order (the mask is read
// once, so f may change their states).
template <typename F> void forEach(std::vector<Voice>& voices, std::uint64_t mask, F&& f) {
    for (; mask != 0; mask &= mask - 1) f(voices[static_cast<std::size_t>(std::countr_zero(mask))]);
}

} // namespace

void VoicePool::configure(const VoiceConfig& config) {
    config_ = config;
    config_.voices = std::min(config.voices, kMaxVoices - 2);
    voices_.clear();
    if (config_.voices > 0) voices_.resize(static_cast<std::size_t>(config_.voices) + 2);
    for (std::size_t i = 0; i < voices_.size(); ++i) voices_[i].index = static_cast<int>(i);
    reset();
    held_.reserve(128);
    counter_ = 0;
    lastPitch_ = 60.0;
    now_ = 0;
    fadeStep_ = 1.0 / std::max(1.0, 0.005 * config.sampleRate);
    // 50 ms in samples; saturated rather than overflowing the int for a rate
    // nobody runs at (the engine refuses those before they get here).
    const double quiet = 0.05 * config.sampleRate;
    quietLimit_ = quiet >= static_cast<double>(INT_MAX) ? INT_MAX : quiet > 0.0 ? static_cast<int>(quiet) : 0;
    fadeOutSamples_ = fadeSteps(fadeStep_);
}

std::uint64_t VoicePool::fadeSteps(double step) {
    // Rounding decides the last step, so the steps are taken one by one, as
    // mixStretches takes them from full level: about 3840 at 768 kHz. A step
    // so small that counting would take long (a rate far past any the engine
    // accepts) gives the ceiling of 1 / step instead.
    constexpr double kCountedSteps = 1u << 20;
    if (!(step > 1.0 / kCountedSteps)) return static_cast<std::uint64_t>(std::ceil(std::min(1.0 / step, 1e18)));
    double fade = 1.0;
    std::uint64_t steps = 0;
    while (fade > 0.0) {
        fade = std::max(0.0, fade - step);
        ++steps;
    }
    return steps;
}

void VoicePool::setState(Voice& v, int state) {
    masks_[v.state] &= ~bit(v);
    masks_[state] |= bit(v);
    v.state = state;
}

float VoicePool::noteRandom(std::uint32_t noteId) {
    const std::uint32_t h = noteId * 0x9E3779B1u + 17u;
    std::uint32_t x = 2463534242u;
    if (h != 0) {
        x = h * 0x9E3779B1u + 0x9E3779B9u;
        if (x == 0) x = 1;
    }
    for (int i = 0; i < 3; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
    }
    return static_cast<float>(static_cast<std::int32_t>(x)) * 4.656612873077393e-10f; // 2^-31
}

double VoicePool::glideSamples() const {
    return std::max(1.0, config_.glideMs * 0.001 * config_.sampleRate);
}

Voice* VoicePool::noteOn(int note, int velocity, std::uint32_t noteId) {
    if (voices_.empty()) return nullptr;
    held_.erase(std::remove(held_.begin(), held_.end(), note), held_.end());
    held_.push_back(note);

    const std::uint64_t sounding = masks_[Voice::Held] | masks_[Voice::Releasing];
    if (config_.mode == VoiceConfig::Poly) {
        for (std::uint64_t m = sounding; m != 0; m &= m - 1) {
            Voice& v = voices_[static_cast<std::size_t>(std::countr_zero(m))];
            if (v.note == note) {
                startVoice(v, note, velocity, noteId, config_.glideAlways);
                return &v;
            }
        }
    } else if (sounding != 0) {
        Voice& v = voices_[static_cast<std::size_t>(std::countr_zero(sounding))];
        if (config_.mode == VoiceConfig::Legato && held_.size() > 1 && v.state == Voice::Held) {
            // A legato transition: the voice moves, nothing restarts.
            v.note = note;
            v.glideTarget = note;
            if (config_.glideMs > 0.0) {
                v.glideStep = (note - v.glideNow) / glideSamples();
                if (v.glideStep != 0.0) {
                    lastPitch_ = note;
                    return nullptr;
                }
            } else {
                v.glideStep = 0.0;
            }
            v.glideNow = note;
            lastPitch_ = note;
            return nullptr;
        }
        lastPitch_ = v.glideNow;
        startVoice(v, note, velocity, noteId, config_.glideAlways);
        return &v;
    }
    Voice& v = allocate();
    startVoice(v, note, velocity, noteId, config_.glideAlways);
    return &v;
}

void VoicePool::moveTo(Voice& v, int note) {
    v.note = note;
    v.glideTarget = note;
    if (config_.glideMs > 0.0) {
        v.glideStep = (note - v.glideNow) / glideSamples();
        if (v.glideStep == 0.0) v.glideNow = note;
    } else {
        v.glideStep = 0.0;
        v.glideNow = note;
    }
    lastPitch_ = note;
}

void VoicePool::noteOff(int note) {
    if (voices_.empty()) return;
    held_.erase(std::remove(held_.begin(), held_.end(), note), held_.end());
    forEach(voices_, masks_[Voice::Held], [&](Voice& v) {
        if (v.note != note) return;
        if (config_.mode != VoiceConfig::Poly && !held_.empty()) {
            moveTo(v, held_.back());
        } else if (sustain_) {
            v.sustained = true;
        } else {
            releaseVoice(v);
        }
    });
}

void VoicePool::sustain(bool down) {
    sustain_ = down;
    if (down) return;
    forEach(voices_, masks_[Voice::Held], [&](Voice& v) {
        if (v.sustained) releaseVoice(v);
    });
}

void VoicePool::allNotesOff() {
    held_.clear();
    forEach(voices_, masks_[Voice::Held], [&](Voice& v) { releaseVoice(v); });
}

void VoicePool::releaseVoice(Voice& v) {
    if (v.state != Voice::Held) return;
    changing(v);
    setState(v, Voice::Releasing);
    v.quietSamples = 0;
    if (v.releasedAt < 0) {
        for (auto& node : v.nodes) node->noteOff();
    }
    v.releasedAt = -1;
}

Voice& VoicePool::allocate() {
    const std::uint64_t sounding = masks_[Voice::Held] | masks_[Voice::Releasing];
    if (std::popcount(sounding) >= config_.voices) {
        Voice* victim = nullptr;
        if (config_.stealQuietest) {
            float victimLevel = 0.0f;
            forEach(voices_, sounding, [&](Voice& v) {
                const float level = v.ampEnv != nullptr ? v.ampEnv->level() : 0.0f;
                if (victim == nullptr || level < victimLevel || (level == victimLevel && v.age < victim->age)) {
                    victim = &v;
                    victimLevel = level;
                }
            });
        } else {
            forEach(voices_, sounding, [&](Voice& v) {
                if (victim == nullptr || v.age < victim->age) victim = &v;
            });
        }
        if (victim != nullptr) {
            changing(*victim);
            setState(*victim, Voice::Stolen);
            victim->fadeStep = fadeStep_;
            victim->stolenAt = now_;
        }
    }
    if (masks_[Voice::Free] != 0) return voices_[static_cast<std::size_t>(std::countr_zero(masks_[Voice::Free]))];
    // The stolen voice with the smallest fade. Voices are stolen at full
    // level (only a stolen voice fades, and starting from free restores the
    // level) and all fade by the same step per sample, so the one stolen
    // first has faded furthest, and voices stolen at the same moment fade
    // alike (the first in pool order wins, as it does for equal fades). One
    // that reached 0 was freed at the end of that stretch. Comparing steal
    // times keeps the choice free of fades that are not mixed yet.
    Voice* quietest = nullptr;
    forEach(voices_, masks_[Voice::Stolen], [&](Voice& v) {
        if (quietest == nullptr || v.stolenAt < quietest->stolenAt) quietest = &v;
    });
    Voice& chosen = quietest != nullptr ? *quietest : voices_.front();
    changing(chosen);
    setState(chosen, Voice::Free);
    return chosen;
}

void VoicePool::startVoice(Voice& v, int note, int velocity, std::uint32_t noteId, bool glide) {
    const bool wasFree = v.state == Voice::Free;
    if (v.state != Voice::Held) changing(v);
    if (wasFree) {
        for (auto& node : v.nodes) {
            node->reset();
            // A voice that starts mid-tick renders only from its start: the
            // samples before it, and the copy a delayed read takes of them,
            // must not carry the previous note.
            for (Out& out : node->outputs) {
                out.cur = AudioBuf{};
                out.prev = AudioBuf{};
            }
        }
        for (CompDelay* d : v.delays) d->clear();
        v.fade = 1.0;
        v.quietSamples = 0;
    }
    setState(v, Voice::Held);
    v.releasedAt = -1;
    v.note = note;
    v.age = ++counter_;
    v.sustained = false;

    v.noteVel = static_cast<float>(velocity) / 127.0f;
    v.velocity = static_cast<double>(v.noteVel);
    v.noteId = noteId;
    v.noteRandom = noteRandom(noteId);

    const double from = glide ? lastPitch_ : static_cast<double>(note);
    v.glideTarget = note;
    if (config_.glideMs > 0.0 && from != note) {
        v.glideStep = (note - from) / glideSamples();
        v.glideNow = from;
    } else {
        v.glideStep = 0.0;
        v.glideNow = note;
    }

    if (wasFree) {
        v.started = true;
    } else {
        v.retriggered = true;
    }
    lastPitch_ = note;
}

void VoicePool::fillVoiceCtx(Voice& v, int first, int count, float bend, int releaseAt) {
    const float gate = v.state == Voice::Held ? 1.0f : 0.0f;
    const int end = first + count;
    if (v.glideStep == 0.0) {
        // Not gliding (the usual case): one pitch for the call. The voice's
        // nodes read its context only over the stretches they process, each
        // filled before, so these fills may cover the whole tick: loops of
        // fixed length cost no mispredicted exits when stretches vary. A
        // pitch that stands from tick to tick is not written again.
        const auto pitch = static_cast<float>(static_cast<double>(bend) * config_.bendRange + v.glideNow);
        if (!v.pitchStands || std::bit_cast<std::uint32_t>(pitch) != std::bit_cast<std::uint32_t>(v.pitchHeld)) {
            for (int i = 0; i < kTickSize; ++i) v.ctx[VoiceContext::Pitch][i] = pitch;
            v.pitchHeld = pitch;
            v.pitchStands = true;
        }
        // Velocity, gate and random hold for a note: written again only
        // when one of them changed.
        const float held[3] = {v.noteVel, gate, v.noteRandom};
        if (v.ctxHeldFrom > first || std::memcmp(held, v.ctxHeld, sizeof held) != 0) {
            for (int c = 0; c < 3; ++c) {
                for (int i = 0; i < kTickSize; ++i) v.ctx[VoiceContext::Vel + c][i] = held[c];
            }
            std::memcpy(v.ctxHeld, held, sizeof held);
            v.ctxHeldFrom = 0;
        }
        if (releaseAt < end && gate != 0.0f) {
            for (int i = releaseAt; i < kTickSize; ++i) v.ctx[VoiceContext::Gate][i] = 0.0f;
            v.ctxHeld[1] = 0.0f;
            v.ctxHeldFrom = releaseAt;
        }
        return;
    }
    v.ctxHeldFrom = kTickSize + 1;
    v.pitchStands = false;
    for (int i = first; i < end; ++i) {
        if (v.glideStep != 0.0) {
            v.glideNow += v.glideStep;
            if ((v.glideStep > 0.0 && v.glideNow >= v.glideTarget) ||
                (v.glideStep < 0.0 && v.glideNow <= v.glideTarget)) {
                v.glideNow = v.glideTarget;
                v.glideStep = 0.0;
            }
        }
        v.ctx[VoiceContext::Pitch][i] = static_cast<float>(static_cast<double>(bend) * config_.bendRange + v.glideNow);
        v.ctx[VoiceContext::Vel][i] = v.noteVel;
        v.ctx[VoiceContext::Gate][i] = i < releaseAt ? gate : 0.0f;
        v.ctx[VoiceContext::Random][i] = v.noteRandom;
    }
}

void VoicePool::mixStretches(Voice& v, const int* cuts, int n) {
    static const AudioBuf kSilent{};
    AudioBuf& mix = v.mix;
    const AudioBuf& o = v.output != nullptr ? v.output->cur : kSilent;
    const int end = cuts[n];
    int i = cuts[0];
    if (v.state == Voice::Held) {
        // A held voice's share is its output, whatever the stretches. The
        // samples after them are written again before they are read, so
        // the copy runs to the tick's end.
        const auto bytes = sizeof(float) * static_cast<std::size_t>(kTickSize - i);
        std::memcpy(mix.L + i, o.L + i, bytes);
        std::memcpy(mix.R + i, o.R + i, bytes);
        return;
    }
    if (v.state == Voice::Stolen) {
        double fade = v.fade;
        const double step = v.fadeStep;
        for (int c = 1; c <= n; ++c) {
            for (; i < cuts[c]; ++i) {
                fade = std::max(0.0, fade - step);
                mix.L[i] = static_cast<float>(static_cast<double>(o.L[i]) * fade);
                mix.R[i] = static_cast<float>(static_cast<double>(o.R[i]) * fade);
            }
            if (fade <= 0.0) {
                setState(v, Voice::Free);
                break;
            }
        }
        v.fade = fade;
    } else if (v.state == Voice::Releasing) {
        // finishedBy holds from some sample on: an envelope that has not
        // finished by the last boundary had not by any before it.
        const bool mayFinish = v.ampEnv != nullptr && v.ampEnv->finishedBy(end);
        if (!mayFinish && v.quietSamples + (end - i) < quietLimit_) {
            // No judgment here can free the voice, so only the quiet count
            // goes on, in one pass: it starts again after the last stretch
            // whose peak (taken as below: a pair whose larger magnitude is
            // not a number leaves it alone) reaches the threshold.
            int lastLoud = -1;
            for (; i < end; ++i) {
                const float l = o.L[i];
                const float r = o.R[i];
                lastLoud = static_cast<double>(std::max(std::fabs(l), std::fabs(r))) >= 1e-6 ? i : lastLoud;
                mix.L[i] = l;
                mix.R[i] = r;
            }
            if (lastLoud < 0) {
                v.quietSamples += end - cuts[0];
            } else {
                int c = 1;
                while (cuts[c] <= lastLoud) ++c;
                v.quietSamples = end - cuts[c];
            }
            return;
        }
        for (int c = 1; c <= n; ++c) {
            float peak = 0.0f;
            for (; i < cuts[c]; ++i) {
                const float l = o.L[i];
                const float r = o.R[i];
                peak = std::max(peak, std::max(std::fabs(l), std::fabs(r)));
                mix.L[i] = l;
                mix.R[i] = r;
            }
            if (static_cast<double>(peak) < 1e-6) {
                v.quietSamples += cuts[c] - cuts[c - 1];
            } else {
                v.quietSamples = 0;
            }
            // Judged at the end of this stretch, though the voice may have
            // rendered further.
            const bool finished = mayFinish && v.ampEnv->finishedBy(cuts[c]);
            if (finished || v.quietSamples >= quietLimit_) {
                setState(v, Voice::Free);
                break;
            }
        }
    }
    // Free: no share.
    for (; i < end; ++i) mix.L[i] = mix.R[i] = 0.0f;
}

void VoicePool::reset() {
    for (Voice& v : voices_) {
        v.state = Voice::Free;
        v.started = false;
        v.retriggered = false;
        v.releasedAt = -1;
    }
    masks_[Voice::Free] = voices_.empty() ? 0 : ~std::uint64_t{0} >> (64 - voices_.size());
    masks_[Voice::Held] = masks_[Voice::Releasing] = masks_[Voice::Stolen] = 0;
    held_.clear();
    sustain_ = false;
}

} // namespace oq
