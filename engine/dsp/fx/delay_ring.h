// A single-precision delay line with a power-of-two length and lazy clearing.
//
// Contract: `allocate` runs on the loading thread (it allocates and zeroes);
// everything else is allocation-free and safe on the audio thread.
//
// `clear` does not touch the storage: it records where the ring stood and
// counts the writes made since, and every read of a slot that has not been
// written since the last clear answers 0. The samples read are therefore
// exactly those of a ring whose storage had been zeroed, but a clear costs
// O(1) instead of O(length). That matters for long lines in voices: a voice
// start resets its nodes on the audio thread, and a 4 s stereo delay alone
// holds more than 1.5 MB at 48 kHz.
//
// The storage holds kTail slots more than the length, copies of the first
// ones, so that the four samples an interpolated read takes always lie side
// by side in memory.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include <xmmintrin.h>

#include "maths/lanes.h"

namespace oq::dsp {

class DelayRing {
  public:
    static constexpr std::uint32_t kTail = 3;

    // The smallest power of two that is at least minLength and at least 16.
    static std::uint32_t lengthFor(std::size_t minLength) noexcept {
        std::uint32_t n = 16;
        while (n < minLength) n <<= 1;
        return n;
    }

    // A ring of the minimum length, so that a node used before prepare stays
    // within bounds.
    DelayRing() { allocate(16); }

    // Sizes the ring for at least minLength samples, all zero, position 0.
    void allocate(std::size_t minLength) {
        const std::uint32_t n = lengthFor(minLength);
        data_.assign(n + kTail, 0.0f);
        mask_ = n - 1;
        pos_ = 0;
        origin_ = 0;
        filled_ = n; // the storage really is zero
        written_ = false;
    }

    // Every slot reads 0 until it is written again; the position is kept.
    // Storage never written since it was allocated already reads 0 in every
    // slot, and keeps doing so without checks.
    void clear() noexcept {
        if (!written_) return;
        origin_ = pos_;
        filled_ = 0;
    }

    // As clear, and the write position returns to 0.
    void clearAndRewind() noexcept {
        pos_ = 0;
        clear();
    }

    std::uint32_t mask() const noexcept { return mask_; }
    std::uint32_t length() const noexcept { return mask_ + 1; }
    std::uint32_t position() const noexcept { return pos_; }

    // The slot `back` places before the write position (1 is the newest
    // sample written), wrapping with the mask.
    float back(std::uint32_t back) const noexcept {
        const std::uint32_t index = (pos_ - back) & mask_;
        return ((index - origin_) & mask_) < filled_ ? data_[index] : 0.0f;
    }

    // Writes at the position and advances it.
    void push(float v) noexcept {
        store(data_.data(), mask_ + 1, pos_, v);
        pos_ = (pos_ + 1) & mask_;
        if (filled_ <= mask_) ++filled_;
        written_ = true;
    }

    // What n calls of back(b), each followed by a push, would read, for
    // n <= b <= length: the slots b .. b - n + 1 places behind the position
    // (the pushes never reach them).
    void read(std::uint32_t b, float* out, std::uint32_t n) const noexcept {
        const std::uint32_t start = (pos_ - b) & mask_;
        const std::uint32_t first = std::min(n, mask_ + 1 - start);
        std::memcpy(out, &data_[start], first * sizeof(float));
        if (first < n) std::memcpy(out + first, data_.data(), (n - first) * sizeof(float));
        // Slots not written since the last clear read 0; the i-th read comes
        // after i more writes.
        if (filled_ <= mask_)
            for (std::uint32_t i = 0; i < n && b > filled_ + i; ++i) out[i] = 0.0f;
    }

    // n pushes.
    void write(const float* in, std::uint32_t n) noexcept {
        const std::uint32_t first = std::min(n, mask_ + 1 - pos_);
        std::memcpy(&data_[pos_], in, first * sizeof(float));
        if (first < n) std::memcpy(data_.data(), in + first, (n - first) * sizeof(float));
        // The tail copies the first slots, which only a write there changes.
        if (pos_ < kTail || first < n)
            for (std::uint32_t i = 0; i < kTail; ++i) data_[mask_ + 1 + i] = data_[i];
        pos_ = (pos_ + n) & mask_;
        filled_ = std::min(filled_ + n, mask_ + 1);
        written_ = written_ || n > 0;
    }

