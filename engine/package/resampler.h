// Windowed-sinc sample-rate conversion of one channel, at load time.
//
// The output is fixed bit for bit by the straightforward form: output i sits
// at input position h = i x ratio (ratio = from / to); every input k from
// floor(h - half) + 1 to floor(h + half) inside the input contributes
// x[k] x (sinc(cut x d) x cut) x blackman(d), with d = h - k, summed in double
// precision in increasing k and stored as float. cut = min(1/ratio, 1) x 0.95
// and half = 16 / cut. The input is not extended at the ends.
//
// Equal rates copy the input; a rate that is not positive and finite throws
// std::invalid_argument, and rates so far apart that the output could not be
// held throw std::length_error. Runs on loading threads, never the audio thread;
// keeps no state; safe to call from several threads at once.
#pragma once

#include <cstdint>
#include <vector>

namespace oq {

std::vector<float> resample(const std::vector<float>& x, double from, double to);

// The number of samples resample() gives for `frames` input samples: frames
// itself for equal rates, else floor(frames / (from / to)). Lets a caller
// bound the output before any sample exists. Throws like resample().
std::int64_t resampledLength(std::int64_t frames, double from, double to);

namespace detail {
// The straightforward form, one output at a time: the reference the fast path
// must match bit for bit (used by tests and as the path for edge samples).
std::vector<float> resampleReference(const std::vector<float>& x, double from, double to);
} // namespace detail

} // namespace oq
