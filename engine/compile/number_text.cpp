#include "compile/number_text.h"

#include <charconv>

namespace oq {

std::string fixedText(double value, int decimals) {
    // 309 integer digits for the largest double, the point, up to 64 decimals
    // and the sign fit comfortably.
    char buffer[400];
    if (decimals < 0) decimals = 0;
    if (decimals > 64) decimals = 64;
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    return std::string(buffer, result.ptr);
}

std::string shortText(double value) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

std::string intText(std::int64_t value) {
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

} // namespace oq
