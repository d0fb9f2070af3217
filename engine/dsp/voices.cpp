/*
 * Turns note and pedal events into voice states, then fills each voice's context and mixes its
 * output. A note-on reuses a sounding voice or takes one from allocate(), and startVoice() makes
 * it Held; releaseVoice() moves it to Releasing, and stealing to Stolen. mixVoice() returns both
 * kinds to Free once the tail or fade has ended. For each stretch of samples fillVoiceCtx() has to
 * run before the nodes and mixVoice() after them. The held-note list, the pedal flag and the last
 * pitch are shared by all voices and link one note to the next.
 */
#include "dsp/voices.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "dsp/comp_delay.h"

namespace oq {

void VoicePool::configure(const VoiceConfig& config) {
    config_ = config;
    // Clearing before the resize makes every record new, so nodes, delay pointers and flags from
    // an earlier setup are gone and have to be wired again. With 8 configured voices the pool gets
    // 10.
    voices_.clear();
    if (config.voices > 0) voices_.resize(static_cast<std::size_t>(config.voices) + 2);
    held_.clear();
    held_.reserve(128);
    sustain_ = false;
    counter_ = 0;
    lastPitch_ = 60.0;
}

float VoicePool::noteRandom(std::uint32_t noteId) {
    const std::uint32_t h = noteId * 0x9E3779B1u + 17u;
    std::uint32_t x = 2463534242u;
    // The xorshift rounds below map zero to zero, so both ways of reaching a zero seed are
    // replaced by a nonzero one.
    if (h != 0) {
        x = h * 0x9E3779B1u + 0x9E3779B9u;
        if (x == 0) x = 1;
    }
    for (int i = 0; i < 3; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
    }
    // Read as signed and scaled, the bits give a value from -1 to 1. The same note id always
    // yields the same value.
    return static_cast<float>(static_cast<std::int32_t>(x)) * 4.656612873077393e-10f; // 2^-31
}

double VoicePool::glideSamples() const {
    // The floor of one sample keeps the step divisions finite. 100 ms at 48000 Hz is 4800 samples,
    // so a glide from 60 to 72 moves 0.0025 semitones per sample.
    return std::max(1.0, config_.glideMs * 0.001 * config_.sampleRate);
}

void VoicePool::noteOn(int note, int velocity, std::uint32_t noteId) {
    if (voices_.empty()) return;
    // Removing the note first puts a repeated key at the end as the newest and keeps the list free
    // of duplicates, within its reserved size.
    held_.erase(std::remove(held_.begin(), held_.end(), note), held_.end());
    held_.push_back(note);

    const auto sounding = [](const Voice& v) { return v.state == Voice::Held || v.state == Voice::Releasing; };
    if (config_.mode == VoiceConfig::Poly) {
        for (Voice& v : voices_) {
            if (sounding(v) && v.note == note) {
                startVoice(v, note, velocity, noteId, config_.glideAlways);
                return;
            }
        }
    } else {
        for (Voice& v : voices_) {
            if (!sounding(v)) continue;
            // The list already contains the new note, so a size above 1 means another key is still
            // down. A releasing voice does not qualify and is restarted instead.
            if (config_.mode == VoiceConfig::Legato && held_.size() > 1 && v.state == Voice::Held) {
                // A legato transition: the voice moves, nothing restarts.
                v.note = note;
                v.glideTarget = note;
                if (config_.glideMs > 0.0) {
                    v.glideStep = (note - v.glideNow) / glideSamples();
                    // A zero step means the voice already stands at the new pitch; it then falls
                    // through to the plain jump.
                    if (v.glideStep != 0.0) {
                        lastPitch_ = note;
                        return;
                    }
                } else {
                    v.glideStep = 0.0;
                }
                v.glideNow = note;
                lastPitch_ = note;
                return;
            }
            // With glide on, startVoice() begins from lastPitch_, so a note arriving in mid-glide
            // continues from the pitch reached and not from the old target.
            lastPitch_ = v.glideNow;
            startVoice(v, note, velocity, noteId, config_.glideAlways);
            return;
        }
    }
    startVoice(allocate(), note, velocity, noteId, config_.glideAlways);
}

// Changes pitch without touching age, velocity or envelopes. The glide starts from the current
// pitch, even if an earlier glide is unfinished.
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
    for (Voice& v : voices_) {
        if (v.state != Voice::Held || v.note != note) continue;
        // The released key has already left the list, so back() is the newest key still down.
        // Holding 60, then 64, and releasing 64 returns the voice to 60 without a restart.
        if (config_.mode != VoiceConfig::Poly && !held_.empty()) {
            moveTo(v, held_.back());
        } else if (sustain_) {
            v.sustained = true;
        } else {
            releaseVoice(v);
        }
    }
}

