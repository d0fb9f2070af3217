// The dataset builder on recordings made at test time: where the pieces
// fall, which are dropped, the archive's names and entries, its free
// sibling, memory that stays flat for a long recording, and a full disk that
// leaves nothing behind.
#include "files/dataset_builder.h"
#include "support/audio_fixtures.h"
#include "support/encoded_audio.h"
#include "support/file_size_limit.h"
#include "support/peak_memory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace {

namespace af = oq::audiofiles;

// Builds datasets from generated recordings and opens the resulting archives to compare entry
// names, lengths and format. The helpers form a chain: a recording is written to the test folder,
// a request points the builder at a datasets folder beside it, and the archive is read back. After
// a build the datasets folder is listed as well, because a success may leave only the archive and
// a failure nothing. The test folder and all it holds are deleted after each test.
class Dataset : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(folder.createDirectory()); }
    void TearDown() override { folder.deleteRecursively(); }

    // A 16-bit WAV of `seconds` whose channel c at time t is shape(c, t).
    juce::File recording(const juce::String& name, double seconds, double rate, int channels,
                         const std::function<float(int, double)>& shape) {
        const int n = static_cast<int>(std::lround(seconds * rate));
        juce::AudioBuffer<float> audio(channels, n);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < n; ++i) audio.setSample(c, i, shape(c, i / rate));
        const auto f = folder.getChildFile(name);
        juce::WavAudioFormat wav;
        EXPECT_TRUE(oqtest::writeAudio(wav, f, audio, rate, 16));
        return f;
    }
    juce::File tone(const juce::String& name, double seconds, double rate = 48000.0) {
        return recording(name, seconds, rate, 1,
                         [](int, double t) { return static_cast<float>(0.5 * std::sin(2.0 * M_PI * 440.0 * t)); });
    }

    af::DatasetRequest request(std::vector<juce::File> recordings, double split = 10.0,
                               const juce::String& model = "Night Drive") {
        af::DatasetRequest r;
        r.recordings = std::move(recordings);
        r.folder = folder.getChildFile("datasets");
        // The build folder lies inside the datasets folder, so leftInDatasets also sees anything
        // left of it.
        r.buildFolder = r.folder.getChildFile("build-0badcafe");
        r.modelName = af::datasetModelName(model);
        // The split is clamped here, before the builder sees it, so a case asking for 2 seconds
        // really builds with 4.
        r.splitSeconds = af::clampSplitSeconds(split);
        return r;
    }

    // Each entry's name and its length in samples at 48 kHz mono 16-bit.
    static std::vector<std::pair<juce::String, juce::int64>> entries(const juce::File& zipFile) {
        juce::ZipFile zip(zipFile);
        std::vector<std::pair<juce::String, juce::int64>> out;
        juce::WavAudioFormat wav;
        for (int i = 0; i < zip.getNumEntries(); ++i) {
            // The reader owns the entry's stream, and the flag has the stream deleted if no reader
            // can be made.
            std::unique_ptr<juce::AudioFormatReader> reader(wav.createReaderFor(zip.createStreamForEntry(i), true));
            EXPECT_NE(reader, nullptr);
            // Skipping an unreadable entry avoids a null reader and leaves the list short, which
            // the caller's count then shows.
            if (reader == nullptr) continue;
            EXPECT_EQ(reader->sampleRate, 48000.0);
            EXPECT_EQ(reader->numChannels, 1u);
            EXPECT_EQ(reader->bitsPerSample, 16u);
            out.emplace_back(zip.getEntry(i)->filename, reader->lengthInSamples);
        }
        return out;
    }

    // What the datasets folder holds, by name.
    juce::StringArray leftInDatasets() const {
        juce::StringArray names;
        for (const auto& f : folder.getChildFile("datasets").findChildFiles(juce::File::findFilesAndDirectories, true))
            names.add(f.getFileName());
        // Directory order is not fixed, so the names are sorted before they are compared or
        // printed.
        names.sort(false);
        return names;
    }

    juce::File folder = juce::File::createTempFile("oq-dataset");
};

