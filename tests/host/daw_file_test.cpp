// dawFileFor: what the DAW receives when an audio file is dragged out.
#include <gtest/gtest.h>

#include <sndfile.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <memory>
#include <vector>

#include <juce_audio_formats/juce_audio_formats.h>

#include "audio_formats/audio_format_setup.h"
#include "host/library/daw_file.h"
#include "support/audio_fixtures.h"
#include "support/encoded_audio.h"
#include "temp_folder.h"

using oqhosttest::TempFolder;

namespace {

constexpr int kFileRate = 44100;
constexpr int kFrames = 22050;

// Interleaved frames; channel c holds a sine at its own frequency and level,
// so a swapped or dropped channel shows.
std::vector<float> tones(int channels, int frames = kFrames) {
    std::vector<float> out(static_cast<std::size_t>(channels * frames));
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            out[static_cast<std::size_t>(i * channels + c)] =
                0.1f * static_cast<float>(c + 1) *
                static_cast<float>(std::sin(2.0 * M_PI * 220.0 * (c + 1) * i / kFileRate));
    return out;
}

void writeBytes(const juce::File& file, const std::vector<std::uint8_t>& bytes) {
    ASSERT_FALSE(bytes.empty()) << "the encoder refused " << file.getFileName();
    ASSERT_TRUE(file.replaceWithData(bytes.data(), bytes.size()));
}

juce::File encoded(const juce::File& file, int format, int channels) {
    writeBytes(file, oqtest::encodeWithSndfile(format, channels, kFileRate, tones(channels)));
    return file;
}

std::unique_ptr<juce::AudioFormatReader> readerFor(const juce::File& file) {
    juce::AudioFormatManager formats;
    oq::registerAudioFormats(formats);
    return std::unique_ptr<juce::AudioFormatReader>(formats.createReaderFor(file));
}

// Every name in the folder, hidden ones included.
juce::StringArray namesIn(const juce::File& folder) {
    juce::StringArray names;
    for (const juce::File& f : folder.findChildFiles(juce::File::findFilesAndDirectories, false, "*"))
        names.add(f.getFileName());
    names.sort(false);
    return names;
}

} // namespace

TEST(DawFile, PassesDawFormatsAndNonFilesUnchanged) {
    TempFolder temp;
    for (const char* name : {"a.wav", "b.WAV", "c.aif", "d.aiff", "e.mid", "f.MIDI"}) {
        const juce::File file = temp / name;
        file.replaceWithText("not even audio");
        EXPECT_EQ(oqhost::dawFileFor(file), file) << name;
    }
    const juce::File missing = temp / "gone.mp3";
    EXPECT_EQ(oqhost::dawFileFor(missing), missing);
    const juce::File folder = temp / "folder.mp3";
    folder.createDirectory();
    EXPECT_EQ(oqhost::dawFileFor(folder), folder);
    EXPECT_EQ(namesIn(temp.path()).size(), 7); // nothing was converted
}

