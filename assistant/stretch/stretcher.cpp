#include "stretcher.h"

#include <rubberband/RubberBandStretcher.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace oq {

namespace {

using RB = RubberBand::RubberBandStretcher;

// Input is fed in chunks of at most this many samples; the engine is told
// so before its first process call, so it sizes its buffers once.
constexpr int kChunk = 1024;
// The most input the real-time engine holds beyond what m outputs consume:
// its analysis window at the largest ratio plus one chunk not yet used. The
// contract tests read through a recording source to keep this honest.
constexpr std::int64_t kReadAhead = 8192 + 2 * kChunk;
// A process call pulls at most this many chunks; a stuck engine then gives
// silence instead of spinning on the audio thread.
constexpr int kMaxPullsPerBlock = 4096;
constexpr int kOfflineBlock = 16384;

double clampFactor(double f) {
    if (!(f > 0.0)) return 1.0;
    return std::clamp(f, Stretcher::kMinFactor, Stretcher::kMaxFactor);
}

double pitchScale(int semitones) {
    return std::pow(2.0, static_cast<double>(semitones) / 12.0);
}

} // namespace

struct Stretcher::Engine {
    std::unique_ptr<RB> rb;
    std::vector<std::vector<float>> input;
    std::vector<std::vector<float>> scratch;
    std::array<float*, 2> inputPtrs{};
    std::array<float*, 2> scratchPtrs{};
    std::array<float*, 2> outPtrs{};
};

Stretcher::Stretcher() = default;
Stretcher::~Stretcher() = default;

void Stretcher::configure(double sampleRate, int channels, int maxBlock) {
    sampleRate_ = sampleRate > 0.0 ? sampleRate : 48000.0;
    channels_ = std::clamp(channels, 1, 2);
    maxBlock_ = std::max(1, maxBlock);
    factor_ = appliedFactor_ = 1.0;
    semitones_ = appliedSemitones_ = 0;
    nextInput_ = 0;
    discard_ = 0;

    auto engine = std::make_unique<Engine>();
    // The finer engine: the faster one missed the pitch by over 8 cents when
    // stretching and transposing together, and its resampler allocated phase
    // tables whenever the transposition changed. The finer one costs about a
    // sixth of a 64-sample block's time. Consistent pitch lets the
    // transposition change while playing; no threads of its own.
    const RB::Options options =
        RB::OptionProcessRealTime | RB::OptionEngineFiner | RB::OptionThreadingNever | RB::OptionPitchHighConsistency;
    engine->rb = std::make_unique<RB>(static_cast<std::size_t>(std::lround(sampleRate_)),
                                      static_cast<std::size_t>(channels_), options, 1.0, 1.0);
    engine->rb->setMaxProcessSize(kChunk);
    engine->input.assign(static_cast<std::size_t>(channels_), std::vector<float>(kChunk));
    engine->scratch.assign(static_cast<std::size_t>(channels_), std::vector<float>(kChunk));
    for (int ch = 0; ch < channels_; ++ch) {
        engine->inputPtrs[static_cast<std::size_t>(ch)] = engine->input[static_cast<std::size_t>(ch)].data();
        engine->scratchPtrs[static_cast<std::size_t>(ch)] = engine->scratch[static_cast<std::size_t>(ch)].data();
    }
    engine_ = std::move(engine);
}

void Stretcher::setFactor(double factor) noexcept {
    factor_ = clampFactor(factor);
}

void Stretcher::setSemitones(int semitones) noexcept {
    semitones_ = std::clamp(semitones, -12, 12);
}

void Stretcher::applySettings() noexcept {
    if (factor_ != appliedFactor_) {
        engine_->rb->setTimeRatio(1.0 / factor_);
        appliedFactor_ = factor_;
    }
    if (semitones_ != appliedSemitones_) {
        engine_->rb->setPitchScale(pitchScale(semitones_));
        appliedSemitones_ = semitones_;
    }
}