TEST_F(Dataset, PiecesFallOnTheSplitLengthAndTheLastNeedsASecond) {
    // The silence covers exactly the second of three 10-second pieces, so pieces one and three
    // remain and must be numbered 000 and 001.
    const auto silentMiddle = [](int, double t) {
        return t >= 10.0 && t < 20.0 ? 0.0f : 0.5f * static_cast<float>(std::sin(2.0 * M_PI * 220.0 * t));
    };
    struct Case {
        const char* name;
        std::function<std::vector<juce::File>()> recordings;
        double split;
        std::vector<double> pieces; // seconds, in order
    };
    // Pieces are cut at multiples of the split and the rest is kept only if long enough: 10 s
    // split at 4 gives 4, 4 and 2, while 20.5 s split at 10 loses its last 0.5 s.
    const Case cases[] = {
        {"25.5 s", [&] { return std::vector{tone("a.wav", 25.5)}; }, 10.0, {10, 10, 5.5}},
        {"20.5 s: the last half second is dropped", [&] { return std::vector{tone("b.wav", 20.5)}; }, 10.0, {10, 10}},
        {"splitSeconds 2 is 4", [&] { return std::vector{tone("c.wav", 10.0)}; }, 2.0, {4, 4, 2}},
        {"splitSeconds 45 is 30", [&] { return std::vector{tone("d.wav", 65.0)}; }, 45.0, {30, 30, 5}},
        {"a silent piece is skipped and numbers stay consecutive",
         [&] { return std::vector{recording("e.wav", 30.0, 48000.0, 1, silentMiddle)}; },
         10.0,
         {10, 10}},
        {"numbering runs across recordings; 44.1 kHz stereo is brought to 48 kHz mono",
         [&] {
             // Each recording is cut on its own: the 4.5 s of the first are not topped up from the
             // second, whose 12 s give 10 and 2.
             return std::vector{tone("f.wav", 4.5), recording("g.wav", 12.0, 44100.0, 2, [](int, double t) {
                                    return static_cast<float>(0.4 * std::sin(2.0 * M_PI * 300.0 * t));
                                })};
         },
         10.0,
         {4.5, 10, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = af::buildDataset(request(c.recordings(), c.split));
        ASSERT_EQ(result.error, "");
        EXPECT_EQ(result.pieces, static_cast<int>(c.pieces.size()));
        const auto got = entries(result.archive);
        ASSERT_EQ(got.size(), c.pieces.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].first, "dataset/Night_Drive/split_" + juce::String(i).paddedLeft('0', 3) + ".wav");
            // Lengths are counted at 48 kHz whatever the source rate: 5.5 s is 264000 samples, and
            // the 10 s piece of the 44.1 kHz recording is 480000.
            EXPECT_EQ(got[i].second, std::llround(c.pieces[i] * 48000.0)) << got[i].first;
        }
        EXPECT_EQ(leftInDatasets(), juce::StringArray({result.archive.getFileName()})) << "the build folder is gone";
        // Without this the next case would find two archives in the folder and fail the check
        // above.
        result.archive.deleteFile();
    }
}

TEST_F(Dataset, RecordingsWithNoUsableAudioGiveNoArchive) {
    const auto stereoCancelling = [](int c, double t) {
        const auto v = 0.5f * static_cast<float>(std::sin(2.0 * M_PI * 440.0 * t));
        return c == 0 ? v : -v; // the mono mix is silence
    };
    const auto text = folder.getChildFile("text.wav");
    ASSERT_TRUE(text.replaceWithText("not audio"));
    // Each is useless for a different reason: audible but only 0.9 s long, silent, silent once
    // mixed to mono, not there, and not audio.
    const std::vector<juce::File> recordings{
        tone("short.wav", 0.9), recording("silence.wav", 1.0, 48000.0, 1, [](int, double) { return 0.0f; }),
        recording("cancel.wav", 6.0, 48000.0, 2, stereoCancelling), folder.getChildFile("missing.wav"), text};
    for (const auto& r : recordings) {
        SCOPED_TRACE(r.getFileName());
        const auto result = af::buildDataset(request({r}));
        EXPECT_EQ(result.error, af::kNoUsableAudio);
        EXPECT_TRUE(leftInDatasets().isEmpty()) << leftInDatasets().joinIntoString(", ");
    }
}

