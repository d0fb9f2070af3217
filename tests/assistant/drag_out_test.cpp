// The drag-out writer on files made at test time: lengths, cuts and fades,
// tempo and pitch, channel counts, the metadata each format carries when
// read back, and failures that leave no file and an existing target as it
// was.
#include "files/audio_files.h"
#include "files/drag_out.h"
#include "support/encoded_audio.h"

#include <FLAC/metadata.h>
#include <gtest/gtest.h>

#include <cmath>
#include <map>

namespace {

namespace af = oq::audiofiles;
using af::Format;

// Each test gets a fresh temporary folder, made before it runs and deleted with its contents
// afterwards. The default target lies in a subfolder "out" that SetUp does not make, so a
// successful write to it in a test that has not made "out" also shows that the writer creates
// missing parent folders.
class DragOut : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(folder.createDirectory()); }
    void TearDown() override { folder.deleteRecursively(); }

    // A 32-bit float WAV of `audio`.
    juce::File source(const juce::String& name, const juce::AudioBuffer<float>& audio, double rate = 48000.0) {
        // The sample rate goes only into the header here; nothing is resampled, so `rate` has to
        // match how `audio` was generated. The check is EXPECT because gtest's ASSERT macros need
        // a function returning void.
        const auto f = folder.getChildFile(name);
        juce::WavAudioFormat format;
        EXPECT_TRUE(oqtest::writeAudio(format, f, audio, rate, 32));
        return f;
    }

    static juce::AudioBuffer<float> constant(int channels, int samples, float value) {
        // Odd channels get the negated value: 0.25 gives 0.25 on channel 0 and -0.25 on channel 1.
        // A swap or a mixdown of channels therefore changes the samples, where equal channels
        // would hide it.
        juce::AudioBuffer<float> b(channels, samples);
        for (int ch = 0; ch < channels; ++ch)
            juce::FloatVectorOperations::fill(b.getWritePointer(ch), value * static_cast<float>(ch % 2 == 0 ? 1 : -1),
                                              samples);
        return b;
    }

    // Left at its defaults when the file cannot be opened: no samples, rate 0 and no metadata, so
    // a caller's comparison fails instead of reading through a null reader.
    struct ReadBack {
        juce::AudioBuffer<float> audio;
        double rate = 0.0;
        std::map<juce::String, juce::String> meta;
    };
    static ReadBack readBack(const juce::File& f) {
        ReadBack r;
        std::unique_ptr<juce::AudioFormatReader> reader(af::formats().createReaderFor(f));
        if (reader == nullptr) return r;
        r.rate = reader->sampleRate;
        r.audio.setSize(static_cast<int>(reader->numChannels), static_cast<int>(reader->lengthInSamples));
        reader->read(&r.audio, 0, static_cast<int>(reader->lengthInSamples), 0, true, true);
        // Copied into a map because the reader, which owns the values, is gone once this returns.
        // Looking up an absent key with [] then gives an empty string, which differs from the
        // texts the tests expect.
        for (const auto& key : reader->metadataValues.getAllKeys()) r.meta[key] = reader->metadataValues[key];
        return r;
    }

    // Every file in the folder but the fixtures named.
    juce::StringArray strayFiles(const juce::StringArray& known) const {
        // The search goes into subfolders, so a temporary file left beside the target in "out" is
        // found too. Only file names are compared, not paths, and an empty folder left behind does
        // not count.
        juce::StringArray names;
        for (const auto& f : folder.findChildFiles(juce::File::findFiles, true))
            if (!known.contains(f.getFileName())) names.add(f.getFileName());
        return names;
    }

    // createTempFile only picks an unused name, which is why SetUp has to create the directory.
    // `target` is built from `folder` and so must stay declared after it.
    juce::File folder = juce::File::createTempFile("oq-drag-out");
    juce::File target = folder.getChildFile("out").getChildFile("clip.wav");
};

