#include "package/resampler.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <numeric>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "maths/fm.h"

namespace oq {
namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;

struct Kernel {
    double ratio;
    double cut;
    double half;
};

Kernel kernelFor(double from, double to) {
    if (!(from > 0.0 && to > 0.0 && std::isfinite(from) && std::isfinite(to)))
        throw std::invalid_argument("sample rates must be positive and finite");
    const double ratio = from / to;
    const double cut = std::min(1.0 / ratio, 1.0) * 0.95;
    return {ratio, cut, 16.0 / cut};
}

// The weight of a tap at distance d from the output position.
inline double weight(const Kernel& kn, double d) {
    if (!(-kn.half < d && d < kn.half)) return 0.0;
    const double t = kn.cut * d;
    const double tp = t * kPi;
    const double s = t == 0.0 ? 1.0 : fm::sin(tp) / tp;
    const double w = (fm::cos(d * kPi / kn.half) * 0.5 + 0.42) + fm::cos(d * kTwoPi / kn.half) * 0.08;
    return (s * kn.cut) * w;
}

// One output sample exactly as the definition reads.
inline float directSample(const float* x, std::int64_t n, const Kernel& kn, std::int64_t i) {
    const double h = static_cast<double>(i) * kn.ratio;
    const auto lo = static_cast<std::int64_t>(std::floor(h - kn.half)) + 1;
    const auto hi = static_cast<std::int64_t>(std::floor(h + kn.half));
    double acc = 0.0;
    for (std::int64_t k = lo; k <= hi; ++k) {
        if (k < 0 || k >= n) continue;
        acc += static_cast<double>(x[k]) * weight(kn, h - static_cast<double>(k));
    }
    return static_cast<float>(acc);
}

// floor(n / ratio); a count beyond any vector (rates far apart) is refused
// before the conversion, which would be undefined there.
std::int64_t outputCount(std::int64_t n, double ratio) {
    if (n == 0) return 0;
    const double count = std::floor(static_cast<double>(n) / ratio);
    if (!(count < 4611686018427387904.0)) throw std::length_error("resampled sample too long"); // 2^62
    return static_cast<std::int64_t>(count);
}

// Fast path.
//
// For h >= half + 2 (and below 2^52) the distance h - k of every tap is exact
// (|h - k| < 2^(exponent of h + 1)), and equals frac(h) + m with m = floor(h) - k; so all weights of an output depend
// only on the exact bits of frac(h). Rational rate pairs revisit the same fractional phases with the period to /
// gcd(from, to): one table of weights per phase slot, rebuilt only when the slot sees a different fraction. The tap
// range of every output is still taken from the definition (floor(h - half) + 1 .. floor(h + half)), so rounding at the
// range ends is reproduced; taps carry the same weights in the same order, so each sum is the same sequence of double
// operations. Several outputs are accumulated side by side (independent sums) to keep the adder busy.
class FastResampler {
  public:
    static constexpr int kLanes = 4;

    FastResampler(const std::vector<float>& x, const Kernel& kn, std::int64_t period)
        : x_(x.data()), n_(static_cast<std::int64_t>(x.size())), kn_(kn) {
        margin_ = static_cast<std::int64_t>(std::ceil(kn.half)) + 2;
        width_ = static_cast<std::size_t>(2 * margin_ + 1);
        exactFrom_ = static_cast<double>(margin_ + 2);
        // Tables are kept within a few megabytes; a longer period just
        // rebuilds weights more often.
        if (period > 0 && static_cast<std::size_t>(period) * width_ > (std::size_t{1} << 19)) period = 0;
        // Consecutive outputs (the lanes of one group) must use distinct slots:
        // a multiple of the period that is at least the lane count.
        period_ = period > 0 ? period * ((kLanes + period - 1) / period) : kLanes;
        slots_ = static_cast<std::size_t>(period_);
        fracBits_.assign(slots_, ~std::uint64_t{0});
        table_.assign(slots_ * width_, 0.0);
    }

    void run(float* out, std::int64_t first, std::int64_t last) {
        std::int64_t i = first;
        while (i < last) {
            int lanes = 0;
            const double* w[kLanes];
            const float* xs[kLanes];
            int count[kLanes];
            std::int64_t idx[kLanes];
            while (lanes < kLanes && i < last) {
                if (!prepareLane(i, w[lanes], xs[lanes], count[lanes])) {
                    out[i] = directSample(x_, n_, kn_, i);
                    ++i;
                    continue;
                }
                idx[lanes++] = i++;
            }
            if (lanes == 0) continue;
            double acc[kLanes] = {};
            int common = count[0];
            for (int l = 1; l < lanes; ++l) common = std::min(common, count[l]);
            if (lanes == kLanes) {
                for (int t = 0; t < common; ++t) {
                    acc[0] += static_cast<double>(xs[0][t]) * w[0][t];
                    acc[1] += static_cast<double>(xs[1][t]) * w[1][t];
                    acc[2] += static_cast<double>(xs[2][t]) * w[2][t];
                    acc[3] += static_cast<double>(xs[3][t]) * w[3][t];
                }
            } else {
                common = 0;
            }
            for (int l = 0; l < lanes; ++l) {
                double a = acc[l];
                for (int t = common; t < count[l]; ++t) a += static_cast<double>(xs[l][t]) * w[l][t];
                out[idx[l]] = static_cast<float>(a);
            }
        }
    }

