// inspect, decode and resample on files made at test time: JUCE's writers
// for WAV, AIFF, FLAC and Ogg Vorbis, the ffmpeg tool for M4A, ADTS AAC and
// Opus, and hand-made WAV headers that lie about their size and rate.
#include "files/audio_files.h"
#include "support/encoded_audio.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

namespace af = oq::audiofiles;

class AudioFiles : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(folder.createDirectory()); }
    void TearDown() override { folder.deleteRecursively(); }

    juce::File wav(const juce::String& name, const juce::AudioBuffer<float>& audio, double rate, int bits = 32,
                   const juce::StringPairArray& meta = {}) {
        const auto f = folder.getChildFile(name);
        juce::WavAudioFormat format;
        EXPECT_TRUE(oqtest::writeAudio(format, f, audio, rate, bits, meta));
        return f;
    }

    // The source at 48 kHz encoded by the ffmpeg tool with `args`.
    juce::File encoded(const juce::String& name, const juce::StringArray& args, int samples = 48000) {
        const auto source = wav(name + ".src.wav", oqtest::sweepBuffer(2, samples, 48000.0), 48000.0, 24);
        const auto f = folder.getChildFile(name);
        EXPECT_TRUE(oqtest::ffmpegEncode(source, f, args)) << name;
        return f;
    }

    // A 16-bit PCM WAV header with the given fields and `dataBytes` of
    // silence, whatever `claimedData` says.
    juce::File craftedWav(const juce::String& name, int channels, std::uint32_t rate, std::uint32_t claimedData,
                          int dataBytes) {
        juce::MemoryOutputStream out;
        const auto u32 = [&](std::uint32_t v) { out.writeInt(static_cast<int>(v)); };
        const auto u16 = [&](int v) { out.writeShort(static_cast<short>(v)); };
        out.write("RIFF", 4);
        u32(36 + claimedData);
        out.write("WAVEfmt ", 8);
        u32(16);
        u16(1);
        u16(channels);
        u32(rate);
        u32(rate * static_cast<std::uint32_t>(channels) * 2);
        u16(channels * 2);
        u16(16);
        out.write("data", 4);
        u32(claimedData);
        out.writeRepeatedByte(0, static_cast<size_t>(dataBytes));
        const auto f = folder.getChildFile(name);
        EXPECT_TRUE(f.replaceWithData(out.getData(), out.getDataSize()));
        return f;
    }

    juce::File folder = juce::File::createTempFile("oq-audio-files");
};

juce::StringPairArray acid(const juce::String& tempo) {
    juce::StringPairArray meta;
    meta.set(juce::WavAudioFormat::acidTempo, tempo);
    meta.set(juce::WavAudioFormat::acidBeats, "4");
    return meta;
}

TEST_F(AudioFiles, InspectFindsTheTempoInKeyOrderWithinBounds) {
    const auto audio = oqtest::sineBuffer(1, 4800, 48000.0);
    const struct {
        juce::File file;
        double bpm; // 0: none
    } cases[] = {
        {wav("acid128.wav", audio, 48000.0, 16, acid("128")), 128.0},
        {wav("acid400.wav", audio, 48000.0, 16, acid("400")), 0.0},
        {wav("acid20.wav", audio, 48000.0, 16, acid("20")), 0.0},
        {wav("acid399.wav", audio, 48000.0, 16, acid("399.5")), 399.5},
        {wav("plain.wav", audio, 48000.0), 0.0},
        // "tempo" comes before "bpm"; text that is no number, or out of
        // bounds, lets the next key speak.
        {encoded("tempo90.opus", {"-c:a", "libopus", "-metadata", "TEMPO=90", "-metadata", "BPM=128"}, 4800), 90.0},
        {encoded("tempoText.opus", {"-c:a", "libopus", "-metadata", "TEMPO=fast", "-metadata", "BPM=128"}, 4800),
         128.0},
        {encoded("tempo500.opus", {"-c:a", "libopus", "-metadata", "TEMPO=500", "-metadata", "BPM=127.5"}, 4800),
         127.5},
        {encoded("bpm.aac", {"-c:a", "aac", "-f", "adts", "-write_id3v2", "1", "-metadata", "TBPM=140"}, 4800), 140.0},
        {encoded("bpm.m4a", {"-c:a", "aac", "-movflags", "+use_metadata_tags", "-metadata", "tmpo=96"}, 4800), 96.0},
    };
    for (const auto& c : cases) {
        const auto info = af::inspect(c.file, 96);
        ASSERT_TRUE(info.ok) << c.file.getFileName();
        EXPECT_EQ(info.hasBpm, c.bpm > 0.0) << c.file.getFileName();
        EXPECT_DOUBLE_EQ(info.bpm, c.bpm) << c.file.getFileName();
    }
}