TEST_F(DragOut, LengthsCutsAndFades) {
    const auto tenSeconds = source("ten.wav", constant(1, 480000, 0.5f));
    const auto oneSecond = source("one.wav", constant(1, 48000, 0.5f));
    const auto at44 = source("at44.wav", oqtest::sineBuffer(2, 441000, 44100.0), 44100.0);
    const auto two = source("two.wav", oqtest::sineBuffer(1, 96000, 48000.0));
    // A rate of 0 keeps the source's own rate. The conform values are, in order, the tempo factor,
    // the semitones and the length in seconds, where 0 means no cut.
    struct Case {
        juce::File file;
        double rate;
        af::Conform conform;
        int expected;
    };
    // Expected lengths: 441000 samples at 44.1 kHz last 10 s, so 480000 at 48 kHz; a factor of
    // 1.25 gives 96000 / 1.25 = 76800. Factors 10 and 0.1 give 24000 and 384000, which are 96000 /
    // 4 and 96000 * 4, so the factor is held to between 0.25 and 4.
    const Case cases[] = {
        {at44, 48000.0, {}, 480000},
        {tenSeconds, 48000.0, {1.0, 0, 2.0}, 96000},
        {oneSecond, 0.0, {1.0, 0, 2.0}, 48000},
        {two, 0.0, {1.25, 0, 0.0}, 76800},
        {two, 0.0, {10.0, 0, 0.0}, 24000},
        {two, 0.0, {0.1, 0, 0.0}, 384000},
        {two, 0.0, {1.00005, 0, 0.0}, 96000},
        {two, 0.0, {1.0, 12, 0.0}, 96000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.file.getFileName() << " factor " << c.conform.factor << " semitones "
                                        << c.conform.semitones << " length " << c.conform.lengthSeconds);
        // The writer returns an empty string on success and a message otherwise. All cases share
        // one target, so from the second round on each write also has to replace an existing file.
        ASSERT_EQ(af::writeDragOut(c.file, target, Format::wav, c.rate, c.conform, {}), "");
        const auto back = readBack(target);
        EXPECT_EQ(back.audio.getNumSamples(), c.expected);
        EXPECT_EQ(back.rate, c.rate > 0.0 ? c.rate : 48000.0);
    }

    // The cut fades its last 5 ms linearly down to 1/240 of full level.
    ASSERT_EQ(af::writeDragOut(tenSeconds, target, Format::wav, 48000.0, {1.0, 0, 2.0}, {}), "");
    auto back = readBack(target);
    const float* cutData = back.audio.getReadPointer(0);
    // 5 ms at 48 kHz are 240 samples, so the fade covers indexes 95760 to 95999. Index 95759 is
    // the last one before it and must still be at full level.
    EXPECT_NEAR(cutData[96000 - 241], 0.5f, 1e-5f);
    // The gain is 1 at j = 0 and 1/240 at j = 239, so the last sample is about 0.0021 rather than
    // zero. An off-by-one in the fade's start or slope shifts the gain by 1/240, far beyond the
    // tolerance.
    for (int j = 0; j < 240; ++j) ASSERT_NEAR(cutData[96000 - 240 + j], 0.5 * (1.0 - j / 240.0), 1e-5) << j;
    // Audio not longer than the length is neither cut nor faded.
    ASSERT_EQ(af::writeDragOut(oneSecond, target, Format::wav, 48000.0, {1.0, 0, 2.0}, {}), "");
    back = readBack(target);
    // The source lasts 1 s and the length is 2 s. Its final sample would be near zero if the fade
    // were applied to the end of the audio regardless.
    EXPECT_NEAR(back.audio.getSample(0, 47999), 0.5f, 1e-5f);

    // A factor within 0.0001 of 1 leaves the audio untouched (24-bit steps).
    ASSERT_EQ(af::writeDragOut(two, target, Format::wav, 0.0, {1.00005, 0, 0.0}, {}), "");
    back = readBack(target);
    const auto original = readBack(two);
    // One 24-bit step is about 1.2e-7, so the tolerance leaves room for rounding to the written
    // format but not for a pass through the stretcher.
    for (int i = 0; i < 96000; i += 7)
        ASSERT_NEAR(back.audio.getSample(0, i), original.audio.getSample(0, i), 2e-7f) << i;

    // An octave up keeps the length and doubles the pitch: twice the zero
    // crossings of the 440 Hz source in the steady middle.
    ASSERT_EQ(af::writeDragOut(two, target, Format::wav, 0.0, {1.0, 12, 0.0}, {}), "");
    back = readBack(target);
    // A crossing is a change of sign between neighbouring samples. The loop looks at the second
    // from 0.5 s to 1.5 s and leaves out both ends, where a pitch shifter may not have settled;
    // the tolerance of 4 allows for where the wave's phase falls at the borders.
    int crossings = 0;
    for (int i = 24001; i < 72000; ++i)
        crossings += (back.audio.getSample(0, i - 1) < 0.0f) != (back.audio.getSample(0, i) < 0.0f);
    EXPECT_NEAR(crossings, 2 * 880, 4); // 880 Hz over one second: 1760 crossings
}

