/*
 * Makes a random secret and checks guesses against it.
 */
#include "route_secret.h"

#include <cstdint>

#include "net/random_hex.h"

namespace oq::webview {

RouteSecret RouteSecret::generate() {
    return RouteSecret(net::randomHex(16));
}

bool RouteSecret::matches(std::string_view candidate) const {
    if (candidate.size() != text_.size()) return false;
    // Accumulate every difference; no early exit.
    volatile std::uint8_t diff = 0;
    // XOR leaves a bit set where two bytes differ and OR keeps it: 'a' against 'c' gives 0x02,
    // whatever follows.
    for (std::size_t i = 0; i < text_.size(); ++i)
        diff = static_cast<std::uint8_t>(
            diff | (static_cast<std::uint8_t>(candidate[i]) ^ static_cast<std::uint8_t>(text_[i])));
    return diff == 0;
}

} // namespace oq::webview
