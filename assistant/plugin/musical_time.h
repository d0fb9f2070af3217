// Musical time: bar and beat lengths, bar lines, sample offsets and the
// labels the page shows. Pure functions, callable from any thread; only the
// three label functions allocate.
#pragma once

#include <optional>
#include <string>

namespace oq {

// A numerator or denominator of 0 or less is read as 4 by every function here.
struct TimeSignature {
    int numerator = 4;
    int denominator = 4;
};

bool operator==(TimeSignature a, TimeSignature b);

// 4 / denominator: one beat in quarter notes.
double beatLengthPpq(TimeSignature sig);
// numerator * 4 / denominator: one bar in quarter notes.
double barLengthPpq(TimeSignature sig);
// 60 * sampleRate / bpm when both are above 0, else 0.
double samplesPerPpq(double bpm, double sampleRate);

// "bar.beat.sixteenth", each counted from 1.
std::string positionLabel(double ppq, TimeSignature sig, std::optional<double> barStartPpq = std::nullopt,
                          std::optional<long long> barCount = std::nullopt);
// "m:ss.mmm", minutes not wrapped.
std::string secondsLabel(double seconds);
// "hh:mm:ss:ff": frames counted at the exact rate, grouped by the nominal one.
std::string timecodeLabel(double seconds, double fps);

// The first bar line at or after ppq (a position within 1e-9 of a line is on it).
double nextBarLinePpq(double ppq, TimeSignature sig, std::optional<double> barStartPpq);

// The sample offset inside a block of numSamples starting at ppq at which the
// next bar line falls, when it falls inside the block.
std::optional<int> barLineOffsetInBlock(double ppq, double bpm, double sampleRate, int numSamples, TimeSignature sig,
                                        std::optional<double> barStartPpq);

} // namespace oq