TEST_F(DragOut, ChannelsAreOneOrTheFirstTwo) {
    const auto mono = source("mono.wav", constant(1, 9600, 0.25f));
    const auto six = source("six.wav", constant(6, 9600, 0.25f));
    const auto flac = folder.getChildFile("mono.flac");
    const auto aiff = folder.getChildFile("six.aiff");
    ASSERT_EQ(af::writeDragOut(mono, flac, Format::flac, 0.0, {}, {}), "");
    EXPECT_EQ(readBack(flac).audio.getNumChannels(), 1);
    ASSERT_EQ(af::writeDragOut(six, aiff, Format::aiff, 0.0, {}, {}), "");
    const auto back = readBack(aiff);
    // This has to stop the test on failure, since reading channel 1 of a narrower buffer would be
    // out of bounds.
    ASSERT_EQ(back.audio.getNumChannels(), 2);
    // The six channels alternate between 0.25 and -0.25, so an average of them all would be 0.
    // Finding 0.25 and then -0.25 shows that the first two were taken over in order and the rest
    // left out.
    EXPECT_NEAR(back.audio.getSample(0, 100), 0.25f, 1e-5f);
    EXPECT_NEAR(back.audio.getSample(1, 100), -0.25f, 1e-5f);
}

TEST_F(DragOut, WavCarriesTheAcidLoopAndInfo) {
    const auto clip = source("clip.wav", oqtest::sineBuffer(2, 48000, 48000.0));
    af::Metadata loop;
    loop.bpm = 92.5;
    loop.rootNote = 62;
    loop.beats = 8;
    loop.numerator = 3;
    loop.denominator = 4;
    loop.title = "Night bass";
    loop.comment = "made here";
    ASSERT_EQ(af::writeDragOut(clip, target, Format::wav, 0.0, {}, loop), "");
    auto meta = readBack(target).meta;
    EXPECT_EQ(meta["acid one shot"], "0");
    EXPECT_EQ(meta["acid stretch"], "1");
    EXPECT_EQ(meta["acid root set"], "1");
    EXPECT_EQ(meta["acid root note"], "62");
    EXPECT_EQ(meta["acid beats"], "8");
    EXPECT_EQ(meta["acid numerator"], "3");
    EXPECT_EQ(meta["acid denominator"], "4");
    // The text is compared as a number, so its count of decimals does not matter. 92.5 has an
    // exact binary form and survives being stored in single precision; a tempo such as 92.3 would
    // not pass an exact comparison.
    EXPECT_DOUBLE_EQ(meta["acid tempo"].getDoubleValue(), 92.5);
    EXPECT_EQ(meta["INAM"], "Night bass");
    EXPECT_EQ(meta["CMNT"], "made here");
    EXPECT_EQ(meta["ISFT"], "Orquilo plugin");

    // Nothing but the one-shot flag is set, so this also covers absent values: no root note gives
    // "root set" 0, and no tempo reads back as 0. The same target is reused, so the loop's values
    // must not survive either.
    af::Metadata shot;
    shot.oneShot = true;
    ASSERT_EQ(af::writeDragOut(clip, target, Format::wav, 0.0, {}, shot), "");
    meta = readBack(target).meta;
    EXPECT_EQ(meta["acid one shot"], "1");
    EXPECT_EQ(meta["acid stretch"], "0");
    EXPECT_EQ(meta["acid root set"], "0");
    EXPECT_EQ(meta["acid tempo"].getDoubleValue(), 0.0);
    // The reader shows a root note only when one is set; the writer is
    // handed 60 all the same.
    EXPECT_EQ(af::dragOutMetadata(Format::wav, shot)["acid root note"], "60");
}