TEST_F(AudioFiles, InspectReadsEveryFormatWeRegister) {
    const auto audio = oqtest::sweepBuffer(2, 48000, 48000.0);
    juce::AiffAudioFormat aiff;
    juce::FlacAudioFormat flac;
    juce::OggVorbisAudioFormat vorbis;
    const auto aiffFile = folder.getChildFile("a.aiff");
    const auto flacFile = folder.getChildFile("a.flac");
    const auto oggFile = folder.getChildFile("a.ogg");
    ASSERT_TRUE(oqtest::writeAudio(aiff, aiffFile, audio, 48000.0, 16));
    ASSERT_TRUE(oqtest::writeAudio(flac, flacFile, audio, 48000.0, 16));
    ASSERT_TRUE(oqtest::writeAudio(vorbis, oggFile, audio, 48000.0, 16, {}, 4));
    const juce::File files[] = {
        wav("a.wav", audio, 48000.0),
        aiffFile,
        flacFile,
        oggFile,
        encoded("a.m4a", {"-c:a", "aac"}),
        encoded("a.aac", {"-c:a", "aac", "-f", "adts"}),
        encoded("a.opus", {"-c:a", "libopus"}),
        encoded("opus.ogg", {"-c:a", "libopus", "-f", "ogg"}),
    };
    for (const auto& f : files) {
        const auto info = af::inspect(f, 96);
        ASSERT_TRUE(info.ok) << f.getFileName();
        EXPECT_EQ(info.sampleRate, 48000.0) << f.getFileName();
        EXPECT_EQ(info.channels, 2) << f.getFileName();
        EXPECT_NEAR(info.seconds, 1.0, 0.025) << f.getFileName(); // raw ADTS keeps its 1024 priming samples
        EXPECT_EQ(info.peaks.size(), 96) << f.getFileName();

        // decode gives exactly the reader's length, stereo, at the file's rate.
        std::unique_ptr<juce::AudioFormatReader> reader(af::formats().createReaderFor(f));
        ASSERT_NE(reader, nullptr);
        const auto decoded = af::decode(f, 48000.0, 60.0);
        ASSERT_NE(decoded, nullptr) << f.getFileName();
        EXPECT_EQ(decoded->getNumSamples(), reader->lengthInSamples) << f.getFileName();
        EXPECT_EQ(decoded->getNumChannels(), 2);
    }
    EXPECT_FALSE(af::inspect(folder.getChildFile("missing.wav"), 96).ok);
    const auto text = folder.getChildFile("text.m4a");
    ASSERT_TRUE(text.replaceWithText("hello"));
    const auto none = af::inspect(text, 96);
    EXPECT_FALSE(none.ok);
    EXPECT_EQ(none.peaks.size(), 0);
    EXPECT_EQ(none.channels, 0);
}

TEST_F(AudioFiles, PeakBuckets) {
    // 50 samples: 50 buckets of one sample.
    juce::AudioBuffer<float> short_(1, 50);
    for (int i = 0; i < 50; ++i) short_.setSample(0, i, i % 2 == 0 ? -(i + 1) / 100.0f : (i + 1) / 100.0f);
    auto info = af::inspect(wav("50.wav", short_, 48000.0), 96);
    ASSERT_EQ(info.peaks.size(), 50);
    for (int i = 0; i < 50; ++i) EXPECT_NEAR(double(info.peaks[i]), (i + 1) / 50.0, 1e-6) << i;

    // 1000 samples: 96 buckets of 10; the last 40 samples (loud) are not looked at.
    juce::AudioBuffer<float> long_(2, 1000);
    for (int i = 0; i < 1000; ++i) {
        long_.setSample(0, i, i < 960 ? (i + 1) / 1000.0f : 1.0f);
        long_.setSample(1, i, i < 960 && i % 10 == 9 ? -0.5f : 0.0f);
    }
    info = af::inspect(wav("1000.wav", long_, 48000.0), 96);
    ASSERT_EQ(info.peaks.size(), 96);
    // Each bucket's peak is the larger of its first channel's ramp and the
    // second channel's -0.5; the largest is the ramp's 0.96.
    for (int b = 0; b < 96; ++b)
        EXPECT_NEAR(double(info.peaks[b]), std::max((b * 10 + 10) / 1000.0, 0.5) / 0.96, 1e-6) << b;

    // Silence: 96 zeros.
    juce::AudioBuffer<float> silent(2, 48000);
    silent.clear();
    info = af::inspect(wav("silent.wav", silent, 48000.0, 16), 96);
    ASSERT_EQ(info.peaks.size(), 96);
    for (const auto& p : info.peaks) EXPECT_EQ(double(p), 0.0);
}

