/*
 * Writes a zip archive into a byte vector field by field. add and addAlias only queue work; build
 * does the writing in one pass: the local header and body of each entry, then the central
 * directory, then the end record. What ties the parts together is the Written list, which keeps
 * the offset, CRC and sizes put in each local header so that the central records can repeat them.
 * Checksums and sizes come from the real data unless the entry carries a recorded value to write
 * instead.
 */
#include "support/zip_builder.h"

#include <zlib.h>

#include <stdexcept>

namespace oqtest {
namespace {

// Zip fields are little-endian, so the low byte goes first; bits above the sixteenth are dropped.
// Through put32, 0x04034b50 comes out as 50 4b 03 04.
void put16(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(std::uint8_t(v));
    out.push_back(std::uint8_t(v >> 8));
}
void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    put16(out, v & 0xffff);
    put16(out, v >> 16);
}

std::vector<std::uint8_t> rawDeflate(const std::vector<std::uint8_t>& in) {
    z_stream z{};
    // Negative window bits make zlib write a bare deflate stream with no zlib header or trailer,
    // which is what a zip entry holds.
    if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    std::vector<std::uint8_t> out(deflateBound(&z, uLong(in.size())) + 16);
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = uInt(in.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    // The output buffer has room for the worst case, so a single Z_FINISH call must reach the end
    // of the stream; any other result is an error.
    const int rc = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    // The zlib state is freed before rc is tested, so the throw below does not leak it.
    deflateEnd(&z);
    if (rc != Z_STREAM_END) throw std::runtime_error("deflate");
    return out;
}

struct Written {
    std::uint32_t offset, crc, compressedSize, size;
    std::uint16_t method;
};

} // namespace

std::vector<std::uint8_t> bytesOf(const std::string& text) {
    return {text.begin(), text.end()};
}

ZipEntry ZipEntry::stored(std::string name, const std::string& text) {
    ZipEntry e;
    e.name = std::move(name);
    e.data = bytesOf(text);
    return e;
}
ZipEntry ZipEntry::deflated(std::string name, const std::string& text) {
    ZipEntry e = stored(std::move(name), text);
    e.deflate = true;
    e.method = 8;
    return e;
}
ZipEntry ZipEntry::directory(std::string name) {
    ZipEntry e;
    e.name = std::move(name);
    // 0x10 is the MS-DOS directory attribute. The name is written as given, so a trailing slash is
    // up to the caller.
    e.externalAttributes = 0x10;
    return e;
}

ZipBuilder& ZipBuilder::add(ZipEntry entry) {
    entries_.push_back(std::move(entry));
    return *this;
}

ZipBuilder& ZipBuilder::addAlias(std::size_t entryIndex, std::optional<std::uint32_t> recordedSize) {
    aliases_.emplace_back(entryIndex, recordedSize);
    return *this;
}

std::vector<std::uint8_t> ZipBuilder::build() const {
    std::vector<std::uint8_t> out;
    std::vector<Written> written;
    for (const ZipEntry& e : entries_) {
        // The deflate flag alone decides how the body is encoded; method is merely the number
        // written in the headers, so the two can disagree on purpose.
        const std::vector<std::uint8_t> body = e.deflate ? rawDeflate(e.data) : e.data;
        Written w{};
        w.offset = std::uint32_t(out.size());
        // The CRC covers the uncompressed bytes, as zip requires, not the body.
        w.crc = e.recordedCrc.value_or(std::uint32_t(crc32(0, e.data.data(), uInt(e.data.size()))));
        w.compressedSize = std::uint32_t(body.size());
        w.size = e.recordedSize.value_or(std::uint32_t(e.data.size()));
        w.method = e.method;
        put32(out, 0x04034b50);
        put16(out, 20);
        put16(out, 0);
        put16(out, w.method);
        put16(out, 0);
        // A DOS date of 0x21 is day 1, month 1, year 1980; with the fixed time of zero, equal
        // entries give equal bytes.
        put16(out, 0x21);
        put32(out, w.crc);
        put32(out, w.compressedSize);
        put32(out, w.size);
        put16(out, std::uint32_t(e.name.size()));
        put16(out, 0);
        out.insert(out.end(), e.name.begin(), e.name.end());
        out.insert(out.end(), body.begin(), body.end());
        written.push_back(w);
    }

    const auto centralStart = std::uint32_t(out.size());
    std::size_t records = 0;
    const auto central = [&](const ZipEntry& e, const Written& w, std::uint32_t size) {
        put32(out, 0x02014b50);
        put16(out, 20);
        put16(out, 20);
        put16(out, 0);
        put16(out, w.method);
        put16(out, 0);
        put16(out, 0x21);
        put32(out, w.crc);
        put32(out, w.compressedSize);
        put32(out, size);
        put16(out, std::uint32_t(e.name.size()));
        put16(out, 0);
        put16(out, 0);
        put16(out, 0);
        put16(out, 0);
        put32(out, e.externalAttributes);
        put32(out, w.offset);
        out.insert(out.end(), e.name.begin(), e.name.end());
        ++records;
    };
    for (std::size_t i = 0; i < entries_.size(); ++i) central(entries_[i], written[i], written[i].size);
    // Aliases come after the records of all entries and share the name, offset and CRC of their
    // target. A bad index throws std::out_of_range here, not in addAlias.
    for (const auto& [index, size] : aliases_)
        central(entries_.at(index), written.at(index), size.value_or(written.at(index).size));

    // Measured before the end record is appended, or its bytes would count as directory.
    const auto centralSize = std::uint32_t(out.size()) - centralStart;
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    // Aliases count too: two entries and one alias give 3.
    put16(out, std::uint32_t(records));
    put16(out, std::uint32_t(records));
    put32(out, centralSize);
    put32(out, centralStart);
    put16(out, 0);
    return out;
}

} // namespace oqtest
