// Random identifiers that a page or another process can see (route secrets,
// parked-body references, request and capture ids): bytes from the
// kernel's random source, written as lower-case hexadecimal. Never JUCE's
// Random or Uuid, whose seeds and generators are not for secrets.
#pragma once

#include <cstddef>
#include <string>

namespace oq::net {

// `bytes` random bytes as 2 * bytes lower-case hex digits. Any thread.
// Throws std::runtime_error when the kernel gives no random bytes (never
// silently a weak value).
std::string randomHex(std::size_t bytes);

} // namespace oq::net
