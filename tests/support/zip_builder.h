// Builds zip archives byte by byte for tests, so that every odd archive a
// package reader may meet (lying sizes, bad CRCs, duplicate names, unknown
// methods, directory records) can be crafted without a zip library.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace oqtest {

struct ZipEntry {
    std::string name;
    std::vector<std::uint8_t> data;
    bool deflate = false;
    std::uint16_t method = 0;                  // 0 stored, 8 deflated; other values written as given
    std::optional<std::uint32_t> recordedSize; // uncompressed size written in the headers
    std::optional<std::uint32_t> recordedCrc;  // CRC-32 written in the headers
    std::uint32_t externalAttributes = 0;

    static ZipEntry stored(std::string name, const std::string& text);
    static ZipEntry deflated(std::string name, const std::string& text);
    static ZipEntry directory(std::string name);
};

class ZipBuilder {
  public:
    ZipBuilder& add(ZipEntry entry);
    // A second central-directory record pointing at an already written entry.
    ZipBuilder& addAlias(std::size_t entryIndex, std::optional<std::uint32_t> recordedSize = {});
    std::vector<std::uint8_t> build() const;

  private:
    std::vector<ZipEntry> entries_;
    std::vector<std::pair<std::size_t, std::optional<std::uint32_t>>> aliases_;
};

std::vector<std::uint8_t> bytesOf(const std::string& text);

} // namespace oqtest