TEST_F(DragOut, AiffCarriesTheLoopChunk) {
    const auto clip = source("clip.wav", oqtest::sineBuffer(2, 48000, 48000.0));
    const auto aiff = folder.getChildFile("clip.aiff");
    af::Metadata loop;
    loop.rootNote = 57;
    loop.beats = 16;
    loop.numerator = 7;
    loop.denominator = 8;
    ASSERT_EQ(af::writeDragOut(clip, aiff, Format::aiff, 0.0, {}, loop), "");
    auto back = readBack(aiff);
    // The sample count is checked along with the metadata, since a chunk written with a wrong size
    // or position could upset how the audio is read.
    EXPECT_EQ(back.audio.getNumSamples(), 48000);
    EXPECT_EQ(back.meta["apple one shot"], "0");
    EXPECT_EQ(back.meta["apple root set"], "1");
    EXPECT_EQ(back.meta["apple root note"], "57");
    EXPECT_EQ(back.meta["apple beats"], "16");
    EXPECT_EQ(back.meta["apple numerator"], "7");
    EXPECT_EQ(back.meta["apple denominator"], "8");

    af::Metadata shot;
    shot.oneShot = true;
    ASSERT_EQ(af::writeDragOut(clip, aiff, Format::aiff, 0.0, {}, shot), "");
    back = readBack(aiff);
    EXPECT_EQ(back.meta["apple one shot"], "1");
    EXPECT_EQ(back.meta["apple root set"], "0");
    EXPECT_EQ(back.audio.getNumSamples(), 48000);
}

TEST_F(DragOut, FlacCarriesItsComments) {
    const auto clip = source("clip.wav", oqtest::sineBuffer(2, 48000, 48000.0));
    const auto flac = folder.getChildFile("clip.flac");
    // Reads the tags with libFLAC itself and not through the audio reader. A file whose tags
    // cannot be read gives an empty map, so the count checks below fail instead of crashing.
    const auto tags = [&] {
        std::map<std::string, std::string> found;
        FLAC__StreamMetadata* block = nullptr;
        if (!FLAC__metadata_get_tags(flac.getFullPathName().toRawUTF8(), &block)) return found;
        for (FLAC__uint32 i = 0; i < block->data.vorbis_comment.num_comments; ++i) {
            // The text is built from the stored length, as a Vorbis comment is counted and not
            // defined by a terminating zero.
            const std::string entry(reinterpret_cast<const char*>(block->data.vorbis_comment.comments[i].entry),
                                    block->data.vorbis_comment.comments[i].length);
            const auto eq = entry.find('=');
            // "BPM=120" splits at index 3 into "BPM" and "120". An entry without "=" would get its
            // whole text as both key and value, since npos + 1 wraps to 0.
            found[entry.substr(0, eq)] = entry.substr(eq + 1);
        }
        // FLAC__metadata_get_tags hands the block over to the caller, so it has to be freed here,
        // after the strings have been copied out.
        FLAC__metadata_object_delete(block);
        return found;
    };
    af::Metadata m;
    m.bpm = 120.0;
    m.title = "Loop";
    ASSERT_EQ(af::writeDragOut(clip, flac, Format::flac, 0.0, {}, m), "");
    auto found = tags();
    EXPECT_EQ(found["TITLE"], "Loop");
    // Counted before the value is looked up: found["COMMENT"] inserts an empty entry when there is
    // none, and a missing tag would then look like the empty one that is expected.
    EXPECT_EQ(found.count("COMMENT"), 1u);
    EXPECT_EQ(found["COMMENT"], "");
    EXPECT_EQ(found["BPM"], "120");
    EXPECT_EQ(readBack(flac).audio.getNumSamples(), 48000);

    // The second write goes over the file that carried BPM=120, so this shows both that an unset
    // tempo writes no tag and that the old tag does not stay.
    m.bpm.reset();
    ASSERT_EQ(af::writeDragOut(clip, flac, Format::flac, 0.0, {}, m), "");
    found = tags();
    EXPECT_EQ(found.count("BPM"), 0u);
    EXPECT_EQ(found["TITLE"], "Loop");
}

TEST_F(DragOut, TempoTextHasNoTrailingZeros) {
    // At most three decimals are kept, so 128.123456 becomes "128.123". Zeros are trimmed along
    // with a bare decimal point, but a zero tempo still gives "0" and not an empty text.
    EXPECT_EQ(af::tempoText(120.0), "120");
    EXPECT_EQ(af::tempoText(92.5), "92.5");
    EXPECT_EQ(af::tempoText(128.123456), "128.123");
    EXPECT_EQ(af::tempoText(0.0), "0");
}