void VoicePool::sustain(bool down) {
    sustain_ = down;
    if (down) return;
    for (Voice& v : voices_) {
        // Only voices whose key went up while the pedal was down carry the flag; keys still
        // pressed keep sounding.
        if (v.state == Voice::Held && v.sustained) releaseVoice(v);
    }
}

void VoicePool::allNotesOff() {
    held_.clear();
    for (Voice& v : voices_) releaseVoice(v);
}

void VoicePool::releaseVoice(Voice& v) {
    // Makes a second release harmless: the nodes get noteOff() once, and a stolen voice keeps
    // fading.
    if (v.state != Voice::Held) return;
    v.state = Voice::Releasing;
    v.quietSamples = 0;
    for (auto& node : v.nodes) node->noteOff();
}

// Needs a non-empty pool, which noteOn() checks. With 8 voices sounding, a ninth and a tenth note
// each steal one and take a spare; an eleventh within the same 5 ms finds none free and cuts off
// the most faded voice.
Voice& VoicePool::allocate() {
    int sounding = 0;
    for (const Voice& v : voices_) {
        if (v.state == Voice::Held || v.state == Voice::Releasing) ++sounding;
    }
    if (sounding >= config_.voices) {
        Voice* victim = nullptr;
        float victimLevel = 0.0f;
        for (Voice& v : voices_) {
            if (v.state != Voice::Held && v.state != Voice::Releasing) continue;
            const float level = v.ampEnv != nullptr ? v.ampEnv->level() : 0.0f;
            if (victim == nullptr) {
                victim = &v;
                victimLevel = level;
            } else if (config_.stealQuietest) {
                // Equal levels fall back to the older voice, which also decides between voices
                // without an amp envelope.
                if (level < victimLevel || (level == victimLevel && v.age < victim->age)) {
                    victim = &v;
                    victimLevel = level;
                }
            } else if (v.age < victim->age) {
                victim = &v;
            }
        }
        if (victim != nullptr) {
            victim->state = Voice::Stolen;
            // The fade lasts 5 ms: 240 samples at 48000 Hz.
            victim->fadeStep = 1.0 / std::max(1.0, 0.005 * config_.sampleRate);
        }
    }
    for (Voice& v : voices_) {
        if (v.state == Voice::Free) return v;
    }
    Voice* quietest = nullptr;
    for (Voice& v : voices_) {
        if (v.state == Voice::Stolen && (quietest == nullptr || v.fade < quietest->fade)) quietest = &v;
    }
    Voice& chosen = quietest != nullptr ? *quietest : voices_.front();
    // Marked Free so that startVoice() takes its full reset path and nothing of the cut-off note
    // remains.
    chosen.state = Voice::Free;
    return chosen;
}