void Stretcher::pull(Source& source, int count) noexcept {
    source.read(nextInput_, count, engine_->inputPtrs.data());
    engine_->rb->process(engine_->inputPtrs.data(), static_cast<std::size_t>(count), false);
    nextInput_ += count;
}

std::int64_t Stretcher::restart() noexcept {
    engine_->rb->reset();
    // reset() keeps the ratios; set them anew in case they changed since.
    engine_->rb->setTimeRatio(1.0 / factor_);
    engine_->rb->setPitchScale(pitchScale(semitones_));
    appliedFactor_ = factor_;
    appliedSemitones_ = semitones_;
    // Both are read before any input: feeding changes what they report.
    discard_ = static_cast<std::int64_t>(engine_->rb->getStartDelay());
    return static_cast<std::int64_t>(engine_->rb->getPreferredStartPad());
}

void Stretcher::startAt(Source& source, std::int64_t position, std::int64_t pad) noexcept {
    // The start pad is the audio that leads up to the position, so the first
    // output sample is the position's own.
    nextInput_ = position - pad;
    while (nextInput_ < position) pull(source, static_cast<int>(std::min<std::int64_t>(kChunk, position - nextInput_)));

    // The start delay is dropped here, not in the first process(): a voice
    // primed off the audio thread then starts without paying for it.
    auto& rb = *engine_->rb;
    for (int pulls = 0; discard_ > 0;) {
        const int available = rb.available();
        if (available > 0) {
            const auto d = static_cast<std::size_t>(std::min<std::int64_t>({available, discard_, kChunk}));
            rb.retrieve(engine_->scratchPtrs.data(), d);
            discard_ -= static_cast<std::int64_t>(d);
            continue;
        }
        if (++pulls > kMaxPullsPerBlock) break;
        const auto required = rb.getSamplesRequired();
        pull(source, required == 0 ? 64 : static_cast<int>(std::min<std::size_t>(required, kChunk)));
    }
}

void Stretcher::seek(Source& source, std::int64_t position) noexcept {
    if (!engine_) return;
    const auto pad = restart();
    startAt(source, position, pad);
}

void Stretcher::prime(Source& source, std::int64_t position) noexcept {
    if (!engine_) return;
    const auto pad = restart();
    const auto lead = pad + discard_;
    startAt(source, position - lead, pad);
    // The lead-in's output, dropped: lead / f output samples take the engine
    // through `lead` input samples, to the position.
    auto left = std::llround(static_cast<double>(lead) / factor_);
    const int chunk = std::min(kChunk, maxBlock_);
    while (left > 0) {
        const int m = static_cast<int>(std::min<std::int64_t>(left, chunk));
        process(source, engine_->scratchPtrs.data(), m);
        left -= m;
    }
}

void Stretcher::process(Source& source, float* const* out, int m) noexcept {
    if (m < 1) return;
    if (!engine_ || m > maxBlock_) {
        for (int ch = 0; ch < channels_; ++ch) std::fill(out[ch], out[ch] + std::max(m, 0), 0.0f);
        return;
    }
    applySettings();
    auto& rb = *engine_->rb;
    int produced = 0;
    int pulls = 0;
    while (produced < m) {
        const int available = rb.available();
        if (available > 0) {
            if (discard_ > 0) {
                const auto d = static_cast<std::size_t>(std::min<std::int64_t>({available, discard_, kChunk}));
                rb.retrieve(engine_->scratchPtrs.data(), d);
                discard_ -= static_cast<std::int64_t>(d);
                continue;
            }
            const int take = std::min(available, m - produced);
            for (int ch = 0; ch < channels_; ++ch) engine_->outPtrs[static_cast<std::size_t>(ch)] = out[ch] + produced;
            rb.retrieve(engine_->outPtrs.data(), static_cast<std::size_t>(take));
            produced += take;
            continue;
        }
        if (++pulls > kMaxPullsPerBlock) {
            for (int ch = 0; ch < channels_; ++ch) std::fill(out[ch] + produced, out[ch] + m, 0.0f);
            return;
        }
        const auto required = rb.getSamplesRequired();
        const int count = required == 0 ? 64 : static_cast<int>(std::min<std::size_t>(required, kChunk));
        pull(source, count);
    }
}

