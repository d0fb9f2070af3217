// The FFmpeg-backed reader on files the ffmpeg tool makes at test time: what
// it opens, its exact length, sample-exact reads at any start, tags, and the
// inputs it must refuse or cut short.
#include "audio_formats/audio_format_setup.h"
#include "audio_formats/ffmpeg_audio_format.h"
#include "support/encoded_audio.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <ostream>
#include <random>

namespace {

constexpr double kRate = 48000.0;
// Not a whole number of AAC frames: 62400 / 1024 is about 60.9. A reader that counted whole frames
// would report at least 61 * 1024 = 62464 for the m4a clip and fail the length test.
constexpr int kSamples = 62400; // 1.3 s

struct Encoding {
    // Also the test's name suffix and part of the clip's file name, so it must be unique and keep
    // to the letters, digits and underscores GoogleTest accepts.
    const char* name;
    const char* extension;
    juce::StringArray args;
    // The length the file must report: the source's when the container
    // carries the encoder's delay and padding, else the ffmpeg tool's own
    // decoded count (raw ADTS has nowhere to say either).
    bool sourceLength;
    // Samples of encoder delay the reader must keep: raw ADTS has nowhere to
    // name it, so its 1024 priming samples are part of the stream.
    int delay;
};

// GoogleTest finds this by argument-dependent lookup; without it a failing parameter would be
// printed as raw bytes.
void PrintTo(const Encoding& encoding, std::ostream* out) {
    *out << encoding.name;
}

// The tempo is written under a different key depending on the container: tmpo, TBPM or BPM. Raw
// ADTS has no tags of its own, so -write_id3v2 puts an ID3 tag in front of it; +use_metadata_tags
// lets the m4a carry a free-form key.
const Encoding kEncodings[] = {
    {"m4a", ".m4a", {"-c:a", "aac", "-movflags", "+use_metadata_tags", "-metadata", "tmpo=128"}, true, 0},
    {"adts", ".aac", {"-c:a", "aac", "-f", "adts", "-write_id3v2", "1", "-metadata", "TBPM=128"}, false, 1024},
    {"opus", ".opus", {"-c:a", "libopus", "-metadata", "BPM=128"}, true, 0},
    {"oggOpus", ".ogg", {"-c:a", "libopus", "-f", "ogg", "-metadata", "BPM=128"}, true, 0},
};

// The folder, the source and the encoded clips are shared by the whole suite, while each test gets
// its own format manager. A test must therefore leave file_ as it found it; those that need
// damaged input write it under a cut- or bad- name.
class FfmpegReader : public ::testing::TestWithParam<Encoding> {
  protected:
    static void SetUpTestSuite() {
        // createTempFile only picks an unused name and creates nothing, which is why a folder can
        // be made there next.
        folder_ = new juce::File(juce::File::createTempFile("oq-ffmpeg-reader"));
        ASSERT_TRUE(folder_->createDirectory());
        source_ = folder_->getChildFile("source.wav");
        juce::WavAudioFormat wav;
        ASSERT_TRUE(oqtest::writeAudio(wav, source_, oqtest::sweepBuffer(2, kSamples, kRate), kRate, 24));
    }
    static void TearDownTestSuite() {
        folder_->deleteRecursively();
        delete folder_;
    }

    void SetUp() override {
        oq::registerAudioFormats(manager_);
        file_ = folder_->getChildFile(juce::String("clip-") + GetParam().name + GetParam().extension);
        // The first test to need an encoding makes the clip and later ones reuse it, so the ffmpeg
        // tool runs once for each encoding and not for each test.
        if (!file_.existsAsFile()) {
            ASSERT_TRUE(oqtest::ffmpegEncode(source_, file_, GetParam().args));
        }
    }

    // Goes through the manager, so the choice among the registered formats is tested along with
    // the reader. Null means that no format could open the file.
    std::unique_ptr<juce::AudioFormatReader> open(const juce::File& f) {
        return std::unique_ptr<juce::AudioFormatReader>(manager_.createReaderFor(f));
    }

    // Reads from sample 0 over the reported length, so a length that is wrong shows up in the
    // tests that compare samples. The int cast suits these clips of about a second.
    static juce::AudioBuffer<float> readAll(juce::AudioFormatReader& r) {
        juce::AudioBuffer<float> out(static_cast<int>(r.numChannels), static_cast<int>(r.lengthInSamples));
        EXPECT_TRUE(r.read(&out, 0, out.getNumSamples(), 0, true, true));
        return out;
    }