  private:
    // Sets the lane's weights, first input and tap count; false when output
    // i must take the direct path (near the ends, or h outside the exact band).
    bool prepareLane(std::int64_t i, const double*& w, const float*& xs, int& count) {
        const double h = static_cast<double>(i) * kn_.ratio;
        if (!(h >= exactFrom_ && h < 4503599627370496.0)) return false;
        const auto lo = static_cast<std::int64_t>(std::floor(h - kn_.half)) + 1;
        const auto hi = static_cast<std::int64_t>(std::floor(h + kn_.half));
        if (lo < 0 || hi >= n_) return false;
        const double fh = std::floor(h);
        const double frac = h - fh;
        const auto base = static_cast<std::int64_t>(fh);
        // Table entry e holds the tap k = base - margin + e.
        const std::int64_t e0 = lo - (base - margin_);
        const std::int64_t e1 = hi - (base - margin_);
        if (e0 < 0 || e1 >= static_cast<std::int64_t>(width_)) return false;
        w = phaseTable(i, frac) + e0;
        xs = x_ + lo;
        count = static_cast<int>(hi - lo + 1);
        return true;
    }

    const double* phaseTable(std::int64_t i, double frac) {
        const auto slot = static_cast<std::size_t>(i % period_);
        double* t = &table_[slot * width_];
        std::uint64_t bits;
        std::memcpy(&bits, &frac, sizeof bits);
        if (fracBits_[slot] != bits) {
            fracBits_[slot] = bits;
            for (std::size_t e = 0; e < width_; ++e) {
                // d = h - k = frac + m with m = margin - e; exact, see above.
                const double m = static_cast<double>(margin_ - static_cast<std::int64_t>(e));
                t[e] = weight(kn_, frac + m);
            }
        }
        return t;
    }

    const float* x_;
    std::int64_t n_;
    Kernel kn_;
    std::int64_t margin_ = 0;
    double exactFrom_ = 0.0;
    std::size_t width_ = 0;
    std::int64_t period_ = 0;
    std::size_t slots_ = 1;
    std::vector<std::uint64_t> fracBits_;
    std::vector<double> table_;
};

// The number of outputs after which the fractional phases of a rational rate
// pair repeat, or 0 when the rates are not whole numbers or the period is too
// long to keep one table per phase.
std::int64_t phasePeriod(double from, double to) {
    if (from != std::floor(from) || to != std::floor(to) || from < 1.0 || to < 1.0 || from > 1e9 || to > 1e9) return 0;
    const auto f = static_cast<std::int64_t>(from);
    const auto t = static_cast<std::int64_t>(to);
    const std::int64_t p = t / std::gcd(f, t);
    return p <= 8192 ? p : 0;
}

} // namespace

namespace detail {

std::vector<float> resampleReference(const std::vector<float>& x, double from, double to) {
    if (from == to) return x;
    const Kernel kn = kernelFor(from, to);
    const auto n = static_cast<std::int64_t>(x.size());
    std::vector<float> out(static_cast<std::size_t>(outputCount(n, kn.ratio)));
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = directSample(x.data(), n, kn, static_cast<std::int64_t>(i));
    return out;
}

} // namespace detail

std::int64_t resampledLength(std::int64_t frames, double from, double to) {
    if (from == to) return frames;
    return outputCount(frames, kernelFor(from, to).ratio);
}

std::vector<float> resample(const std::vector<float>& x, double from, double to) {
    if (from == to) return x;
    const Kernel kn = kernelFor(from, to);
    const auto n = static_cast<std::int64_t>(x.size());
    std::vector<float> out(static_cast<std::size_t>(outputCount(n, kn.ratio)));
    // No output, no kernel tables: their width follows the ratio, which may be
    // far beyond any that produces a sample.
    if (out.empty()) return out;
    // The fast path may leave out or add taps of weight 0; that changes no
    // bit of a finite sum, but inf x 0 would. Non-finite input (which the
    // decoder never passes) takes the definition as written.
    const bool finite = std::all_of(x.begin(), x.end(), [](float v) { return std::isfinite(v); });
    if (!finite) return detail::resampleReference(x, from, to);
    // Every output is independent, so long inputs are split between threads,
    // each with its own weight tables; the bits do not depend on the split.
    const std::int64_t period = phasePeriod(from, to);
    const auto total = static_cast<std::int64_t>(out.size());
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const auto parts = static_cast<std::int64_t>(std::min<unsigned>(cores, 4));
    std::vector<std::thread> helpers;
    std::vector<std::exception_ptr> errors(static_cast<std::size_t>(parts));
    std::int64_t done = total;
    if (parts > 1 && total >= 1 << 20) {
        const std::int64_t step = total / parts;
        done = step;
        for (std::int64_t p = 1; p < parts; ++p) {
            const std::int64_t first = step * p, last = p + 1 == parts ? total : step * (p + 1);
            auto work = [&x, &kn, period, &out, first, last, &error = errors[static_cast<std::size_t>(p)]] {
                try {
                    FastResampler part(x, kn, period);
                    part.run(out.data(), first, last);
                } catch (...) {
                    error = std::current_exception();
                }
            };
            try {
                helpers.emplace_back(work);
            } catch (const std::system_error&) {
                work(); // no thread to be had: this thread does the part
            }
        }
    }
    try {
        FastResampler fast(x, kn, period);
        fast.run(out.data(), 0, done);
    } catch (...) {
        errors[0] = std::current_exception();
    }
    for (auto& t : helpers) t.join();
    for (const auto& e : errors)
        if (e) std::rethrow_exception(e);
    return out;
}

} // namespace oq
