// The unguessable first path segment under which a bridge serves everything.
// 128 bits from the kernel's random source, written as 32 lower-case hex
// digits; compared in constant time so that timing never tells a caller how
// much of a guess was right.
#pragma once

#include <string>
#include <string_view>

namespace oq::webview {

class RouteSecret {
  public:
    // Draws a new secret. Throws std::runtime_error when the kernel gives no
    // random bytes (never silently a weak secret).
    static RouteSecret generate();

    const std::string& text() const { return text_; }

    // True when `candidate` is exactly this secret. The time taken depends
    // only on the candidate's length, never on where it differs.
    bool matches(std::string_view candidate) const;

  private:
    explicit RouteSecret(std::string text) : text_(std::move(text)) {}
    std::string text_;
};

} // namespace oq::webview