void VoicePool::startVoice(Voice& v, int note, int velocity, std::uint32_t noteId, bool glide) {
    // Read before the state changes, because it separates a clean start from a retrigger, which
    // leaves node state and delay contents as they are.
    const bool wasFree = v.state == Voice::Free;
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
    v.state = Voice::Held;
    v.note = note;
    v.age = ++counter_;
    // A key pressed again under the pedal counts as held once more, so lifting the pedal won't
    // release it.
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

void VoicePool::fillVoiceCtx(Voice& v, int first, int count, const float* bend) {
    const float gate = v.state == Voice::Held ? 1.0f : 0.0f;
    if (v.glideStep == 0.0) {
        // Not gliding (the usual case): the same values in a loop without
        // the glide's branches.
        const double range = config_.bendRange;
        const double now = v.glideNow;
        for (int i = first; i < first + count; ++i)
            v.ctx[VoiceContext::Pitch][i] = static_cast<float>(static_cast<double>(bend[i]) * range + now);
        // Velocity, gate and random hold for a note: written to the end of
        // the tick, and again only when one of them changed.
        const float held[3] = {v.noteVel, gate, v.noteRandom};
        // Rewrites when the values changed or the earlier fill began later than this stretch. A
        // gate change at sample 16 fills from 16 on, so the next tick, starting at 0, fills again.
        if (v.ctxHeldFrom > first || std::memcmp(held, v.ctxHeld, sizeof held) != 0) {
            for (int c = 0; c < 3; ++c) {
                for (int i = first; i < kTickSize; ++i) v.ctx[VoiceContext::Vel + c][i] = held[c];
            }
            std::memcpy(v.ctxHeld, held, sizeof held);
            v.ctxHeldFrom = first;
        }
        return;
    }
    // The glide path writes just this stretch, so the record of a fill to the tick's end is
    // voided; the first stretch after the glide then writes the arrays anew.
    v.ctxHeldFrom = kTickSize + 1;
    for (int i = first; i < first + count; ++i) {
        if (v.glideStep != 0.0) {
            v.glideNow += v.glideStep;
            // Overshoot is clamped in either direction, so the pitch lands exactly on the target
            // and the zero step ends the glide, even in mid-stretch.
            if ((v.glideStep > 0.0 && v.glideNow >= v.glideTarget) ||
                (v.glideStep < 0.0 && v.glideNow <= v.glideTarget)) {
                v.glideNow = v.glideTarget;
                v.glideStep = 0.0;
            }
        }
        v.ctx[VoiceContext::Pitch][i] =
            static_cast<float>(static_cast<double>(bend[i]) * config_.bendRange + v.glideNow);
        v.ctx[VoiceContext::Vel][i] = v.noteVel;
        v.ctx[VoiceContext::Gate][i] = gate;
        v.ctx[VoiceContext::Random][i] = v.noteRandom;
    }
}

void VoicePool::mixVoice(Voice& v, int first, int count, AudioBuf& sum) {
    float peak = 0.0f;
    const bool stolen = v.state == Voice::Stolen;
    if (!stolen && v.output != nullptr && v.state != Voice::Releasing) {
        // A held voice: a plain sum; its peak is read only while releasing.
        const AudioBuf& o = v.output->cur;
        for (int i = first; i < first + count; ++i) {
            sum.L[i] += o.L[i];
            sum.R[i] += o.R[i];
        }
        return;
    }
    for (int i = first; i < first + count; ++i) {
        const float l = v.output != nullptr ? v.output->cur.L[i] : 0.0f;
        const float r = v.output != nullptr ? v.output->cur.R[i] : 0.0f;
        peak = std::max(peak, std::max(std::fabs(l), std::fabs(r)));
        if (stolen) {
            // The gain carries over between stretches and stops at zero, which frees the voice
            // below.
            v.fade = std::max(0.0, v.fade - v.fadeStep);
            sum.L[i] += static_cast<float>(static_cast<double>(l) * v.fade);
            sum.R[i] += static_cast<float>(static_cast<double>(r) * v.fade);
        } else {
            sum.L[i] += l;
            sum.R[i] += r;
        }
    }
    if (stolen) {
        if (v.fade <= 0.0) v.state = Voice::Free;
    } else if (v.state == Voice::Releasing) {
        // One sample at or above the threshold restarts the count. The voice is freed after 50 ms
        // of unbroken quiet, 2400 samples at 48000 Hz, even if its envelope has not finished or is
        // absent.
        if (static_cast<double>(peak) < 1e-6) {
            v.quietSamples += count;
        } else {
            v.quietSamples = 0;
        }
        // Judged at the end of this stretch, though the voice may have
        // rendered further.
        const bool finished = v.ampEnv != nullptr && v.ampEnv->finishedBy(first + count);
        if (finished || v.quietSamples >= static_cast<int>(0.05 * config_.sampleRate)) v.state = Voice::Free;
    }
}

// Nodes and delays are not cleared here; startVoice() does that when it next takes a Free voice.
void VoicePool::reset() {
    for (Voice& v : voices_) {
        v.state = Voice::Free;
        v.started = false;
        v.retriggered = false;
    }
    held_.clear();
    sustain_ = false;
}

} // namespace oq
