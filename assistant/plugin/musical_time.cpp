#include "musical_time.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace oq {

namespace {

constexpr double kOnLine = 1e-9;

int orFour(int v) {
    return v > 0 ? v : 4;
}

// Seconds that labels can show: not-a-number and infinities count as 0, and
// values beyond what the integer fields hold are clamped rather than overflowed.
double labelSeconds(double seconds) {
    if (!std::isfinite(seconds) || seconds < 0.0) return 0.0;
    return std::min(seconds, 1.0e12);
}

} // namespace

bool operator==(TimeSignature a, TimeSignature b) {
    return a.numerator == b.numerator && a.denominator == b.denominator;
}

double beatLengthPpq(TimeSignature sig) {
    return 4.0 / orFour(sig.denominator);
}

double barLengthPpq(TimeSignature sig) {
    return orFour(sig.numerator) * beatLengthPpq(sig);
}

double samplesPerPpq(double bpm, double sampleRate) {
    if (bpm > 0.0 && sampleRate > 0.0) return 60.0 * sampleRate / bpm;
    return 0.0;
}

std::string positionLabel(double ppq, TimeSignature sig, std::optional<double> barStartPpq,
                          std::optional<long long> barCount) {
    const int num = orFour(sig.numerator);
    const double beat = beatLengthPpq(sig);
    const double bar = barLengthPpq(sig);

    long long barIndex = 0;
    double barStart = 0.0;
    if (barStartPpq && *barStartPpq <= ppq + kOnLine) {
        barStart = *barStartPpq;
        barIndex = barCount ? *barCount : static_cast<long long>(std::floor(barStart / bar + kOnLine));
    } else {
        barIndex = static_cast<long long>(std::floor(ppq / bar + kOnLine));
        barStart = static_cast<double>(barIndex) * bar;
    }
    const double rem = std::max(0.0, ppq - barStart);
    const long long beatIndex = std::min<long long>(static_cast<long long>(std::floor(rem / beat + kOnLine)), num - 1);
    const long long perBeat = std::max<long long>(1, std::llround(beat * 4.0));
    const long long sixteenth = std::min<long long>(
        static_cast<long long>(std::floor((rem - static_cast<double>(beatIndex) * beat) * 4.0 + kOnLine)), perBeat - 1);

    char text[96];
    std::snprintf(text, sizeof text, "%lld.%lld.%lld", barIndex + 1, beatIndex + 1, sixteenth + 1);
    return text;
}

std::string secondsLabel(double seconds) {
    const long long ms = std::llround(labelSeconds(seconds) * 1000.0);
    char text[64];
    std::snprintf(text, sizeof text, "%lld:%02lld.%03lld", ms / 60000, (ms / 1000) % 60, ms % 1000);
    return text;
}

std::string timecodeLabel(double seconds, double fps) {
    const double s = labelSeconds(seconds);
    if (!(fps > 0.0)) return secondsLabel(s);
    // A rate under half a frame per second would round to 0 frames per group.
    const long long nominal = std::max<long long>(1, std::llround(fps));
    const auto total = static_cast<long long>(std::floor(s * fps + 1e-6));
    const long long frames = total % nominal;
    const long long whole = total / nominal;
    char text[96];
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld:%02lld", whole / 3600, (whole / 60) % 60, whole % 60,
                  frames);
    return text;
}

double nextBarLinePpq(double ppq, TimeSignature sig, std::optional<double> barStartPpq) {
    const double bar = barLengthPpq(sig);
    const double origin = barStartPpq.value_or(0.0);
    const double q = (ppq - origin) / bar;
    const double r = std::round(q);
    if (std::abs(q - r) * bar < kOnLine) return r * bar + origin;
    return std::ceil(q) * bar + origin;
}

std::optional<int> barLineOffsetInBlock(double ppq, double bpm, double sampleRate, int numSamples, TimeSignature sig,
                                        std::optional<double> barStartPpq) {
    const double spq = samplesPerPpq(bpm, sampleRate);
    if (numSamples <= 0 || !(spq > 0.0)) return std::nullopt;
    // A bar line belongs to the sample nearest to it. One that lies less than
    // half a sample before the block start is this block's first sample (the
    // block before left it alone), and one that rounds to the sample after
    // the block belongs to the next block: it is never pulled a sample early.
    const double halfSample = 0.5 / spq;
    const double delta = (nextBarLinePpq(ppq - halfSample, sig, barStartPpq) - ppq) * spq;
    if (!std::isfinite(delta)) return std::nullopt;
    const double sample = std::floor(delta + 0.5);
    if (sample < 0.0 || sample >= numSamples) return std::nullopt;
    return static_cast<int>(sample);
}

} // namespace oq
