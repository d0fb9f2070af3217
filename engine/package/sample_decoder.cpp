#include "package/sample_decoder.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <utility>
#include <vector>

#include "package/resampler.h"

namespace oq {
namespace {

// Read-only view of the bytes for libsndfile's virtual I/O.
struct MemoryFile {
    const unsigned char* data;
    sf_count_t size;
    sf_count_t pos;
};

sf_count_t vioLength(void* user) {
    return static_cast<MemoryFile*>(user)->size;
}

sf_count_t vioSeek(sf_count_t offset, int whence, void* user) {
    auto* f = static_cast<MemoryFile*>(user);
    sf_count_t base = 0;
    switch (whence) {
    case SEEK_SET:
        base = 0;
        break;
    case SEEK_CUR:
        base = f->pos;
        break;
    case SEEK_END:
        base = f->size;
        break;
    default:
        return -1;
    }
    if (offset > 0 && base > SF_COUNT_MAX - offset) return -1;
    const sf_count_t to = base + offset;
    if (to < 0) return -1;
    f->pos = to; // past the end is allowed; reads there return nothing
    return f->pos;
}

sf_count_t vioRead(void* ptr, sf_count_t count, void* user) {
    auto* f = static_cast<MemoryFile*>(user);
    if (count <= 0 || f->pos >= f->size) return 0;
    const sf_count_t n = std::min(count, f->size - f->pos);
    std::memcpy(ptr, f->data + f->pos, static_cast<std::size_t>(n));
    f->pos += n;
    return n;
}

sf_count_t vioWrite(const void*, sf_count_t, void*) {
    return 0;
}

sf_count_t vioTell(void* user) {
    return static_cast<MemoryFile*>(user)->pos;
}

struct SndFile {
    SNDFILE* handle = nullptr;
    ~SndFile() {
        if (handle != nullptr) sf_close(handle);
    }
};

[[noreturn]] void fail(const char* message) {
    throw std::runtime_error(message);
}

bool acceptedContainer(int format, bool flacMagic) {
    const int major = format & SF_FORMAT_TYPEMASK;
    if (flacMagic) return major == SF_FORMAT_FLAC;
    return major == SF_FORMAT_WAV || major == SF_FORMAT_WAVEX || major == SF_FORMAT_RF64 || major == SF_FORMAT_W64 ||
           major == SF_FORMAT_AIFF;
}

// Values that would only become denormals (or are not numbers at all) are
// silence: later stages must never see them.
inline float clean(float v) {
    return std::isfinite(v) && !(std::fabs(v) < 1e-20f) ? v : 0.0f;
}

// Refuses a sample that would pass the frame limit or the memory left once
// `frames` frames of the file are resampled to the engine's rate.
void checkCost(std::int64_t frames, double fileRate, double targetRate, int outChannels, std::uint64_t maxBytes) {
    const std::int64_t out = resampledLength(frames, fileRate, targetRate);
    if (out > kMaxSampleFrames) fail(kTooLongAtEngineRate);
    const auto bytes = static_cast<std::uint64_t>(out) * static_cast<std::uint64_t>(outChannels) * sizeof(float);
    if (bytes > maxBytes) fail(kOverSampleBudget);
}

// The channel at the engine's rate; the file's samples are released as soon
// as they are no longer needed, so a long file is not held twice over.
std::vector<float> toEngineRate(std::vector<float>& samples, double fileRate, double targetRate) {
    if (fileRate == targetRate) return std::move(samples); // resample() would copy them unchanged
    std::vector<float> out = resample(samples, fileRate, targetRate);
    std::vector<float>().swap(samples);
    return out;
}

} // namespace

std::uint64_t sampleBytes(const SampleData& sample) {
    return (static_cast<std::uint64_t>(sample.L.size()) + sample.R.size()) * sizeof(float);
}

std::unique_ptr<SampleData> decodeSample(const void* bytes, std::size_t size, double targetRate,
                                         std::uint64_t maxBytes) {
    if (size < 12) fail("audio file too small");
    const auto* data = static_cast<const unsigned char*>(bytes);
    const bool flacMagic = std::memcmp(data, "fLaC", 4) == 0;

    MemoryFile mem{data, static_cast<sf_count_t>(size), 0};
    SF_VIRTUAL_IO vio{vioLength, vioSeek, vioRead, vioWrite, vioTell};
    SF_INFO info{};
    SndFile file;
    file.handle = sf_open_virtual(&vio, SFM_READ, &info, &mem);
    if (file.handle == nullptr || !acceptedContainer(info.format, flacMagic)) fail("not a readable WAV or FLAC file");

    if (info.channels < 1 || info.channels > 8) fail("unsupported channel count");
    if (info.samplerate < 8000 || info.samplerate > 384000) fail("unsupported sample rate");
    const int channels = info.channels;
    const bool stereo = channels > 1;
    const int outChannels = stereo ? 2 : 1;
    const auto rate = static_cast<double>(info.samplerate);
    // A header may promise more frames than the file holds, or say nothing
    // (some FLAC streams); the count read is checked again while reading.
    const bool lengthKnown = info.frames >= 0 && info.frames != SF_COUNT_MAX;
    if (lengthKnown) {
        if (info.frames > kMaxSampleFrames) fail("sample longer than 5 minutes");
        checkCost(info.frames, rate, targetRate, outChannels, maxBytes);
    }

    constexpr sf_count_t kChunk = 16384;
    std::vector<float> chunk(static_cast<std::size_t>(kChunk * channels));
    std::vector<float> left, right;
    const sf_count_t expect = lengthKnown ? info.frames : 0;
    left.reserve(static_cast<std::size_t>(expect));
    if (stereo) right.reserve(static_cast<std::size_t>(expect));
    sf_count_t total = 0;
    for (;;) {
        const sf_count_t got = sf_readf_float(file.handle, chunk.data(), kChunk);
        if (got <= 0) break;
        total += got;
        if (total > kMaxSampleFrames) fail("sample longer than 5 minutes");
        checkCost(total, rate, targetRate, outChannels, maxBytes);
        for (sf_count_t f = 0; f < got; ++f) {
            const float* frame = &chunk[static_cast<std::size_t>(f * channels)];
            left.push_back(clean(frame[0]));
            if (stereo) right.push_back(clean(frame[1]));
        }
    }
    sf_close(file.handle);
    file.handle = nullptr;
    std::vector<float>().swap(chunk);

    auto out = std::make_unique<SampleData>();
    out->stereo = stereo;
    out->L = toEngineRate(left, rate, targetRate);
    if (stereo) out->R = toEngineRate(right, rate, targetRate);
    return out;
}

} // namespace oq