TEST_F(Dataset, ArchiveNamesAndTheFreeSibling) {
    const auto source = tone("a.wav", 5.0);
    const auto first = af::buildDataset(request({source}));
    // The first archive is still on disk, so the second gets a number. Only the zip's name carries
    // it; the folder inside stays the same.
    const auto second = af::buildDataset(request({source}));
    EXPECT_EQ(first.archive.getFileName(), "Night_Drive-dataset.zip");
    EXPECT_EQ(second.archive.getFileName(), "Night_Drive-dataset(2).zip");
    EXPECT_EQ(entries(second.archive).at(0).first, "dataset/Night_Drive/split_000.wav");

    struct Case {
        const char* given;
        const char* name;
    };
    // Each space becomes its own underscore, so two stay two; slash, colon and question mark are
    // dropped, a leading tilde becomes a hyphen, and an empty name falls back to a fixed one.
    const Case names[] = {
        {"Night Drive", "Night_Drive"}, {"", "model"}, {"a/b:c?", "abc"}, {"~home", "-home"},
        {"two  spaces", "two__spaces"},
    };
    for (const auto& c : names) EXPECT_EQ(af::datasetModelName(c.given), c.name) << c.given;
    // 200 characters of four bytes each make 800 bytes. The longest suffix considered takes 16, so
    // the name must be cut to at most 239 to fit a 255-byte file name.
    EXPECT_LE(af::datasetModelName(juce::String::repeatedString(juce::CharPointer_UTF8("\xf0\x9f\x8e\xb9"), 200))
                      .getNumBytesAsUTF8() +
                  std::strlen("-dataset(99).zip"),
              255u);
    EXPECT_EQ(af::clampSplitSeconds(2.0), 4.0);
    EXPECT_EQ(af::clampSplitSeconds(45.0), 30.0);
    EXPECT_EQ(af::clampSplitSeconds(7.5), 7.5);
}

TEST_F(Dataset, ALongRecordingIsCutWithoutHoldingIt) {
    // Twenty minutes: decoded whole at 48 kHz that would be 220 MiB of
    // samples. All of it is silence, so no piece is written either.
    const auto bytes = oqtest::silentFlac(1, 48000, 20L * 60 * 48000);
    const auto file = folder.getChildFile("long.flac");
    ASSERT_TRUE(file.replaceWithData(bytes.data(), bytes.size()));
    // Made after the input file is written, so that the count starts from what the test already
    // holds.
    const oqtest::PeakMemory memory;
    if (!memory.available()) GTEST_SKIP() << "no peak memory count here";
    const auto result = af::buildDataset(request({file}));
    EXPECT_EQ(result.error, af::kNoUsableAudio);
    // A 10-second piece at 48 kHz is under 2 MiB of floats, so the bound leaves ample room for
    // working buffers but not for the whole recording.
    EXPECT_LT(memory.peakAboveStartMiB(), 32);
}

TEST_F(Dataset, AFullDiskLeavesNothingBehind) {
    // Noise barely compresses, so the archive outgrows any one piece.
    juce::Random random(7);
    const auto noisy =
        recording("noise.wav", 12.0, 48000.0, 1, [&](int, double) { return random.nextFloat() * 0.8f - 0.4f; });
    struct Case {
        const char* name;
        rlim_t limit;
    };
    // The limit applies to each file, not to their sum. A 4-second piece is 192000 samples or
    // 384000 bytes: over 102400, but under 614400. Three of them make about 1.15 MB, which the
    // archive cannot hold in the second case.
    const Case cases[] = {
        {"the first piece cannot be written", 100 * 1024},
        {"the pieces fit but the archive does not", 600 * 1024},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        af::DatasetResult result;
        {
            // The limit lasts only for this scope, so it is lifted before the checks and before
            // the next case.
            oqtest::FileSizeLimit full(c.limit);
            ASSERT_TRUE(full.applied());
            result = af::buildDataset(request({noisy}, 4.0));
        }
        EXPECT_EQ(result.error, af::kNoSpaceForDataset);
        EXPECT_TRUE(leftInDatasets().isEmpty()) << leftInDatasets().joinIntoString(", ");
    }
    // With room, the same build succeeds: the limits above were the cause.
    const auto result = af::buildDataset(request({noisy}, 4.0));
    EXPECT_EQ(result.error, "");
    // 12 s split at 4 gives three full pieces with nothing left over.
    EXPECT_EQ(result.pieces, 3);
}

} // namespace