    static inline juce::File* folder_ = nullptr;
    static inline juce::File source_;
    juce::AudioFormatManager manager_;
    juce::File file_;
};

TEST_P(FfmpegReader, OpensWithTheExactLengthTheRateAndTheTempo) {
    auto reader = open(file_);
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->getFormatName(), "FFmpeg audio");
    EXPECT_EQ(reader->sampleRate, kRate);
    EXPECT_EQ(reader->numChannels, 2u);
    EXPECT_TRUE(reader->usesFloatingPointData);
    const auto expected = GetParam().sourceLength ? kSamples : oqtest::ffmpegDecodedFrames(file_, 2);
    EXPECT_EQ(reader->lengthInSamples, expected);

    // The tempo tag under a name the assistant's inspection reads.
    const auto& tags = reader->metadataValues;
    // With neither tag present the empty default fails the comparison.
    const auto tempo = tags.getValue("TBPM", tags.getValue("bpm", {}));
    EXPECT_EQ(tempo, "128");
}

TEST_P(FfmpegReader, EncoderDelayHonouredSoTheSignalLinesUpWithTheSource) {
    auto reader = open(file_);
    ASSERT_NE(reader, nullptr);
    const auto decoded = readAll(*reader);
    // Made again with the arguments used for the source file. The changing pitch of a sweep gives
    // one clear best match, where a steady tone would match again at every period.
    const auto source = oqtest::sweepBuffer(2, kSamples, kRate);
    // Lossy codecs change the values, not the timing: the decoded sweep
    // lines up best with the source at the stream's own delay (0 where the
    // container names the encoder's delay: one left in would show as an
    // offset of about a thousand samples).
    for (int ch = 0; ch < 2; ++ch) {
        int bestLag = 0;
        // Lower than any sum that can occur, so the first lag is taken even when its sum is
        // negative.
        double best = -1e300;
        for (int lag = -1200; lag <= 1200; ++lag) {
            double sum = 0.0;
            // Leaving out 4800 samples at each end keeps i + lag inside the source: the lowest
            // index is 4800 - 1200 = 3600, the highest 57599 + 1200 = 58799.
            for (int i = 4800; i < kSamples - 4800; ++i)
                sum += double(decoded.getSample(ch, i)) * double(source.getSample(ch, i + lag));
            if (sum > best) {
                best = sum;
                bestLag = lag;
            }
        }
        // The sign is negative because the lag is applied to the source. With 1024 priming samples
        // in front, decoded sample i holds source sample i - 1024, so the best lag is -1024,
        // inside the 1200 searched.
        EXPECT_EQ(bestLag, -GetParam().delay) << "channel " << ch;
    }
}

// Samples must be equal, not just close. Frames of these codecs depend on the ones before, so a
// seek that starts decoding too near its target would give slightly different values.
TEST_P(FfmpegReader, ReadsAtAnyStartEqualThatSpanOfAWholeRead) {
    auto reader = open(file_);
    ASSERT_NE(reader, nullptr);
    const auto whole = readAll(*reader);
    const int length = whole.getNumSamples();

    // A fixed seed gives the same spans in every run, so a failure can be repeated.
    std::mt19937 random(7);
    // Forwards, backwards (decoding again from the start), across the end.
    std::vector<std::pair<int, int>> spans{{40000, 3000}, {5, 17}, {0, 1}, {length - 100, 400}, {31313, 9000}};
    // The start is always below the length, but up to 5000 samples may be asked for, so some spans
    // may run past the end.
    for (int i = 0; i < 6; ++i)
        spans.emplace_back(static_cast<int>(random() % static_cast<unsigned>(length)),
                           1 + static_cast<int>(random() % 5000));
    // One reader serves all spans in turn, so each read starts from where the one before left the
    // decoder: the step from 40000 back to 5 needs a real seek, which a fresh reader would not.
    for (const auto& [start, count] : spans) {
        juce::AudioBuffer<float> part(2, count);
        part.clear();
        ASSERT_TRUE(reader->read(&part, 0, count, start, true, true));
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < count; ++i) {
                // Past the end the reader has to give silence: {length - 100, 400} is 100 samples
                // of sound and then 300 zeros.
                const float want = start + i < length ? whole.getSample(ch, start + i) : 0.0f;
                ASSERT_EQ(part.getSample(ch, i), want) << "start " << start << " sample " << i;
            }
    }
}

