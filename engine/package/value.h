// One JSON scalar as the package documents use it: preset values, node
// parameter values and the entries of enum binding tables. Only the member
// that matches `kind` carries information; the others stay at their zero.
#pragma once

#include <cstdint>
#include <string>

namespace oq {

struct Value {
    static constexpr std::uint32_t kNumber = 0;
    static constexpr std::uint32_t kBool = 1;
    static constexpr std::uint32_t kString = 2;

    std::uint32_t kind = kNumber;
    double number = 0.0;
    bool boolean = false;
    std::string text;

    static Value ofNumber(double n) { return Value{kNumber, n, false, {}}; }
    static Value ofBool(bool b) { return Value{kBool, 0.0, b, {}}; }
    static Value ofString(std::string s) { return Value{kString, 0.0, false, std::move(s)}; }

    friend bool operator==(const Value&, const Value&) = default;
};

} // namespace oq