TEST_F(DragOut, FailuresLeaveTheTargetAsItWas) {
    const auto shortClip = source("short.wav", oqtest::sineBuffer(1, 240, 48000.0)); // 5 ms
    const auto garbage = folder.getChildFile("garbage.wav");
    ASSERT_TRUE(garbage.replaceWithText("not audio at all"));
    // A header that claims 4 GB of samples: refused by the decode budget.
    juce::MemoryOutputStream crafted;
    // The fields are written little-endian, as WAV needs: 32-bit float stereo at 48 kHz, 8 bytes a
    // frame. The data size of 4294967280 bytes claims 536870910 frames, over three hours, though
    // only 4096 bytes follow.
    crafted.write("RIFF", 4);
    crafted.writeInt(-1);
    crafted.write("WAVEfmt ", 8);
    crafted.writeInt(16);
    crafted.writeShort(3);
    crafted.writeShort(2);
    crafted.writeInt(48000);
    crafted.writeInt(48000 * 8);
    crafted.writeShort(8);
    crafted.writeShort(32);
    crafted.write("data", 4);
    crafted.writeInt(static_cast<int>(0xfffffff0u));
    crafted.writeRepeatedByte(0, 4096);
    const auto huge = folder.getChildFile("huge.wav");
    ASSERT_TRUE(huge.replaceWithData(crafted.getData(), crafted.getDataSize()));
    const juce::StringArray fixtures{"short.wav", "garbage.wav", "huge.wav"};

    // Without a target: nothing is left behind.
    EXPECT_EQ(af::writeDragOut(shortClip, target, Format::wav, 0.0, {1.5, 0, 0.0}, {}), af::kTooShort);
    EXPECT_EQ(strayFiles(fixtures), juce::StringArray());

    // With one: it keeps its bytes, whatever went wrong.
    ASSERT_TRUE(target.getParentDirectory().createDirectory());
    ASSERT_TRUE(target.replaceWithText("the project's file"));
    struct Case {
        juce::File file;
        Format format;
        af::Conform conform;
        const char* message;
    };
    // The pitch-only case shows that a clip can be too short even when its length would not
    // change. The missing file is tried as a copy as well, since a copy does not decode its source
    // and has to notice the failure by another way.
    const Case cases[] = {
        {shortClip, Format::wav, {1.5, 0, 0.0}, af::kTooShort},
        {shortClip, Format::flac, {1.0, 3, 0.0}, af::kTooShort},
        {garbage, Format::aiff, {}, af::kCantRead},
        {huge, Format::wav, {}, af::kCantRead},
        {folder.getChildFile("missing.wav"), Format::wav, {}, af::kCantRead},
        {folder.getChildFile("missing.wav"), Format::copy, {}, af::kCantRead},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.getFileName());
        EXPECT_EQ(af::writeDragOut(c.file, target, c.format, 0.0, c.conform, {}), c.message);
        EXPECT_EQ(target.loadFileAsString(), "the project's file");
        // The target itself is the one expected name. A partly written temporary file next to it
        // would show up here even when the target's bytes are intact.
        EXPECT_EQ(strayFiles(fixtures), juce::StringArray("clip.wav"));
    }
}

TEST_F(DragOut, CopyReplacesTheTargetAndIgnoresConform) {
    const auto clip = source("clip.wav", oqtest::sineBuffer(2, 4800, 48000.0));
    ASSERT_TRUE(target.getParentDirectory().createDirectory());
    ASSERT_TRUE(target.replaceWithText("old"));
    // Each of these settings would alter the file if it were applied: another rate, half the
    // length, five semitones up and a cut to 10 ms. Equal bytes below show that a copy takes none
    // of them.
    ASSERT_EQ(af::writeDragOut(clip, target, Format::copy, 96000.0, {2.0, 5, 0.01}, {}), "");
    juce::MemoryBlock a, b;
    ASSERT_TRUE(clip.loadFileAsData(a));
    ASSERT_TRUE(target.loadFileAsData(b));
    EXPECT_EQ(a, b);
}

} // namespace
