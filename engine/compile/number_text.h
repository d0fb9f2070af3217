// Numbers written into texts that users see or that are parsed back (fault
// messages, display texts), independent of the process locale.
//
// A host may run with a comma as its decimal separator; these texts must read
// the same there. Everything here goes through std::to_chars, which never
// consults the locale. Pure; allocates only the returned string.
#pragma once

#include <cstdint>
#include <string>

namespace oq {

// Plain decimal notation with exactly `decimals` digits after the point
// (rounded to nearest), a leading "-" when negative, never an exponent:
// fixedText(-60.0, 6) is "-60.000000". NaN and infinities give "nan", "inf"
// and "-inf".
std::string fixedText(double value, int decimals);

// The shortest decimal text that reads back as the same double ("44100",
// "44100.5", "1e+300"); NaN and infinities as in fixedText.
std::string shortText(double value);

// An integer in decimal.
std::string intText(std::int64_t value);

} // namespace oq