TEST(DawFile, ConvertsOtherFormatsTo24BitWavBeside) {
    TempFolder temp;
    struct Case {
        const char* name;
        int format;
        int channels;
        int expectedChannels;
    };
    const Case cases[] = {
        {"song.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 2, 2},
        {"loop.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 2, 2},
        {"pad.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 2, 2},
        {"mono.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 1, 1},
        {"surround.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 6, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const juce::File source = encoded(temp / c.name, c.format, c.channels);
        const auto sourceReader = readerFor(source);
        ASSERT_NE(sourceReader, nullptr);

        const juce::File result = oqhost::dawFileFor(source);
        EXPECT_EQ(result, source.withFileExtension(".wav"));
        juce::WavAudioFormat wav;
        const std::unique_ptr<juce::AudioFormatReader> out(
            wav.createReaderFor(result.createInputStream().release(), true));
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(out->bitsPerSample, 24u);
        EXPECT_FALSE(out->usesFloatingPointData);
        EXPECT_EQ(out->sampleRate, sourceReader->sampleRate);
        EXPECT_EQ(out->lengthInSamples, sourceReader->lengthInSamples);
        ASSERT_EQ(static_cast<int>(out->numChannels), c.expectedChannels);

        // The WAV holds the source's first channels, sample for sample.
        const int n = static_cast<int>(sourceReader->lengthInSamples);
        juce::AudioBuffer<float> expected(static_cast<int>(sourceReader->numChannels), n);
        juce::AudioBuffer<float> got(c.expectedChannels, n);
        sourceReader->read(&expected, 0, n, 0, true, true);
        out->read(&got, 0, n, 0, true, true);
        float worst = 0.0f;
        for (int ch = 0; ch < c.expectedChannels; ++ch)
            for (int i = 0; i < n; ++i)
                worst = std::max(worst, std::abs(got.getSample(ch, i) - expected.getSample(ch, i)));
        EXPECT_LT(worst, 1.0f / 4'000'000.0f); // within one step of 24-bit samples
        // Not silence: channel k of the source peaks at 0.1 * (k + 1).
        EXPECT_GT(got.getMagnitude(c.expectedChannels - 1, 0, n), 0.08f * static_cast<float>(c.expectedChannels));
    }
    // Only the sources and their WAV files: no temporary file left behind.
    EXPECT_EQ(namesIn(temp.path()),
              juce::StringArray({"loop.flac", "loop.wav", "mono.flac", "mono.wav", "pad.ogg", "pad.wav", "song.mp3",
                                 "song.wav", "surround.flac", "surround.wav"}));
}

// M4A and Opus come through the FFmpeg-backed reader registered with the
// others: the DAW gets a WAV of exactly the length that reader delivers.
TEST(DawFile, ConvertsFilesOnlyFfmpegReads) {
    TempFolder temp;
    const juce::File wavSource = temp / "source.wav";
    juce::WavAudioFormat wavFormat;
    ASSERT_TRUE(oqtest::writeAudio(wavFormat, wavSource, oqtest::sineBuffer(2, kFrames, kFileRate), kFileRate));
    for (const char* name : {"take.m4a", "voice.opus"}) {
        SCOPED_TRACE(name);
        const juce::File source = temp / name;
        ASSERT_TRUE(oqtest::ffmpegEncode(wavSource, source, {}));
        const auto sourceReader = readerFor(source);
        ASSERT_NE(sourceReader, nullptr);

        const juce::File result = oqhost::dawFileFor(source);
        ASSERT_EQ(result, source.withFileExtension(".wav"));
        const std::unique_ptr<juce::AudioFormatReader> out(
            wavFormat.createReaderFor(result.createInputStream().release(), true));
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(out->bitsPerSample, 24u);
        EXPECT_EQ(out->sampleRate, sourceReader->sampleRate);
        EXPECT_EQ(out->lengthInSamples, sourceReader->lengthInSamples);
        EXPECT_GT(out->lengthInSamples, 0);
    }
}

TEST(DawFile, ReusesAnEarlierConversionUnlessItIsABareHeader) {
    TempFolder temp;
    const juce::File source = encoded(temp / "take.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2);
    const juce::File target = oqhost::dawFileFor(source);
    ASSERT_EQ(target, temp / "take.wav");
    juce::MemoryBlock first;
    ASSERT_TRUE(target.loadFileAsData(first));

    // The source is not decoded again: were it, this would fail.
    source.replaceWithText("garbage now");
    EXPECT_EQ(oqhost::dawFileFor(source), target);
    juce::MemoryBlock second;
    target.loadFileAsData(second);
    EXPECT_EQ(first, second);

    // A target of 44 bytes (an empty or broken conversion) is done again.
    encoded(source, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2);
    target.replaceWithData(first.getData(), 44);
    EXPECT_EQ(oqhost::dawFileFor(source), target);
    EXPECT_EQ(target.getSize(), static_cast<juce::int64>(first.getSize()));
}

TEST(DawFile, FailuresGiveTheSourceAndLeaveNothingBehind) {
    TempFolder temp;
    const std::vector<std::uint8_t> noise(4096, 0x5a);

    // No reader takes it (a format without a reader here, or damaged data).
    const juce::File m4a = temp / "voice.m4a";
    writeBytes(m4a, noise);
    EXPECT_EQ(oqhost::dawFileFor(m4a), m4a);
    const juce::File broken = temp / "broken.mp3";
    writeBytes(broken, noise);
    EXPECT_EQ(oqhost::dawFileFor(broken), broken);
    EXPECT_EQ(namesIn(temp.path()), juce::StringArray({"broken.mp3", "voice.m4a"}));

    // The final move fails: a folder (not empty, so nothing removes it)
    // holds the target's name.
    const juce::File blocked = encoded(temp / "blocked.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 2);
    (temp / "blocked.wav").createDirectory();
    (temp / "blocked.wav/keep").replaceWithText("x");
    EXPECT_EQ(oqhost::dawFileFor(blocked), blocked);
    EXPECT_TRUE((temp / "blocked.wav").isDirectory());
    EXPECT_EQ(namesIn(temp.path()), juce::StringArray({"blocked.ogg", "blocked.wav", "broken.mp3", "voice.m4a"}));
}

TEST(DawFile, AFailedWriteGivesTheSourceAndLeavesNothingBehind) {
    TempFolder temp;
    const juce::File full = encoded(temp / "full.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2);
    {
        // A disk that fills up during the copy: writes past 64 KiB fail.
        struct rlimit old {};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
        struct rlimit small = old;
        small.rlim_cur = 64 * 1024;
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
        const juce::File result = oqhost::dawFileFor(full);
        ::setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, oldHandler);
        EXPECT_EQ(result, full);
    }
    EXPECT_EQ(namesIn(temp.path()), juce::StringArray({"full.flac"}));

    // A folder without write permission (root writes anyway: not checked then).
    if (::geteuid() != 0) {
        const juce::File locked = temp / "locked";
        locked.createDirectory();
        const juce::File source = encoded(locked.getChildFile("a.ogg"), SF_FORMAT_OGG | SF_FORMAT_VORBIS, 1);
        ASSERT_TRUE(locked.setReadOnly(true));
        EXPECT_EQ(oqhost::dawFileFor(source), source);
        locked.setReadOnly(false);
        EXPECT_EQ(namesIn(locked), juce::StringArray({"a.ogg"}));
    }
}
