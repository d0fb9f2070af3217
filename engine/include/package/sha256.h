// SHA-256 as FIPS 180-4 defines it. Used for package content hashes and for
// the hashes of user samples; both are written as 64 lower-case hex digits.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace oq {

class Sha256 {
  public:
    Sha256();

    void update(const std::uint8_t* data, std::size_t size);
    std::array<std::uint8_t, 32> finish();

    // One-shot digest of `size` bytes as 64 lower-case hex digits.
    static std::string hex(const std::uint8_t* data, std::size_t size);

  private:
    void compress(const std::uint8_t* block);

    std::array<std::uint32_t, 8> state_;
    std::array<std::uint8_t, 64> buffer_{};
    std::size_t fill_ = 0;
    std::uint64_t totalBytes_ = 0;
};

} // namespace oq
