/*
 * Fills a buffer from the kernel's random source and spells each byte as two hex digits; a count
 * of 0 gives an empty string.
 */
#include "random_hex.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace oq::net {

std::string randomHex(std::size_t count) {
    std::vector<std::uint8_t> bytes(count);
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        // One call may deliver fewer bytes than asked for, so each round requests only the rest,
        // behind what is already filled.
        const auto got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error("no random bytes from the kernel");
        }
        filled += static_cast<std::size_t>(got);
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (auto b : bytes) {
        // High half first: 0xa7 becomes "a7".
        text.push_back(kHex[b >> 4]);
        text.push_back(kHex[b & 0x0f]);
    }
    return text;
}

} // namespace oq::net