std::int64_t Stretcher::readLimit(int m) const noexcept {
    return nextInput_ + static_cast<std::int64_t>(std::ceil(std::max(m, 0) * factor_)) + kReadAhead;
}

std::int64_t Stretcher::exactLength(std::int64_t n, double factor) {
    return std::llround(static_cast<double>(n) / clampFactor(factor));
}

std::int64_t Stretcher::minimumInput(double sampleRate, double factor) {
    // About one analysis window at each end of the stretch: the shortest
    // input whose exact render still has a steady middle.
    return static_cast<std::int64_t>(std::ceil(0.06 * sampleRate * (1.0 + clampFactor(factor))));
}

Stretcher::RenderResult Stretcher::renderExact(const float* const* in, int channels, std::int64_t n, double sampleRate,
                                               double factor, int semitones, float* const* out) {
    const double f = clampFactor(factor);
    const std::int64_t outLength = exactLength(n, f);
    if (n < 1 || channels < 1 || n < minimumInput(sampleRate, f)) return RenderResult::tooShort;

    // The finer engine for files: quality over speed, one pass over the
    // whole buffer; it pads and trims its own start and end offline.
    const RB::Options options = RB::OptionProcessOffline | RB::OptionEngineFiner | RB::OptionThreadingNever;
    RB rb(static_cast<std::size_t>(std::lround(sampleRate)), static_cast<std::size_t>(channels), options, 1.0 / f,
          pitchScale(std::clamp(semitones, -12, 12)));
    rb.setExpectedInputDuration(static_cast<std::size_t>(n));
    rb.setMaxProcessSize(kOfflineBlock);

    std::vector<const float*> inPtrs(static_cast<std::size_t>(channels));
    const auto at = [&](std::int64_t offset) {
        for (int ch = 0; ch < channels; ++ch) inPtrs[static_cast<std::size_t>(ch)] = in[ch] + offset;
        return inPtrs.data();
    };
    for (std::int64_t i = 0; i < n; i += kOfflineBlock) {
        const auto count = std::min<std::int64_t>(kOfflineBlock, n - i);
        rb.study(at(i), static_cast<std::size_t>(count), i + count >= n);
    }

    std::vector<std::vector<float>> scratch(static_cast<std::size_t>(channels), std::vector<float>(kOfflineBlock));
    std::vector<float*> scratchPtrs(static_cast<std::size_t>(channels));
    std::vector<float*> outPtrs(static_cast<std::size_t>(channels));
    for (int ch = 0; ch < channels; ++ch)
        scratchPtrs[static_cast<std::size_t>(ch)] = scratch[static_cast<std::size_t>(ch)].data();
    std::int64_t written = 0;
    const auto drain = [&] {
        int available = 0;
        while ((available = rb.available()) > 0) {
            if (written < outLength) {
                const auto take = std::min<std::int64_t>(available, outLength - written);
                for (int ch = 0; ch < channels; ++ch) outPtrs[static_cast<std::size_t>(ch)] = out[ch] + written;
                rb.retrieve(outPtrs.data(), static_cast<std::size_t>(take));
                written += take;
            } else {
                // The engine's own length may run a few samples over ours.
                rb.retrieve(scratchPtrs.data(), static_cast<std::size_t>(std::min(available, kOfflineBlock)));
            }
        }
    };
    for (std::int64_t i = 0; i < n; i += kOfflineBlock) {
        const auto count = std::min<std::int64_t>(kOfflineBlock, n - i);
        rb.process(at(i), static_cast<std::size_t>(count), i + count >= n);
        drain();
    }
    drain();
    for (int ch = 0; ch < channels; ++ch) std::fill(out[ch] + written, out[ch] + outLength, 0.0f);
    return RenderResult::ok;
}

} // namespace oq