TEST_P(FfmpegReader, ATruncatedFileGivesNoReaderOrACleanPrefix) {
    auto full = open(file_);
    ASSERT_NE(full, nullptr);
    const auto whole = readAll(*full);

    juce::MemoryBlock bytes;
    ASSERT_TRUE(file_.loadFileAsData(bytes));
    for (const double keep : {0.9, 0.5, 0.1}) {
        const auto cut = folder_->getChildFile(juce::String("cut-") + GetParam().name + GetParam().extension);
        ASSERT_TRUE(cut.replaceWithData(bytes.getData(), static_cast<size_t>(bytes.getSize() * keep)));
        auto reader = open(cut);
        // A valid outcome. An m4a written without faststart has its index at the end, so the cut
        // removes what is needed to open it.
        if (reader == nullptr) continue;
        ASSERT_LE(reader->lengthInSamples, whole.getNumSamples());
        // A reader that does open must offer at least one sample; a file with nothing to play
        // should give null instead.
        ASSERT_GT(reader->lengthInSamples, 0);
        const auto prefix = readAll(*reader);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < prefix.getNumSamples(); ++i)
                ASSERT_EQ(prefix.getSample(ch, i), whole.getSample(ch, i)) << keep << " at " << i;
    }
}

TEST_P(FfmpegReader, CorruptBytesNeverCrashAndReadsStayWithinTheLength) {
    juce::MemoryBlock bytes;
    ASSERT_TRUE(file_.loadFileAsData(bytes));
    std::mt19937 random(11);
    for (int round = 0; round < 8; ++round) {
        juce::MemoryBlock damaged(bytes);
        auto* data = static_cast<unsigned char*>(damaged.getData());
        // C++17 evaluates the right side first, so the seed fixes both value and position. A
        // position may come up twice, so at most 40 bytes change.
        for (int i = 0; i < 40; ++i) data[random() % damaged.getSize()] = static_cast<unsigned char>(random());
        const auto bad = folder_->getChildFile(juce::String("bad-") + GetParam().name + GetParam().extension);
        ASSERT_TRUE(bad.replaceWithData(damaged.getData(), damaged.getSize()));
        auto reader = open(bad);
        if (reader == nullptr) continue;
        EXPECT_LE(reader->numChannels, 8u);
        // Damage can lengthen a stream a little (a frame count read wrong), never by much.
        EXPECT_LT(reader->lengthInSamples, 4 * kSamples);
        juce::AudioBuffer<float> out(static_cast<int>(reader->numChannels), 4096);
        // Starting halfway forces a seek through damaged data. If the damage left fewer than 8192
        // samples, the span also runs past the end, and the read must still succeed.
        EXPECT_TRUE(reader->read(&out, 0, 4096, reader->lengthInSamples / 2, true, true));
    }
}

INSTANTIATE_TEST_SUITE_P(Encodings, FfmpegReader, ::testing::ValuesIn(kEncodings),
                         [](const auto& test) { return std::string(test.param.name); });

// Each test has a folder of its own. It is removed in TearDown, after the readers and streams
// local to the test body have been closed.
class FfmpegRefusals : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(folder.createDirectory());
        oq::registerAudioFormats(manager);
    }
    void TearDown() override { folder.deleteRecursively(); }

    // The manager goes by the extension when it picks formats to try, so the name decides which of
    // them gets to see the text.
    std::unique_ptr<juce::AudioFormatReader> openText(const juce::String& name, const juce::String& text) {
        const auto f = folder.getChildFile(name);
        EXPECT_TRUE(f.replaceWithText(text));
        return std::unique_ptr<juce::AudioFormatReader>(manager.createReaderFor(f));
    }

    juce::File folder = juce::File::createTempFile("oq-ffmpeg-refusals");
    juce::AudioFormatManager manager;
};