TEST_F(AudioFiles, DecodeLengths) {
    const auto at44 = wav("44.wav", oqtest::sweepBuffer(2, 44100, 44100.0), 44100.0);
    const auto mono = wav("mono.wav", oqtest::sweepBuffer(1, 44100, 44100.0), 44100.0);
    const auto three = wav("three.wav", oqtest::sweepBuffer(3, 1000, 44100.0), 44100.0);
    const struct {
        juce::File file;
        double target;
        double maxSeconds;
        int samples;
        int channels;
    } cases[] = {
        {at44, 48000.0, 10.0, 48000, 2}, {at44, 44100.3, 10.0, 44100, 2}, // within 0.5 Hz: unchanged
        {at44, 0.0, 10.0, 44100, 2},                                      // no target: unchanged
        {at44, 44100.0, 0.5, 22050, 2},  {at44, 22050.0, 0.5, 11025, 2},
        {at44, 96000.0, 1.0, 96000, 2},  {at44, 44100.0, 0.0, 0, 2},
        {mono, 48000.0, 10.0, 48000, 1}, {three, 44100.0, 10.0, 1000, 2}, // at most two channels
    };
    for (const auto& c : cases) {
        const auto out = af::decode(c.file, c.target, c.maxSeconds);
        ASSERT_NE(out, nullptr) << c.file.getFileName() << " " << c.target;
        EXPECT_EQ(out->getNumSamples(), c.samples) << c.file.getFileName() << " " << c.target;
        EXPECT_EQ(out->getNumChannels(), c.channels) << c.file.getFileName();
    }
    // Unchanged means the very samples.
    const auto same = af::decode(at44, 44100.3, 10.0);
    const auto source = oqtest::sweepBuffer(2, 44100, 44100.0);
    for (int i = 0; i < 44100; i += 97) ASSERT_EQ(same->getSample(1, i), source.getSample(1, i));
}

TEST_F(AudioFiles, ResampleInChunksEqualsOneWholeInterpolatorRun) {
    // Longer than one reading chunk, so chunk edges are crossed.
    const auto in = oqtest::sweepBuffer(2, 200003, 44100.0);
    for (const auto& [from, to] :
         std::vector<std::pair<double, double>>{{44100, 48000}, {192000, 44100}, {8000, 384000}}) {
        const auto out = af::resample(in, from, to);
        const auto expected = static_cast<int>(std::ceil(in.getNumSamples() * to / from));
        ASSERT_EQ(out.getNumSamples(), expected) << from << " -> " << to;
        // The reference: one interpolator over the whole input, zeros after it.
        std::vector<float> padded(static_cast<size_t>(in.getNumSamples()) + static_cast<size_t>(from / to * 4 + 64) +
                                      static_cast<size_t>(expected * (from / to)) -
                                      static_cast<size_t>(in.getNumSamples()) + 16,
                                  0.0f);
        for (int ch = 0; ch < 2; ++ch) {
            std::fill(padded.begin(), padded.end(), 0.0f);
            std::memcpy(padded.data(), in.getReadPointer(ch), sizeof(float) * static_cast<size_t>(in.getNumSamples()));
            std::vector<float> reference(static_cast<size_t>(expected));
            juce::LagrangeInterpolator interpolator;
            interpolator.process(from / to, padded.data(), reference.data(), expected);
            for (int i = 0; i < expected; ++i)
                ASSERT_EQ(out.getSample(ch, i), reference[static_cast<size_t>(i)])
                    << from << " ch " << ch << " at " << i;
        }
    }
    EXPECT_EQ(af::resample(in, 48000.0, 48000.4).getNumSamples(), in.getNumSamples());
    EXPECT_EQ(af::resample(in, 0.0, 48000.0).getNumSamples(), in.getNumSamples());
}

