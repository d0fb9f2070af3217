/*
 * Builds audio files in memory in two ways: wavFile lays out the RIFF bytes itself, while the
 * other builders have libsndfile write through virtual I/O callbacks. Those callbacks treat a
 * WriteBuffer, passed as the user pointer, as a seekable file. Its bytes are complete once
 * sf_close has run, so the handle is closed before the buffer is returned.
 */
#include "support/audio_fixtures.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace oqtest {
namespace {

void put16(ByteVec& b, std::uint32_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put32(ByteVec& b, std::uint32_t v) {
    // Low half first keeps the whole value little-endian: 0x12345678 becomes 78 56 34 12.
    put16(b, v & 0xFFFFu);
    put16(b, v >> 16);
}
void tag(ByteVec& b, const char* t) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(t[i]));
}

struct WriteBuffer {
    ByteVec bytes;
    sf_count_t pos = 0;
};

sf_count_t wLength(void* u) {
    return static_cast<sf_count_t>(static_cast<WriteBuffer*>(u)->bytes.size());
}
sf_count_t wSeek(sf_count_t off, int whence, void* u) {
    auto* w = static_cast<WriteBuffer*>(u);
    const sf_count_t base = whence == SEEK_SET   ? 0
                            : whence == SEEK_CUR ? w->pos
                                                 : static_cast<sf_count_t>(w->bytes.size());
    // Clamped at the start but not at the end; a later write past the end grows the buffer and
    // leaves zeros in the gap.
    w->pos = std::max<sf_count_t>(0, base + off);
    return w->pos;
}
sf_count_t wRead(void* p, sf_count_t n, void* u) {
    auto* w = static_cast<WriteBuffer*>(u);
    const sf_count_t size = static_cast<sf_count_t>(w->bytes.size());
    if (w->pos >= size) return 0;
    const sf_count_t k = std::min(n, size - w->pos);
    std::memcpy(p, w->bytes.data() + w->pos, static_cast<std::size_t>(k));
    w->pos += k;
    return k;
}
sf_count_t wWrite(const void* p, sf_count_t n, void* u) {
    auto* w = static_cast<WriteBuffer*>(u);
    const auto end = static_cast<std::size_t>(w->pos + n);
    // Grows but never shrinks, so rewriting a header after seeking back to 0 leaves the audio
    // behind it intact.
    if (w->bytes.size() < end) w->bytes.resize(end);
    std::memcpy(w->bytes.data() + w->pos, p, static_cast<std::size_t>(n));
    w->pos += n;
    return n;
}
sf_count_t wTell(void* u) {
    return static_cast<WriteBuffer*>(u)->pos;
}

} // namespace

ByteVec wavFile(const WavFormat& format, const std::vector<double>& interleaved) {
    const int bytesPer = format.bits / 8;
    const auto dataSize = static_cast<std::uint32_t>(interleaved.size() * static_cast<std::size_t>(bytesPer));
    ByteVec b;
    tag(b, "RIFF");
    // Counts what follows this field: the WAVE tag, two chunk headers, 16 format bytes, the data
    // and its pad byte. Three mono 8-bit samples give 36 + 3 + 1 = 40, in a file of 48 bytes.
    put32(b, 4 + 8 + 16 + 8 + dataSize + (dataSize & 1u));
    tag(b, "WAVE");
    tag(b, "fmt ");
    put32(b, 16);
    put16(b, format.floatData ? 3 : 1);
    put16(b, static_cast<std::uint32_t>(format.channels));
    put32(b, static_cast<std::uint32_t>(format.sampleRate));
    put32(b, static_cast<std::uint32_t>(format.sampleRate * format.channels * bytesPer));
    put16(b, static_cast<std::uint32_t>(format.channels * bytesPer));
    put16(b, static_cast<std::uint32_t>(format.bits));
    tag(b, "data");
    put32(b, dataSize);
    for (double v : interleaved) {
        // This branch writes four bytes whatever format.bits says, so float data needs bits set to
        // 32 for the sizes in the header to agree.
        if (format.floatData) {
            const auto f = static_cast<float>(v);
            std::uint32_t u;
            std::memcpy(&u, &f, 4);
            put32(b, u);
            continue;
        }
        // Taking the low bytes of the two's complement value works for negative samples too: -2 at
        // 24 bits is written FE FF FF. A fraction is cut off toward zero.
        const auto iv = static_cast<std::int64_t>(v);
        for (int k = 0; k < bytesPer; ++k)
            b.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(iv) >> (8 * k)));
    }
    // RIFF chunks start on even offsets; the pad byte is not part of dataSize.
    if (dataSize & 1u) b.push_back(0);
    return b;
}

ByteVec encodeWithSndfile(int format, int channels, int sampleRate, const std::vector<float>& interleaved) {
    return encodeRepeated(format, channels, sampleRate, interleaved, 1);
}

ByteVec encodeRepeated(int format, int channels, int sampleRate, const std::vector<float>& block, long times) {
    WriteBuffer buf;
    SF_VIRTUAL_IO vio{wLength, wSeek, wRead, wWrite, wTell};
    SF_INFO info{};
    info.channels = channels;
    info.samplerate = sampleRate;
    info.format = format;
    SNDFILE* f = sf_open_virtual(&vio, SFM_WRITE, &info, &buf);
    if (f == nullptr) return {};
    // sf_writef_float takes frames, not samples: 96000 floats in stereo are 48000 frames. A
    // trailing partial frame is dropped.
    const sf_count_t frames = static_cast<sf_count_t>(block.size()) / channels;
    for (long t = 0; t < times; ++t) sf_writef_float(f, block.data(), frames);
    sf_close(f);
    return buf.bytes;
}

ByteVec silentFlac(int channels, int sampleRate, long frames, bool lengthInHeader) {
    WriteBuffer buf;
    SF_VIRTUAL_IO vio{wLength, wSeek, wRead, wWrite, wTell};
    SF_INFO info{};
    info.channels = channels;
    info.samplerate = sampleRate;
    info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open_virtual(&vio, SFM_WRITE, &info, &buf);
    if (f == nullptr) return {};
    constexpr long kBlock = 1 << 16;
    const std::vector<float> zeros(static_cast<std::size_t>(kBlock * channels), 0.0f);
    for (long done = 0; done < frames; done += kBlock)
        sf_writef_float(f, zeros.data(), std::min(kBlock, frames - done));
    sf_close(f);
    // Byte 25 is the last one patched, hence the minimum of 26. The upper four bits of byte 21
    // belong to the bits-per-sample field and have to survive.
    if (!lengthInHeader && buf.bytes.size() >= 26) {
        // STREAMINFO's 36-bit total sample count (bytes 21 to 25 of the
        // file): 0 means unknown, as streaming encoders leave it.
        buf.bytes[21] = static_cast<std::uint8_t>(buf.bytes[21] & 0xF0);
        buf.bytes[22] = buf.bytes[23] = buf.bytes[24] = buf.bytes[25] = 0;
    }
    return buf.bytes;
}

} // namespace oqtest
