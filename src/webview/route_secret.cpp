#include "route_secret.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <stdexcept>

namespace oq::webview {

RouteSecret RouteSecret::generate() {
    std::array<std::uint8_t, 16> bytes{};
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        const auto got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error("no random bytes for the page secret");
        }
        filled += static_cast<std::size_t>(got);
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (auto b : bytes) {
        text.push_back(kHex[b >> 4]);
        text.push_back(kHex[b & 0x0f]);
    }
    return RouteSecret(std::move(text));
}

bool RouteSecret::matches(std::string_view candidate) const {
    if (candidate.size() != text_.size()) return false;
    // Accumulate every difference; no early exit.
    volatile std::uint8_t diff = 0;
    for (std::size_t i = 0; i < text_.size(); ++i)
        diff = static_cast<std::uint8_t>(
            diff | (static_cast<std::uint8_t>(candidate[i]) ^ static_cast<std::uint8_t>(text_[i])));
    return diff == 0;
}

} // namespace oq::webview
