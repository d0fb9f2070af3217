// Two doubles side by side in one SSE2 register: the left and right channels
// of a stereo effect, or two lines of a reverb, computed together.
//
// Every operation here is, lane by lane, the same IEEE-754 double operation
// the scalar code performs (SSE2 rounds each lane exactly as it rounds a
// scalar, under the same control register), so a core that runs its two
// channels in the two lanes renders the same bits as one that runs them one
// after the other. Nothing here reorders, fuses or approximates arithmetic.
#pragma once

#include <emmintrin.h>

#include <cstdint>

#include "maths/fm.h"

namespace oq::lanes {

// Not __m128d itself: its may-alias attribute would be dropped where D2 is a
// template argument (std::array); the two types convert freely.
typedef double D2 __attribute__((vector_size(16)));

constexpr D2 both(double v) noexcept {
    return D2{v, v};
}
constexpr D2 pair(double low, double high) noexcept {
    return D2{low, high};
}

// A table of constants read through a pointer the optimiser cannot see
// through, so that each constant is a memory operand. Built from literals,
// GCC materialises every splatted constant with a scalar load and an unpack:
// two instructions per use where one, or none, would do.
template <class Table> inline const Table& opaque(const Table& table) noexcept {
    const Table* p = &table;
    __asm__("" : "+r"(p));
    return *p;
}

// The bit masks and numbers the helpers below use.
struct Masks {
    D2 sign = {-0.0, -0.0};
    D2 one = {1.0, 1.0};
    D2 flush = {1e-30, 1e-30};
};
inline constexpr Masks kMasks{};
inline double low(D2 v) noexcept {
    return _mm_cvtsd_f64(v);
}
inline double high(D2 v) noexcept {
    return _mm_cvtsd_f64(_mm_unpackhi_pd(v, v));
}

// Two floats widened (exact).
inline D2 widen(float l, float r) noexcept {
    return _mm_cvtps_pd(_mm_set_ps(0.0f, 0.0f, r, l));
}
// Both lanes rounded to single precision, as a scalar conversion rounds.
inline void narrow(D2 v, float& l, float& r) noexcept {
    const __m128 f = _mm_cvtpd_ps(v);
    l = _mm_cvtss_f32(f);
    r = _mm_cvtss_f32(_mm_shuffle_ps(f, f, 1));
}

inline D2 abs(D2 v) noexcept {
    return _mm_andnot_pd(opaque(kMasks).sign, v);
}

// dsp::flushed per lane: magnitudes below 1e-30 become +0 (a NaN stays).
inline D2 flushed(D2 v) noexcept {
    return _mm_andnot_pd(_mm_cmplt_pd(abs(v), opaque(kMasks).flush), v);
}

// The effects' dry/wet mix per lane: m wet + (1 - m) dry with m = percent /
// 100.
inline D2 dryWet(float percent, D2 wet, D2 dry) noexcept {
    const D2 m = both(static_cast<double>(percent) / 100.0);
    return m * wet + (opaque(kMasks).one - m) * dry;
}

// dryWet over a row of percentages, one per sample. With Held every sample
// of the row has the first one's value, and its two factors are taken once:
// the same operations on the same value, so the same bits.
template <bool Held> class DryWet {
  public:
    explicit DryWet(const float* percent) noexcept : percent_(percent) {
        if constexpr (Held) {
            wetShare_ = both(static_cast<double>(percent[0]) / 100.0);
            dryShare_ = opaque(kMasks).one - wetShare_;
        }
    }

    D2 operator()(int i, D2 wet, D2 dry) const noexcept {
        if constexpr (Held)
            return wetShare_ * wet + dryShare_ * dry;
        else
            return dryWet(percent_[i], wet, dry);
    }

  private:
    const float* percent_;
    D2 wetShare_ = both(0.0);
    D2 dryShare_ = both(0.0);
};

// std::floor per lane, for lanes within +-2^31 that are not -0 (the callers'
// values are sums ending in a positive constant or positive delays, never
// -0).
inline D2 floor(D2 v) noexcept {
    const D2 t = _mm_cvtepi32_pd(_mm_cvttpd_epi32(v));
    return _mm_sub_pd(t, _mm_and_pd(_mm_cmpgt_pd(t, v), opaque(kMasks).one));
}

// The whole numbers of floor() per lane as 32-bit integers (lanes 0 and 1).
inline __m128i whole(D2 floored) noexcept {
    return _mm_cvttpd_epi32(floored);
}

// The constants of fm::detail::expReduced, splatted.
struct ExpTable {
    D2 log2e = both(fm::detail::kLog2e);
    D2 half = both(0.5);
    D2 negLn2Hi = both(-fm::detail::kLn2Hi);
    D2 negLn2Lo = both(-fm::detail::kLn2Lo);
    // The Taylor coefficients from 1/14! down, as Horner takes them.
    D2 poly[15] = {both(1.0 / 87178291200.0),
                   both(1.0 / 6227020800.0),
                   both(1.0 / 479001600.0),
                   both(1.0 / 39916800.0),
                   both(1.0 / 3628800.0),
                   both(1.0 / 362880.0),
                   both(1.0 / 40320.0),
                   both(1.0 / 5040.0),
                   both(1.0 / 720.0),
                   both(1.0 / 120.0),
                   both(1.0 / 24.0),
                   both(1.0 / 6.0),
                   both(0.5),
                   both(1.0),
                   both(1.0)};
    // 2^52 + 1023: see expReduced.
    D2 exponentBias = both(4503599627370496.0 + 1023.0);
};
inline constexpr ExpTable kExpTable{};

// fm::detail::expReduced per lane, for lanes whose reduction k lies within
// -1021 .. 1023 (|x| below about 708): there the scalar scales by 2^k built
// from its bits, as here.
inline D2 expReduced(D2 x) noexcept {
    const ExpTable& c = opaque(kExpTable);
    const D2 k = floor(x * c.log2e + c.half);
    const D2 r = (x + c.negLn2Hi * k) + c.negLn2Lo * k;
    D2 p = c.poly[0];
#pragma GCC unroll 16
    for (int i = 1; i < 15; ++i) p = p * r + c.poly[i];
    // k + 2^52 + 1023 holds k + 1023 in its low bits (an exact sum of whole
    // numbers below 2^53); shifted up by 52 they are the exponent of 2^k.
    const D2 biased = k + c.exponentBias;
    return p * _mm_castsi128_pd(_mm_slli_epi64(_mm_castpd_si128(biased), 52));
}

// The two kernels' terms side by side: sine low, cosine high.
struct SinCosTable {
    D2 terms[9] = {
        pair(fm::detail::kSineTerms[0], fm::detail::kCosineTerms[0]),
        pair(fm::detail::kSineTerms[1], fm::detail::kCosineTerms[1]),
        pair(fm::detail::kSineTerms[2], fm::detail::kCosineTerms[2]),
        pair(fm::detail::kSineTerms[3], fm::detail::kCosineTerms[3]),
        pair(fm::detail::kSineTerms[4], fm::detail::kCosineTerms[4]),
        pair(fm::detail::kSineTerms[5], fm::detail::kCosineTerms[5]),
        pair(fm::detail::kSineTerms[6], fm::detail::kCosineTerms[6]),
        pair(fm::detail::kSineTerms[7], fm::detail::kCosineTerms[7]),
        pair(fm::detail::kSineTerms[8], fm::detail::kCosineTerms[8]),
    };
};
inline constexpr SinCosTable kSinCosTable{};

// (fm::sin(x), fm::cos(x)), the bits of fm::sincos: one reduction, the two
// kernels' polynomials in the two lanes.
inline D2 sinCos(double x) noexcept {
    const fm::detail::Reduced v = fm::detail::reduce(x);
    const SinCosTable& c = opaque(kSinCosTable);
    const D2 z = both(v.z);
    D2 p = c.terms[0];
#pragma GCC unroll 8
    for (int i = 1; i < 9; ++i) p = p * z + c.terms[i];
    // (z r) p + r and 1 - p z.
    const D2 q = p * pair(v.z * v.r, v.z);
    const double s = low(q) + v.r;
    const double k = 1.0 - high(q);
    switch (v.quadrant) {
    case 0:
        return pair(s, k);
    case 1:
        return pair(k, -s);
    case 2:
        return pair(-s, -k);
    default:
        return pair(-k, s);
    }
}

} // namespace oq::lanes
