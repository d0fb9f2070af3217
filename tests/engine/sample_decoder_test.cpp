// Decoding sample assets: accepted containers, the checks and their order,
// channel selection, the flush of unusable values, and the frame limit.
#include <gtest/gtest.h>

#include <sndfile.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

#include "package/sample_decoder.h"
#include "support/alloc_guard.h"
#include "support/audio_fixtures.h"

namespace {

using oqtest::ByteVec;
using oqtest::WavFormat;

std::string decodeError(const ByteVec& bytes, double rate = 48000.0,
                        std::uint64_t maxBytes = oq::kMaxPackageSampleBytes) {
    try {
        oq::decodeSample(bytes.data(), bytes.size(), rate, maxBytes);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

// Interleaved 16-bit ramp: channel c, frame f -> 100 * c + f.
std::vector<double> ramp(int channels, int frames) {
    std::vector<double> v;
    for (int f = 0; f < frames; ++f)
        for (int c = 0; c < channels; ++c) v.push_back(100.0 * c + f);
    return v;
}

TEST(SampleDecoder, RefusesWithTheRightMessage) {
    struct Case {
        const char* name;
        ByteVec bytes;
        const char* message;
    };
    const ByteVec garbage12(12, 0x5A);
    ByteVec flacLookalike = {'f', 'L', 'a', 'C'};
    flacLookalike.resize(64, 0);
    // A valid WAV whose first bytes claim FLAC: the magic decides, so FLAC it must be.
    ByteVec wavAsFlac = oqtest::wavFile({1, 48000, 16, false}, ramp(1, 64));
    std::memcpy(wavAsFlac.data(), "fLaC", 4);
    // A valid FLAC without its magic is not decoded as anything.
    ByteVec flac =
        oqtest::encodeWithSndfile(SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 1, 48000, std::vector<float>(64, 0.25f));
    ASSERT_FALSE(flac.empty());
    ByteVec flacNoMagic = flac;
    flacNoMagic[0] = 'F';
    const std::vector<float> tone(256, 0.1f);
    const Case cases[] = {
        {"11 bytes", ByteVec(11, 0), "audio file too small"},
        {"empty", ByteVec(), "audio file too small"},
        {"12 bytes of garbage", garbage12, "not a readable WAV or FLAC file"},
        {"fLaC and zeros", flacLookalike, "not a readable WAV or FLAC file"},
        {"WAV behind a fLaC magic", wavAsFlac, "not a readable WAV or FLAC file"},
        {"FLAC without magic", flacNoMagic, "not a readable WAV or FLAC file"},
        {"AU container", oqtest::encodeWithSndfile(SF_FORMAT_AU | SF_FORMAT_PCM_16, 1, 48000, tone),
         "not a readable WAV or FLAC file"},
        {"CAF container", oqtest::encodeWithSndfile(SF_FORMAT_CAF | SF_FORMAT_PCM_16, 1, 48000, tone),
         "not a readable WAV or FLAC file"},
        {"Ogg Vorbis", oqtest::encodeWithSndfile(SF_FORMAT_OGG | SF_FORMAT_VORBIS, 1, 48000, tone),
         "not a readable WAV or FLAC file"},
        {"9 channels", oqtest::wavFile({9, 48000, 16, false}, ramp(9, 8)), "unsupported channel count"},
        {"9 channels at 4000 Hz", oqtest::wavFile({9, 4000, 16, false}, ramp(9, 8)), "unsupported channel count"},
        {"4000 Hz", oqtest::wavFile({1, 4000, 16, false}, ramp(1, 8)), "unsupported sample rate"},
        {"7999 Hz", oqtest::wavFile({1, 7999, 16, false}, ramp(1, 8)), "unsupported sample rate"},
        {"384001 Hz", oqtest::wavFile({1, 384001, 16, false}, ramp(1, 8)), "unsupported sample rate"},
    };
    for (const Case& c : cases) {
        if (c.bytes.empty() && std::string(c.name) != "empty") {
            ADD_FAILURE() << "fixture not built: " << c.name;
            continue;
        }
        EXPECT_EQ(decodeError(c.bytes), c.message) << c.name;
    }
}

TEST(SampleDecoder, AcceptsTheWavFamilyAndFlac) {
    std::vector<float> stereo;
    for (int f = 0; f < 300; ++f) {
        stereo.push_back(static_cast<float>(f) / 1024.0f);
        stereo.push_back(-static_cast<float>(f) / 2048.0f);
    }
    struct Case {
        const char* name;
        int format;
    };
    const Case cases[] = {
        {"WAV", SF_FORMAT_WAV | SF_FORMAT_PCM_16},     {"WAV float", SF_FORMAT_WAV | SF_FORMAT_FLOAT},
        {"WAVEX", SF_FORMAT_WAVEX | SF_FORMAT_PCM_24}, {"RF64", SF_FORMAT_RF64 | SF_FORMAT_PCM_16},
        {"Wave64", SF_FORMAT_W64 | SF_FORMAT_PCM_16},  {"AIFF", SF_FORMAT_AIFF | SF_FORMAT_PCM_16},
        {"FLAC", SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
    };
    for (const Case& c : cases) {
        const ByteVec bytes = oqtest::encodeWithSndfile(c.format, 2, 48000, stereo);
        ASSERT_FALSE(bytes.empty()) << c.name;
        auto s = oq::decodeSample(bytes.data(), bytes.size(), 48000.0);
        ASSERT_TRUE(s->stereo) << c.name;
        ASSERT_EQ(s->L.size(), 300u) << c.name;
        ASSERT_EQ(s->R.size(), 300u) << c.name;
        for (std::size_t f = 0; f < 300; ++f) {
            EXPECT_EQ(s->L[f], stereo[2 * f]) << c.name << " frame " << f;
            EXPECT_EQ(s->R[f], stereo[2 * f + 1]) << c.name << " frame " << f;
        }
    }
}

TEST(SampleDecoder, KeepsTheFirstTwoChannelsOfHandBuiltWavs) {
    struct Case {
        int channels;
        bool stereo;
    };
    for (const Case c : {Case{1, false}, Case{2, true}, Case{6, true}, Case{8, true}}) {
        const ByteVec bytes = oqtest::wavFile({c.channels, 48000, 16, false}, ramp(c.channels, 50));
        auto s = oq::decodeSample(bytes.data(), bytes.size(), 48000.0);
        EXPECT_EQ(s->stereo, c.stereo) << c.channels;
        ASSERT_EQ(s->L.size(), 50u);
        EXPECT_EQ(s->R.size(), c.stereo ? 50u : 0u);
        for (std::size_t f = 0; f < 50; ++f) {
            EXPECT_EQ(s->L[f], static_cast<float>(f) / 32768.0f);
            if (c.stereo) {
                EXPECT_EQ(s->R[f], static_cast<float>(100 + f) / 32768.0f);
            }
        }
    }
}

TEST(SampleDecoder, FlushesTinyAndNonFiniteValuesAtTheSameRate) {
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<double> in = {0.5, 1e-21, -1e-21, 1e-19, std::nan(""), inf, -inf, -0.25, 2.0, -1e-30};
    const std::vector<float> expect = {0.5f, 0.0f, 0.0f, 1e-19f, 0.0f, 0.0f, 0.0f, -0.25f, 2.0f, 0.0f};
    const ByteVec bytes = oqtest::wavFile({1, 44100, 32, true}, in);
    auto s = oq::decodeSample(bytes.data(), bytes.size(), 44100.0);
    ASSERT_EQ(s->L.size(), expect.size());
    for (std::size_t i = 0; i < expect.size(); ++i) {
        EXPECT_EQ(s->L[i], expect[i]) << i;
        EXPECT_FALSE(std::signbit(s->L[i]) && s->L[i] == 0.0f) << i;
    }
}

TEST(SampleDecoder, ResamplesToTheTargetRate) {
    struct Case {
        int fileRate;
        double target;
        int frames;
        std::size_t expectFrames;
    };
    const Case cases[] = {
        {44100, 48000.0, 44100, 48000},
        {48000, 24000.0, 4800, 2400},
        {48000, 48000.0, 1000, 1000},
        {44100, 48000.0, 0, 0},
    };
    for (const Case& c : cases) {
        std::vector<double> v(static_cast<std::size_t>(c.frames * 2), 1000.0);
        const ByteVec bytes = oqtest::wavFile({2, c.fileRate, 16, false}, v);
        auto s = oq::decodeSample(bytes.data(), bytes.size(), c.target);
        EXPECT_EQ(s->L.size(), c.expectFrames) << c.fileRate << " -> " << c.target;
        EXPECT_EQ(s->R.size(), c.expectFrames) << c.fileRate << " -> " << c.target;
        if (c.expectFrames > 100) {
            // A constant stays constant away from the ends.
            EXPECT_NEAR(s->L[c.expectFrames / 2], 1000.0f / 32768.0f, 1e-4f);
        }
    }
}

// Patches a FLAC stream's STREAMINFO so that the total sample count is
// "unknown" (0), as streaming encoders write it.
void forgetFlacLength(ByteVec& flac) {
    ASSERT_GE(flac.size(), 42u);
    ASSERT_EQ(std::memcmp(flac.data(), "fLaC", 4), 0);
    ASSERT_EQ(flac[4] & 0x7F, 0); // first block is STREAMINFO
    flac[21] = static_cast<std::uint8_t>(flac[21] & 0xF0);
    flac[22] = flac[23] = flac[24] = flac[25] = 0;
}

TEST(SampleDecoder, FlacWithUnknownLengthDecodesFully) {
    std::vector<float> v(5000);
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<float>(static_cast<int>(i % 200) - 100) / 256.0f;
    ByteVec flac = oqtest::encodeWithSndfile(SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 1, 48000, v);
    forgetFlacLength(flac);
    auto s = oq::decodeSample(flac.data(), flac.size(), 48000.0);
    ASSERT_EQ(s->L.size(), v.size());
    for (std::size_t i = 0; i < v.size(); i += 97) EXPECT_EQ(s->L[i], v[i]) << i;
}

TEST(SampleDecoder, FrameLimitHoldsWhateverTheRateOrTheHeaderSays) {
    // 57,600,001 frames fail even at 384 kHz (2.5 minutes there).
    {
        ByteVec bytes = oqtest::wavFile({1, 384000, 8, false}, {});
        const auto frames = static_cast<std::uint32_t>(oq::kMaxSampleFrames + 1);
        auto put32 = [&](std::size_t at, std::uint32_t v) {
            for (int k = 0; k < 4; ++k)
                bytes[at + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(v >> (8 * k));
        };
        put32(4, 36 + frames + 1);
        put32(40, frames);
        bytes.resize(bytes.size() + frames + 1, 128); // 8-bit silence and the pad byte
        EXPECT_EQ(decodeError(bytes, 384000.0), "sample longer than 5 minutes");
    }
    // A small FLAC of silence that says nothing of its length expands past
    // the limit: the decode must stop while reading.
    {
        const std::vector<float> block(40000, 0.0f);
        const long blocks = oq::kMaxSampleFrames / 40000 + 1;
        ByteVec flac = oqtest::encodeRepeated(SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 1, 8000, block, blocks);
        forgetFlacLength(flac);
        EXPECT_LT(flac.size(), 2'000'000u);
        EXPECT_EQ(decodeError(flac, 8000.0), "sample longer than 5 minutes");
    }
}

// A file at a low rate multiplies when resampled: its length at the engine's
// rate is held to the frame limit too, decided from the header when it says,
// else while reading, and in both cases before the samples are allocated.
TEST(SampleDecoder, LengthAtTheEngineRateIsBoundedBeforeAllocating) {
    // 2 hours at 8 kHz: within the file's own limit, 345.6 M frames at 48 kHz.
    const ByteVec stated = oqtest::silentFlac(1, 8000, oq::kMaxSampleFrames);
    ASSERT_FALSE(stated.empty());
    EXPECT_LT(stated.size(), 2'000'000u);
    ByteVec unstated = stated;
    forgetFlacLength(unstated);
    struct Case {
        const ByteVec* file;
        double rate;
        std::size_t largest; // bound on any one allocation until the refusal
    };
    // Refused from the header: no audio buffer at all. Refused while reading:
    // the samples read so far (9.6 M frames at 48 kHz) in a growing vector.
    const Case cases[] = {{&stated, 48000.0, 1 << 20},
                          {&stated, 192000.0, 1 << 20},
                          {&unstated, 48000.0, 80u << 20},
                          {&unstated, 192000.0, 20u << 20}};
    for (const Case& c : cases) {
        oqtest::LargestAllocation largest;
        EXPECT_EQ(decodeError(*c.file, c.rate), oq::kTooLongAtEngineRate) << c.rate;
        EXPECT_LT(largest.bytes(), c.largest) << c.rate << (c.file == &stated ? " stated" : " unstated");
    }
}

// The limit is exact: 9.6 M frames at 8 kHz are 57.6 M at 48 kHz and pass
// it (the smaller budget given here then refuses them, still from the
// header); one frame more does not. Loading the former in full is the slow
// test in sample_limit_test.cpp.
TEST(SampleDecoder, TheLengthLimitAtTheEngineRateIsExact) {
    constexpr long kFrames = oq::kMaxSampleFrames / 6;
    const std::uint64_t justShort = static_cast<std::uint64_t>(oq::kMaxSampleFrames) * 4 - 1;
    ByteVec over = oqtest::silentFlac(1, 8000, kFrames + 1);
    EXPECT_EQ(decodeError(over), oq::kTooLongAtEngineRate);
    forgetFlacLength(over);
    EXPECT_EQ(decodeError(over), oq::kTooLongAtEngineRate);
    oqtest::LargestAllocation largest;
    EXPECT_EQ(decodeError(oqtest::silentFlac(1, 8000, kFrames), 48000.0, justShort), oq::kOverSampleBudget);
    EXPECT_LT(largest.bytes(), 1u << 20);
}

// maxBytes bounds what the result holds at the engine's rate (both channels).
TEST(SampleDecoder, MemoryBoundCountsTheResampledChannels) {
    const ByteVec stereo = oqtest::silentFlac(2, 48000, 1000);
    EXPECT_EQ(decodeError(stereo, 48000.0, 8000), "");
    EXPECT_EQ(decodeError(stereo, 48000.0, 7999), oq::kOverSampleBudget);
    EXPECT_EQ(decodeError(oqtest::silentFlac(2, 48000, 1000, false), 48000.0, 7999), oq::kOverSampleBudget);
    // 1000 frames at 8 kHz are 6000 at 48 kHz.
    const ByteVec low = oqtest::silentFlac(1, 8000, 1000);
    EXPECT_EQ(decodeError(low, 48000.0, 24000), "");
    EXPECT_EQ(decodeError(low, 48000.0, 23999), oq::kOverSampleBudget);
    EXPECT_EQ(decodeError(low, 8000.0, 4000), "");
}

} // namespace