TEST_F(FfmpegRefusals, PlaylistsAndOtherContainersNeverOpenAnotherFileOrAddress) {
    // The target is a playable WAV: if a playlist were followed, a reader would come back and the
    // null check would fail. A missing target would give null either way and prove nothing.
    const auto secret = folder.getChildFile("secret.wav");
    juce::WavAudioFormat wav;
    ASSERT_TRUE(oqtest::writeAudio(wav, secret, oqtest::sineBuffer(1, 4800, kRate), kRate));
    const juce::String target = secret.getFullPathName();
    const std::pair<const char*, juce::String> cases[] = {
        {"hls.m4a", "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10,\nfile:" + target + "\n#EXT-X-ENDLIST\n"},
        {"concat.aac", "ffconcat version 1.0\nfile '" + target + "'\n"},
        {"playlist.opus", "[playlist]\nFile1=" + target + "\nNumberOfEntries=1\n"},
        {"sdp.ogg", "v=0\no=- 0 0 IN IP4 127.0.0.1\ns=x\nc=IN IP4 127.0.0.1\nt=0 0\nm=audio 9 RTP/AVP 0\n"},
        {"noise.m4a", juce::String::repeatedString("not audio at all ", 400)},
        {"empty.aac", ""},
    };
    for (const auto& [name, text] : cases) EXPECT_EQ(openText(name, text), nullptr) << name;
}

TEST_F(FfmpegRefusals, MoreThanEightChannelsGiveNoReader) {
    const auto source = folder.getChildFile("ten.wav");
    juce::WavAudioFormat wav;
    ASSERT_TRUE(oqtest::writeAudio(wav, source, oqtest::sineBuffer(10, 9600, kRate), kRate));
    const auto many = folder.getChildFile("ten.opus");
    // Mapping family 255 takes channels without a speaker layout; the other common families end at
    // eight.
    ASSERT_TRUE(oqtest::ffmpegEncode(source, many, {"-c:a", "libopus", "-mapping_family", "255"}));
    EXPECT_EQ(std::unique_ptr<juce::AudioFormatReader>(manager.createReaderFor(many)), nullptr);

    // Eight still open.
    const auto eightSource = folder.getChildFile("eight.wav");
    ASSERT_TRUE(oqtest::writeAudio(wav, eightSource, oqtest::sineBuffer(8, 9600, kRate), kRate));
    const auto eight = folder.getChildFile("eight.opus");
    // Same options as the ten-channel file, so the channel count is what makes the difference.
    ASSERT_TRUE(oqtest::ffmpegEncode(eightSource, eight, {"-c:a", "libopus", "-mapping_family", "255"}));
    std::unique_ptr<juce::AudioFormatReader> reader(manager.createReaderFor(eight));
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->numChannels, 8u);
    EXPECT_EQ(reader->lengthInSamples, 9600);
}

TEST_F(FfmpegRefusals, OggVorbisStaysWithJuceAndOggOpusComesToUs) {
    juce::OggVorbisAudioFormat vorbis;
    // Vorbis and Opus both use .ogg here, so the content, not the extension, has to decide which
    // format opens the file.
    const auto v = folder.getChildFile("v.ogg");
    ASSERT_TRUE(oqtest::writeAudio(vorbis, v, oqtest::sineBuffer(2, 9600, kRate), kRate, 16, {}, 4));
    std::unique_ptr<juce::AudioFormatReader> reader(manager.createReaderFor(v));
    ASSERT_NE(reader, nullptr);
    EXPECT_NE(reader->getFormatName(), "FFmpeg audio");

    const auto wavSource = folder.getChildFile("o.wav");
    juce::WavAudioFormat wav;
    ASSERT_TRUE(oqtest::writeAudio(wav, wavSource, oqtest::sineBuffer(2, 9600, kRate), kRate));
    const auto o = folder.getChildFile("o.ogg");
    ASSERT_TRUE(oqtest::ffmpegEncode(wavSource, o, {"-c:a", "libopus", "-f", "ogg"}));
    reader.reset(manager.createReaderFor(o));
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->getFormatName(), "FFmpeg audio");

    // A stream handed over whole (not a file) is read as well.
    oq::FfmpegAudioFormat format;
    // release() hands the stream over to the format; the true makes it delete the stream if
    // opening fails.
    reader.reset(format.createReaderFor(o.createInputStream().release(), true));
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->lengthInSamples, 9600);
}

} // namespace
