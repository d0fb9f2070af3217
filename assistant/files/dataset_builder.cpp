/*
 * Turns recordings into a zip of mono WAV pieces. Each recording is decoded in blocks, a
 * PieceCutter mixes them down and cuts them to length, and one PieceWriter shared by all
 * recordings drops the silent pieces, writes the rest to the build folder and lists them in the
 * zip builder. The archive is written last, from those files, so the build folder has to stay
 * until then. It is deleted on success and on failure alike, so it should hold nothing else.
 */
#include "dataset_builder.h"

#include "audio_files.h"
#include "checked_file_output.h"
#include "claimed_file.h"
#include "file_names.h"
#include "mono_wav.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace oq::audiofiles {

namespace {

constexpr int kZipLevel = 9;
constexpr const char* kArchiveSuffix = "-dataset.zip";
constexpr int kMinPieceSamples = static_cast<int>(kDatasetRate); // one second

// Writes the pieces that are not silence into the build folder and adds
// each to the archive, numbered in the order written.
class PieceWriter {
  public:
    PieceWriter(const DatasetRequest& request, juce::ZipFile::Builder& zip) : request_(request), zip_(zip) {}

    // False when the piece could not be written.
    bool take(const float* samples, int count) {
        // Root mean square over the piece; `count` must be above 0.
        double sum = 0.0;
        for (int i = 0; i < count; ++i) {
            const auto v = static_cast<double>(samples[i]);
            sum += v * v;
        }
        // Silence is a success that uses up no number, so the names run on without gaps:
        // split_000.wav, split_001.wav.
        if (std::sqrt(sum / count) < kSilenceRms) return true;
        const auto name = "split_" + juce::String(written).paddedLeft('0', 3) + ".wav";
        const auto file = request_.buildFolder.getChildFile(name);
        if (!writeMonoWav16(file, samples, count, kDatasetRate)) return false;
        // The builder just notes the file here and reads it when the archive is written.
        zip_.addFile(file, kZipLevel, "dataset/" + request_.modelName + "/" + name);
        ++written;
        return true;
    }

    // Pieces kept so far, and so also the number of the next one.
    int written = 0;

  private:
    const DatasetRequest& request_;
    juce::ZipFile::Builder& zip_;
};

// Cuts one recording into pieces as its blocks arrive: full pieces at once,
// and at the end what is left when it holds at least one second.
class PieceCutter {
  public:
    PieceCutter(std::vector<float>& piece, PieceWriter& writer) : piece_(piece), writer_(writer) {}

    bool add(const juce::AudioBuffer<float>& block, int frames) {
        const int channels = block.getNumChannels();
        // Averages the channels, so full-scale stereo cannot exceed full scale: 0.5 and 0.25 give
        // 0.375.
        const float gain = 1.0f / static_cast<float>(channels);
        const int length = static_cast<int>(piece_.size());
        for (int at = 0; at < frames;) {
            // Takes what the block still has or what the piece still lacks, whichever is less.
            // With a piece of 100000 samples and 90000 held, a block of 65536 gives 10000 to
            // finish it and 55536 to start the next.
            const int n = std::min(frames - at, length - held_);
            float* out = piece_.data() + held_;
            std::fill(out, out + n, 0.0f);
            for (int ch = 0; ch < channels; ++ch) {
                const float* in = block.getReadPointer(ch, at);
                for (int i = 0; i < n; ++i) out[i] += in[i] * gain;
            }
            held_ += n;
            at += n;
            if (held_ == length) {
                held_ = 0;
                if (!writer_.take(piece_.data(), length)) return false;
            }
        }
        return true;
    }

    // A remainder under one second is dropped and counts as success.
    bool finish() { return held_ < kMinPieceSamples || writer_.take(piece_.data(), held_); }

  private:
    std::vector<float>& piece_;
    PieceWriter& writer_;
    int held_ = 0;
};

} // namespace

DatasetResult buildDataset(const DatasetRequest& request) {
    const auto fail = [&](const char* error) {
        request.buildFolder.deleteRecursively();
        DatasetResult r;
        r.error = error;
        return r;
    };
    if (!request.buildFolder.createDirectory()) return fail(kNoSpaceForDataset);

    // One piece buffer for the whole job. The clamp matters here: it keeps the size finite
    // whatever the request says.
    std::vector<float> piece(static_cast<size_t>(clampSplitSeconds(request.splitSeconds) * kDatasetRate));
    juce::ZipFile::Builder zip;
    PieceWriter writer(request, zip);
    for (const auto& recording : request.recordings) {
        // A new cutter starts with nothing held, so the end of one recording does not run into the
        // next.
        PieceCutter cutter(piece, writer);
        bool writeFailed = false;
        // The answer is left unused because false can mean a refused file or a stopped sink;
        // writeFailed tells them apart. A refused recording adds no pieces and the others go on.
        decodeInBlocks(recording, kDatasetRate, kMaxRecordingSeconds,
                       [&](const juce::AudioBuffer<float>& block, int frames) {
                           writeFailed = !cutter.add(block, frames);
                           return !writeFailed;
                       });
        if (writeFailed || !cutter.finish()) return fail(kNoSpaceForDataset);
    }
    if (writer.written == 0) return fail(kNoUsableAudio);

    // Claimed only once there are pieces, so the failures above leave no empty archive behind.
    const auto archive = claimFreeSibling(request.folder.getChildFile(request.modelName + kArchiveSuffix));
    if (archive == juce::File()) return fail(kNoSpaceForDataset);
    bool writeFailed = false;
    bool complete = false;
    {
        // The inner scope matters: destroying the stream writes its last bytes and may still set
        // writeFailed, which is read right after.
        CheckedFileOutput out(archive, writeFailed);
        complete = zip.writeToStream(out, nullptr);
    }
    if (!complete || writeFailed) {
        // fail() clears just the build folder, so the cut archive is removed here.
        archive.deleteFile();
        return fail(kNoSpaceForDataset);
    }
    request.buildFolder.deleteRecursively();
    DatasetResult done;
    done.archive = archive;
    done.pieces = writer.written;
    return done;
}

juce::String datasetModelName(const juce::String& given) {
    const auto legal = juce::File::createLegalFileName(given).replaceCharacter(' ', '_');
    if (legal.isEmpty()) return "model";
    // What the legal-name rule keeps but a file name must not have (a
    // leading "~", control characters), and room for the suffix.
    const auto maxBytes = kMaxNameBytes - kNameSuffixReserve - std::strlen(kArchiveSuffix);
    // The byte limit leaves room for the archive suffix and a number, so the name claimed later
    // still fits.
    const auto stem = sanitiseFileStem(legal.toStdString(), 128, maxBytes);
    return juce::String::fromUTF8(stem.c_str()).replaceCharacter(' ', '_');
}

double clampSplitSeconds(double seconds) {
    // Must come before the clamp, which would let NaN through and leave the piece size undefined.
    // 0 is finite and becomes kMinSplitSeconds.
    if (!std::isfinite(seconds)) return 10.0;
    return std::clamp(seconds, kMinSplitSeconds, kMaxSplitSeconds);
}

} // namespace oq::audiofiles
