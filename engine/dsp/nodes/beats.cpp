/*
 * Splits the text at its first slash, takes a trailing letter off the right side, then needs both
 * sides to parse as numbers.
 */
#include "dsp/nodes/beats.h"

#include <charconv>

namespace oq::nodes {
namespace {

bool readNumber(std::string_view s, double& out) {
    if (s.empty()) return false;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), out);
    // The number must use up the whole text, so "8x" fails instead of reading as 8.
    return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

} // namespace

double beatsForDivision(std::string_view text) {
    if (text == "off") return 0.0;
    const auto slash = text.find('/');
    if (slash == std::string_view::npos) return 0.0;
    std::string_view den = text.substr(slash + 1);
    double multiplier = 1.0;
    if (!den.empty() && den.back() == 't') {
        multiplier = 0.6666666666666666;
        den.remove_suffix(1);
    } else if (!den.empty() && den.back() == 'd') {
        multiplier = 1.5;
        den.remove_suffix(1);
    }
    double n = 0.0, m = 0.0;
    if (!readNumber(text.substr(0, slash), n) || !readNumber(den, m) || m == 0.0) return 0.0;
    // "3/16" gives 3 x 4 / 16 = 0.75.
    return multiplier * ((n * 4.0) / m);
}

} // namespace oq::nodes