TEST_F(AudioFiles, CraftedHeadersAreRefusedBeforeAnyLargeAllocation) {
    // Rates outside 8 kHz to 384 kHz.
    for (const std::uint32_t rate : {1u, 4000u, 400000u, 2000000000u}) {
        const auto f = craftedWav("rate" + juce::String(rate) + ".wav", 2, rate, 4000, 4000);
        EXPECT_EQ(af::decode(f, 48000.0, 10.0), nullptr) << rate;
    }
    // A FLAC header that claims billions of samples of stereo (JUCE takes the
    // count as it stands): over the budget, whatever the rate asked for.
    const auto huge = folder.getChildFile("huge.flac");
    juce::FlacAudioFormat flac;
    ASSERT_TRUE(oqtest::writeAudio(flac, huge, oqtest::sineBuffer(2, 4800, 48000.0), 48000.0, 16));
    juce::MemoryBlock flacBytes;
    ASSERT_TRUE(huge.loadFileAsData(flacBytes));
    auto* info = static_cast<unsigned char*>(flacBytes.getData()) + 8; // STREAMINFO
    info[13] = static_cast<unsigned char>(info[13] | 0x0F);            // low 4 bits: top of the 36-bit count
    std::memset(info + 14, 0xFF, 4);
    ASSERT_TRUE(huge.replaceWithData(flacBytes.getData(), flacBytes.getSize()));
    std::unique_ptr<juce::AudioFormatReader> claimed(af::formats().createReaderFor(huge));
    ASSERT_NE(claimed, nullptr);
    ASSERT_GE(claimed->lengthInSamples, juce::int64{0xFFFFFFFF});
    EXPECT_EQ(af::decode(huge, 0.0, 1.0e9), nullptr);
    EXPECT_EQ(af::decode(huge, 384000.0, 3600.0), nullptr);
    // Within the budget, asking for less than it claims is fine.
    const auto part = af::decode(huge, 0.0, 0.05);
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(part->getNumSamples(), 2400);
    // A target rate beyond the bounds is refused too.
    const auto fine = wav("fine.wav", oqtest::sineBuffer(1, 480, 48000.0), 48000.0);
    EXPECT_EQ(af::decode(fine, 1.0e9, 1.0), nullptr);
    EXPECT_EQ(af::decode(fine, 100.0, 1.0), nullptr);
    EXPECT_TRUE(af::fitsDecodeBudget(192000LL * 600, 2)); // ten stereo minutes at 192 kHz
    EXPECT_TRUE(af::fitsDecodeBudget(af::kDecodeBudgetBytes / 8, 2));
    EXPECT_FALSE(af::fitsDecodeBudget(af::kDecodeBudgetBytes / 8 + 1, 2));
    EXPECT_FALSE(af::fitsDecodeBudget(-1, 2));

    // Truncated and corrupt compressed files: null, or a bounded buffer.
    const auto m4a = encoded("t.m4a", {"-c:a", "aac"});
    juce::MemoryBlock bytes;
    ASSERT_TRUE(m4a.loadFileAsData(bytes));
    const auto cut = folder.getChildFile("cut.m4a");
    ASSERT_TRUE(cut.replaceWithData(bytes.getData(), bytes.getSize() / 2));
    EXPECT_EQ(af::decode(cut, 48000.0, 10.0), nullptr); // the index sits at the end
    EXPECT_FALSE(af::inspect(cut, 96).ok);
    const auto ogg = encoded("t.opus", {"-c:a", "libopus"});
    const auto whole = af::decode(ogg, 48000.0, 10.0);
    ASSERT_NE(whole, nullptr);
    bytes.reset(); // loadFileAsData appends
    ASSERT_TRUE(ogg.loadFileAsData(bytes));
    // Cut inside the last page (the muxer writes a second of audio per page):
    // what the complete pages hold, as a whole decode gives it.
    const auto cutOgg = folder.getChildFile("cut.opus");
    ASSERT_TRUE(cutOgg.replaceWithData(bytes.getData(), bytes.getSize() - 200));
    const auto prefix = af::decode(cutOgg, 48000.0, 10.0);
    ASSERT_NE(prefix, nullptr);
    EXPECT_GT(prefix->getNumSamples(), 0);
    EXPECT_LT(prefix->getNumSamples(), whole->getNumSamples());
    for (int i = 0; i < prefix->getNumSamples(); i += 7)
        ASSERT_EQ(prefix->getSample(0, i), whole->getSample(0, i)) << i;
}

} // namespace
