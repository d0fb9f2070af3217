/*
 * Runs a small state machine that turns blocks of host transport data into keep-or-skip decisions.
 * Arming clears the counters, process() waits for a start point, and record() then counts samples
 * until the target, a stop, a transport halt or an offline block ends the capture. Stop and cancel
 * requests just raise flags, which a later process() acts on. A finished clock ignores blocks
 * until it is armed again.
 */
#include "capture_clock.h"

#include <algorithm>
#include <cmath>

namespace oq {

void CaptureClock::clearCounters() {
    startTempo_ = 0.0;
    elapsedPpq_ = 0.0;
    samplesRecorded_ = 0;
    samplesAtLastWholeBar_ = 0;
    wholeBars_ = 0;
    stopRequested_ = false;
    cancelRequested_ = false;
}

void CaptureClock::armBars(int bars) {
    clearCounters();
    barsMode_ = true;
    bars_ = std::clamp(bars, 1, 16);
    state_ = armed;
}

void CaptureClock::armSeconds(double seconds) {
    clearCounters();
    barsMode_ = false;
    // A NaN request arms the shortest capture rather than an endless one.
    seconds_ = std::isnan(seconds) ? 1.0 : std::clamp(seconds, 1.0, 60.0);
    state_ = armed;
}

void CaptureClock::requestStop() {
    if (state_ == recording)
        stopRequested_ = true;
    else if (state_ == armed)
        cancelRequested_ = true; // nothing recorded yet: a stop keeps nothing
}

void CaptureClock::cancel() {
    if (state_ == armed || state_ == recording) cancelRequested_ = true;
}

void CaptureClock::reset() {
    state_ = idle;
    clearCounters();
}

double CaptureClock::progress() const {
    if (barsMode_) return elapsedPpq_ / barLengthPpq(sig_);
    return sampleRate_ > 0.0 ? static_cast<double>(samplesRecorded_) / sampleRate_ : 0.0;
}

CaptureBlockResult CaptureClock::process(const CaptureBlockInfo& info) {
    // Cancelling comes before the block checks, so it works even on an empty block or with the
    // transport stopped.
    if (cancelRequested_) {
        cancelRequested_ = false;
        if (state_ == armed || state_ == recording) {
            state_ = idle;
            samplesRecorded_ = 0;
            CaptureBlockResult r;
            r.finished = true;
            r.discard = true;
            return r;
        }
        return {};
    }
    if (info.numSamples <= 0 || !(info.sampleRate > 0.0)) return {};
    if (state_ == recording) return record(info, 0);
    if (state_ == armed && info.playing && !info.offline) {
        int offset = 0;
        // Without a position or tempo no bar line can be located, so recording begins at the
        // block's first sample.
        if (barsMode_ && info.position && info.tempo) {
            const auto line = barLineOffsetInBlock(*info.position, *info.tempo, info.sampleRate, info.numSamples,
                                                   info.timeSignature, info.lastBarStart);
            if (!line) return {};
            offset = *line;
        }
        state_ = recording;
        sig_ = info.timeSignature;
        startTempo_ = info.tempo.value_or(0.0);
        sampleRate_ = info.sampleRate;
        auto r = record(info, offset);
        r.started = true;
        return r;
    }
    return {};
}

CaptureBlockResult CaptureClock::record(const CaptureBlockInfo& info, int offset) {
    CaptureBlockResult r;
    r.offset = offset;
    // This block adds no samples. In bars mode a stop after 2.5 bars keeps 2 bars, and one inside
    // the first bar keeps nothing.
    if (stopRequested_ || !info.playing || info.offline) {
        stopRequested_ = false;
        state_ = finished;
        r.finished = true;
        r.total = barsMode_ ? samplesAtLastWholeBar_ : samplesRecorded_;
        r.discard = r.total <= 0;
        return r;
    }
    const int n = info.numSamples - offset;
    if (n <= 0) return {};

    if (barsMode_) {
        // Tempo is read afresh for each block, so the target stays fixed in quarter notes while
        // its sample count follows tempo changes.
        const double tempo = info.tempo && *info.tempo > 0.0 ? *info.tempo : 120.0;
        const double spq = samplesPerPpq(tempo, info.sampleRate);
        const double bar = barLengthPpq(sig_);
        const double target = bars_ * bar;
        // With a target of 16 quarters, 15.99 elapsed and 24000 samples per quarter, 240 samples
        // remain, so a 512-sample block keeps its first 240.
        const long long remaining = std::llround((target - elapsedPpq_) * spq);
        if (remaining <= n) {
            const long long k = std::max<long long>(remaining, 0);
            samplesRecorded_ += k;
            // Snapping to the target removes rounding drift, so progress() ends at the full bar
            // count.
            elapsedPpq_ = target;
            wholeBars_ = bars_;
            samplesAtLastWholeBar_ = samplesRecorded_;
            state_ = finished;
            r.count = static_cast<int>(k);
            r.finished = true;
            r.total = samplesRecorded_;
            r.discard = samplesRecorded_ <= 0;
            return r;
        }
        samplesRecorded_ += n;
        elapsedPpq_ += n / spq;
        // The small tolerance lets a bar count as complete when the summed fractions land just
        // below its line.
        if (elapsedPpq_ + 1e-9 >= (wholeBars_ + 1) * bar) {
            int w = wholeBars_ + 1;
            while (elapsedPpq_ + 1e-9 >= (w + 1) * bar) ++w;
            wholeBars_ = w;
            // Steps back from the block end to the bar line: with 4.01 quarters elapsed in 4/4 and
            // 24000 samples per quarter, the line lies 240 samples earlier.
            samplesAtLastWholeBar_ = samplesRecorded_ - std::llround(spq * std::max(0.0, elapsedPpq_ - w * bar));
        }
        r.count = n;
        return r;
    }

    const long long target = std::llround(seconds_ * info.sampleRate);
    const long long remaining = target - samplesRecorded_;
    if (remaining <= n) {
        samplesRecorded_ = target;
        state_ = finished;
        r.count = static_cast<int>(std::max<long long>(remaining, 0));
        r.finished = true;
        r.total = target;
        return r;
    }
    samplesRecorded_ += n;
    r.count = n;
    return r;
}

} // namespace oq