    // Whether reads up to `b` places behind the position see only samples
    // written since the last clear (or the zeros of fresh storage): a core
    // may then read the storage directly, positions masked.
    bool holds(std::uint32_t b) const noexcept { return b <= filled_; }
    const float* data() const noexcept { return data_.data(); }
    float* data() noexcept { return data_.data(); }
    // Writes v at slot `at` of storage for a ring of `length` slots, the tail
    // kept in step.
    static void store(float* data, std::uint32_t length, std::uint32_t at, float v) noexcept {
        data[at] = v;
        if (at < kTail) [[unlikely]]
            data[at + length] = v;
    }
    // After n writes straight into the storage (by store) at the position
    // onwards.
    void advance(std::uint32_t n) noexcept {
        pos_ = (pos_ + n) & mask_;
        filled_ = std::min(filled_ + n, mask_ + 1);
        written_ = written_ || n > 0;
    }

    // Raw storage, for tests that compare a lazy clear with a real one.
    const std::vector<float>& storage() const noexcept { return data_; }

  private:
    std::vector<float> data_;
    std::uint32_t mask_ = 0;
    std::uint32_t pos_ = 0;
    std::uint32_t origin_ = 0; // position at the last clear
    std::uint32_t filled_ = 0; // writes since the last clear, at most the length
    bool written_ = false;     // any write since the storage was zeroed
};

// Four-point cubic Hermite interpolation in single precision: y1 is the sample
// at the integer part of the read point, y2 one sample older, y0 one newer,
// y3 two older; f is the fraction towards y2. T is float, or four floats
// (lane by lane the same operations).
template <class T> inline T hermite(T y0, T y1, T y2, T y3, T f) noexcept {
    const T c1 = (y2 - y0) * 0.5f;
    const T c2 = ((y2 + y2) + (y1 * (-2.5f) + y0)) - y3 * 0.5f;
    const T c3 = (y3 - y0) * 0.5f + (y1 - y2) * 1.5f;
    return ((c3 * f + c2) * f + c1) * f + y1;
}

// Reads `ring` d samples behind its write position (2 <= d <= length - 3):
// y1 is the slot floor(d) places back, and the fraction leans towards older.
inline float readHermite(const DelayRing& ring, double d) noexcept {
    const double whole = static_cast<double>(static_cast<std::uint32_t>(d));
    const auto n = static_cast<std::uint32_t>(whole);
    const auto f = static_cast<float>(d - whole);
    return hermite(ring.back(n - 1), ring.back(n), ring.back(n + 1), ring.back(n + 2), f);
}

typedef float F4 __attribute__((vector_size(16)));

// readHermite of two lines at once, straight from their storage (every slot
// read written since the last clear; see DelayRing::holds). The read point
// of a line n + f samples back from position p takes the slots from
// (p - n - 2) & mask, y3, on: oldestL and oldestR; the fractions are in
// lanes 0 and 1 of f.
inline void readHermite(const float* lineL, const float* lineR, std::uint32_t oldestL, std::uint32_t oldestR, F4 f,
                        float& outL, float& outR) noexcept {
    // (y3, y2, y1, y0) of each line, then side by side: lanes 0 and 1 of
    // each operand below are the left and right samples.
    const __m128 l = _mm_loadu_ps(&lineL[oldestL]);
    const __m128 r = _mm_loadu_ps(&lineR[oldestR]);
    const __m128 older = _mm_unpacklo_ps(l, r);
    const __m128 newer = _mm_unpackhi_ps(l, r);
    const F4 v = hermite<F4>(_mm_movehl_ps(newer, newer), newer, _mm_movehl_ps(older, older), older, f);
    outL = v[0];
    outR = v[1];
}

// The two equal lines of a stereo core, for one call: with Direct (both hold
// every slot a read can reach, see direct()) pushes and reads go straight at
// the storage, else through push() and back(). finish() settles the rings
// after direct pushes.
template <bool Direct> class StereoLines {
  public:
    static bool direct(const DelayRing& left, const DelayRing& right) noexcept {
        return left.holds(left.mask()) && right.holds(right.mask());
    }

    StereoLines(DelayRing& left, DelayRing& right) noexcept
        : left_(left), right_(right), l_(left.data()), r_(right.data()), mask_(left.mask()), pos_(left.position()) {}

    void push(float l, float r) noexcept {
        if constexpr (Direct) {
            DelayRing::store(l_, mask_ + 1, pos_, l);
            DelayRing::store(r_, mask_ + 1, pos_, r);
            pos_ = (pos_ + 1) & mask_;
            ++pushed_;
        } else {
            left_.push(l);
            right_.push(r);
        }
    }

    // readHermite of each line: the left d.low, the right d.high samples
    // behind the position (each within 2 .. length - 3).
    void read(lanes::D2 d, float& l, float& r) const noexcept {
        if constexpr (Direct) {
            // Whole samples and fractions as readHermite takes them (the
            // 32-bit conversion of d is exact in that range).
            const __m128i n = _mm_cvttpd_epi32(d);
            const F4 f = _mm_cvtpd_ps(d - _mm_cvtepi32_pd(n));
            const auto nL = static_cast<std::uint32_t>(_mm_cvtsi128_si32(n));
            const auto nR = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_shuffle_epi32(n, 1)));
            readHermite(l_, r_, (pos_ - nL - 2) & mask_, (pos_ - nR - 2) & mask_, f, l, r);
        } else {
            l = readHermite(left_, lanes::low(d));
            r = readHermite(right_, lanes::high(d));
        }
    }
    // A read point d samples behind the position (within 2 .. length - 3)
    // split into what a read takes, once for reads at many positions.
    struct Tap {
        double d;
        std::uint32_t oldest; // y3's distance behind the position
        F4 f;
    };
    static Tap tap(double d) noexcept {
        const auto n = static_cast<std::uint32_t>(d);
        const float f = static_cast<float>(d - static_cast<double>(n));
        return {d, n + 2, F4{f, f, 0.0f, 0.0f}};
    }
    // Both lines at a tap.
    void read(const Tap& t, float& l, float& r) const noexcept {
        if constexpr (Direct) {
            const std::uint32_t oldest = (pos_ - t.oldest) & mask_;
            readHermite(l_, r_, oldest, oldest, t.f, l, r);
        } else {
            l = readHermite(left_, t.d);
            r = readHermite(right_, t.d);
        }
    }

    // Both lines at a tap for the next n samples at once, as n reads each
    // followed by a push would take them, where those reads reach only
    // samples pushed before (the tap at least n + 1 samples back) and lie
    // side by side in the storage; false (nothing read) otherwise. Four
    // samples of a line share a register: lane by lane the same operations.
    // l and r take n rounded up to a multiple of 4 values.
    bool readRun(const Tap& t, int n, float* l, float* r) const noexcept {
        if constexpr (Direct) {
            const auto groups = static_cast<std::uint32_t>(n + 3) / 4;
            const std::uint32_t oldest = (pos_ - t.oldest) & mask_;
            // The tap lies t.oldest - 2 whole samples back; the last group
            // loads 3 + 3 slots past its first (the tail holds 3).
            if (static_cast<std::uint32_t>(n) + 2 >= t.oldest || oldest + 4 * groups > mask_ + 1) return false;
            const F4 f = {t.f[0], t.f[0], t.f[0], t.f[0]};
            for (std::uint32_t g = 0; g < groups; ++g) {
                const std::uint32_t at = oldest + 4 * g;
                _mm_storeu_ps(l + 4 * g, hermite<F4>(_mm_loadu_ps(l_ + at + 3), _mm_loadu_ps(l_ + at + 2),
                                                     _mm_loadu_ps(l_ + at + 1), _mm_loadu_ps(l_ + at), f));
                _mm_storeu_ps(r + 4 * g, hermite<F4>(_mm_loadu_ps(r_ + at + 3), _mm_loadu_ps(r_ + at + 2),
                                                     _mm_loadu_ps(r_ + at + 1), _mm_loadu_ps(r_ + at), f));
            }
            return true;
        } else {
            (void)t, (void)n, (void)l, (void)r;
            return false;
        }
    }

    void finish() noexcept {
        if constexpr (Direct) {
            left_.advance(pushed_);
            right_.advance(pushed_);
        }
    }

  private:
    DelayRing& left_;
    DelayRing& right_;
    float* const l_;
    float* const r_;
    const std::uint32_t mask_;
    std::uint32_t pos_;
    std::uint32_t pushed_ = 0;
};

} // namespace oq::dsp
