/*
 * Inspects, decodes and resamples audio without trusting the sizes a file header gives. Decoding
 * has two steps: planDecode opens the reader and fixes channels, input frames and output frames,
 * then runDecode reads blocks and hands them to a sink, through resampleStream when the rates
 * differ. decode() is that pair with a sink that fills one buffer, after a budget check;
 * decodeInBlocks() passes the caller's sink instead. resample() feeds the same resampleStream from
 * memory, so both sources get the same interpolation and length rule.
 */
#include "audio_files.h"

#include "audio_formats/audio_format_setup.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <mutex>
#include <optional>

namespace oq::audiofiles {

namespace {

constexpr int kChunk = 1 << 16;

bool rateInBounds(double rate) {
    return rate >= kMinRate && rate <= kMaxRate;
}

bool needsResampling(double sourceRate, double targetRate) {
    // A target of 0 or less means "keep the rate". 44100 against 44100.4 counts as equal; 44100
    // against 48000 does not.
    return targetRate > 0.0 && sourceRate > 0.0 && std::abs(sourceRate - targetRate) >= 0.5;
}

// Output frames of resampling `inputFrames`: ceil(length / ratio), computed
// as length × target / source so that whole ratios stay exact.
double resampledLength(std::int64_t inputFrames, double sourceRate, double targetRate) {
    // 44100 frames from 44100 to 48000 Hz give exactly 48000; 1000 frames from 48000 to 44100 Hz
    // give 918.75, rounded up to 919.
    return std::ceil(static_cast<double>(inputFrames) * targetRate / sourceRate);
}

// Streams input chunks through one Lagrange interpolator per channel. The
// interpolator takes input samples only while its read position is at or
// past 1 and then moves on by the ratio; mirroring that arithmetic tells how
// many outputs a chunk can give without running past what it holds.
class ChunkedResampler {
  public:
    ChunkedResampler(int channels, double ratio) : ratio_(ratio), interpolators_(static_cast<size_t>(channels)) {}

    // Produces up to `maxOut` outputs from `available` input samples per
    // channel; answers {outputs, inputs used}.
    std::pair<int, int> run(const juce::AudioBuffer<float>& in, int available, juce::AudioBuffer<float>& out,
                            int outOffset, int maxOut) {
        int outputs = 0;
        int used = 0;
        double pos = position_;
        // A dry run of the interpolator's position, counting outputs before any sample is touched.
        // With ratio 2 and 5 inputs the outputs take 1, 2 and 2 samples, so the answer is {3, 5}
        // and the position ends at 2.0.
        while (outputs < maxOut) {
            int need = 0;
            double p = pos;
            while (p >= 1.0) {
                ++need;
                p -= 1.0;
            }
            // Leaves `pos` as it was before this output, so the samples it still needs are counted
            // afresh in the next run, when more input is there.
            if (used + need > available) break;
            used += need;
            pos = p + ratio_;
            ++outputs;
        }
        position_ = pos;
        // Each channel gets the same ratio and output count, so the interpolators stay in step
        // with each other and with position_. Calling one of them separately would break the count
        // above.
        for (size_t ch = 0; ch < interpolators_.size(); ++ch)
            interpolators_[ch].process(ratio_, in.getReadPointer(static_cast<int>(ch)),
                                       out.getWritePointer(static_cast<int>(ch), outOffset), outputs);
        return {outputs, used};
    }

  private:
    // Input samples per output: 2.0 when the rate is halved, 0.5 when it is doubled.
    double ratio_;
    double position_ = 1.0; // the interpolator's own starting position
    std::vector<juce::LagrangeInterpolator> interpolators_;
};

// Resamples `frames` input frames that `fill` writes into a staging buffer,
// chunk by chunk, by `ratio`, and hands the `total` outputs to `sink` in
// blocks of at most kChunk frames (the block buffer is reused).
template <typename Fill>
bool resampleStream(int channels, std::int64_t frames, double ratio, std::int64_t total, Fill&& fill,
                    const BlockSink& sink) {
    // One resampler serves the whole stream, because its position and the interpolators' history
    // must carry over from chunk to chunk; a fresh one per chunk would break the sound at each
    // seam.
    ChunkedResampler resampler(channels, ratio);
    // Carried input is less than one output's worth (ratio + 1 samples).
    const int carryRoom = static_cast<int>(std::ceil(ratio)) + 2;
    juce::AudioBuffer<float> stage(channels, kChunk + carryRoom);
    juce::AudioBuffer<float> block(channels, kChunk);
    int held = 0;
    std::int64_t read = 0;
    std::int64_t produced = 0;
    while (produced < total) {
        // Whatever the last round left unused sits at the front, so new input goes in after it.
        // Much can be left when upsampling: at ratio 0.5 a block of 65536 outputs uses just 32768
        // inputs.
        const int room = stage.getNumSamples() - held;
        const int fromInput = static_cast<int>(std::min<std::int64_t>(room, frames - read));
        if (fromInput > 0) {
            fill(stage, held, read, fromInput);
            read += fromInput;
        }
        // Past the input's end the interpolator reads zeros.
        for (int ch = 0; ch < channels; ++ch) stage.clear(ch, held + fromInput, room - fromInput);
        // The zeros count as held input too. That lets the last outputs, which need samples past
        // the end, still be made, while `read` counts real frames alone.
        held = stage.getNumSamples();
        // Caps the last block so that the outputs add up to `total`, although the zero padding
        // could feed more.
        const int wanted = static_cast<int>(std::min<std::int64_t>(kChunk, total - produced));
        const auto [outputs, used] = resampler.run(stage, held, block, 0, wanted);
        produced += outputs;
        if (outputs > 0 && !sink(block, outputs)) return false;
        // Moves the unused input to the front, where the next round continues. `used` is the same
        // for each channel.
        for (int ch = 0; ch < channels; ++ch) {
            auto* data = stage.getWritePointer(ch);
            std::copy(data + used, data + held, data);
        }
        held -= used;
        if (read >= frames && fromInput == 0 && outputs == 0)
            break; // cannot happen with a positive ratio; guards the loop all the same
    }
    return true;
}

// What decoding a file will do, known before any sample is read.
struct DecodePlan {
    std::unique_ptr<juce::AudioFormatReader> reader;
    int channels = 0;
    std::int64_t frames = 0;    // input frames to read
    std::int64_t outFrames = 0; // frames handed on
    double ratio = 1.0;         // source / target; 1 without resampling
    bool resampling = false;
};

// Opens the file and settles every size, or answers nothing when the file or the target rate is
// refused. No sample buffer is allocated here, so a caller can still check outFrames against its
// budget.
std::optional<DecodePlan> planDecode(const juce::File& file, double targetRate, double maxSeconds) {
    DecodePlan plan;
    plan.reader.reset(formats().createReaderFor(file));
    auto* reader = plan.reader.get();
    if (reader == nullptr || !rateInBounds(reader->sampleRate) || reader->numChannels == 0) return std::nullopt;
    if (targetRate > 0.0 && !rateInBounds(targetRate)) return std::nullopt;
    // Channels past the second are dropped, not mixed in.
    plan.channels = static_cast<int>(std::min(reader->numChannels, 2u));
    const double sourceRate = reader->sampleRate;
    double wanted = std::floor(sourceRate * std::max(0.0, maxSeconds));
    if (!(wanted >= 0.0)) wanted = 0.0;
    // 9.0e15 lies just below 2^53, so the frame count stays exact as a double and the cast is
    // defined. An infinite maxSeconds therefore means the whole file.
    plan.frames = static_cast<std::int64_t>(
        std::min(static_cast<double>(std::max<juce::int64>(0, reader->lengthInSamples)), std::min(wanted, 9.0e15)));
    plan.outFrames = plan.frames;
    plan.resampling = needsResampling(sourceRate, targetRate);
    if (plan.resampling) {
        plan.ratio = sourceRate / targetRate;
        // Ten seconds at 96000 Hz brought to 44100 Hz: 960000 input frames, 441000 output frames.
        const double outLength = resampledLength(plan.frames, sourceRate, targetRate);
        if (!(outLength < 9.0e15)) return std::nullopt;
        plan.outFrames = static_cast<std::int64_t>(outLength);
    }
    return plan;
}

// Plays the plan through `sink`. The one way to get false is a sink that answers false; a plan of
// 0 frames gives true without calling it.
bool runDecode(DecodePlan& plan, const BlockSink& sink) {
    auto* reader = plan.reader.get();
    const bool useRight = plan.channels > 1;
    // Has the shape resampleStream expects of `fill`, so both paths below read the file in the
    // same way. The right channel is asked for only when the buffer has a second channel.
    const auto readInto = [&](juce::AudioBuffer<float>& dest, int offset, std::int64_t from, int count) {
        reader->read(&dest, offset, count, from, true, useRight);
    };
    if (plan.resampling) return resampleStream(plan.channels, plan.frames, plan.ratio, plan.outFrames, readInto, sink);
    juce::AudioBuffer<float> block(plan.channels, kChunk);
    for (std::int64_t at = 0; at < plan.frames; at += kChunk) {
        const int count = static_cast<int>(std::min<std::int64_t>(kChunk, plan.frames - at));
        readInto(block, 0, at, count);
        if (!sink(block, count)) return false;
    }
    return true;
}

// A sink that copies each block into `out` after the ones before it.
BlockSink appendTo(juce::AudioBuffer<float>& out) {
    // `out` is held by reference and must outlive the sink. The write position lives in the
    // lambda, so one sink serves one pass, and `out` must have room for all the frames of that
    // pass.
    return [&out, at = 0](const juce::AudioBuffer<float>& block, int frames) mutable {
        for (int ch = 0; ch < out.getNumChannels(); ++ch) out.copyFrom(ch, at, block, ch, 0, frames);
        at += frames;
        return true;
    };
}

} // namespace

juce::AudioFormatManager& formats() {
    static juce::AudioFormatManager manager;
    static std::once_flag once;
    // Callers that arrive during the first registration wait here until it is done, so none of
    // them sees a half-filled manager.
    std::call_once(once, [] { oq::registerAudioFormats(manager); });
    return manager;
}

bool fitsDecodeBudget(std::int64_t samples, int channels) {
    if (samples < 0 || channels <= 0 || samples > INT_MAX) return false;
    // Dividing the budget instead of multiplying the size cannot overflow. Stereo allows 2^30 / 8
    // = 134217728 frames, mono twice that.
    return samples <= kDecodeBudgetBytes / (static_cast<std::int64_t>(channels) * std::int64_t{sizeof(float)});
}

Info inspect(const juce::File& file, int peakCount) {
    std::unique_ptr<juce::AudioFormatReader> reader(formats().createReaderFor(file));
    // Looser than decoding, which also wants the rate within kMinRate..kMaxRate: a file described
    // here may still be refused by decode(). The negated test catches a NaN rate as well.
    if (reader == nullptr || !(reader->sampleRate > 0.0)) return {};
    Info info;
    info.ok = true;
    info.sampleRate = reader->sampleRate;
    info.channels = static_cast<int>(reader->numChannels);
    const auto length = std::max<juce::int64>(0, reader->lengthInSamples);
    info.seconds = static_cast<double>(length) / reader->sampleRate;

    // The order is the priority. Text that is no number reads as 0, and a value out of range moves
    // on to the next key: "acid tempo" of 0 with "tempo" of 120 gives 120.
    for (const char* key : {"acid tempo", "tempo", "TBPM", "bpm"}) {
        const auto text = reader->metadataValues.getValue(key, {});
        if (text.isEmpty()) continue;
        const double value = text.getDoubleValue();
        if (value > 20.0 && value < 400.0) {
            info.bpm = value;
            info.hasBpm = true;
            break;
        }
    }

    if (length > 0 && peakCount > 0 && info.channels > 0) {
        // At least one frame per bucket, so a file shorter than peakCount gives fewer peaks: 5
        // frames with a peakCount of 10 give 5.
        const juce::int64 bucket = std::max<juce::int64>(1, length / peakCount);
        std::vector<double> values;
        for (juce::int64 i = 0; i < peakCount && i * bucket < length; ++i) {
            const auto start = i * bucket;
            const auto count = std::min(bucket, length - start);
            juce::Range<float> levels[2];
            // `levels` has two entries, so no more than two channels may be asked for, although
            // info.channels reports the file's full count.
            reader->readMaxLevels(start, count, levels, std::min(info.channels, 2));
            float peak = 0.0f;
            for (int ch = 0; ch < std::min(info.channels, 2); ++ch)
                peak = std::max({peak, std::abs(levels[ch].getStart()), std::abs(levels[ch].getEnd())});
            values.push_back(static_cast<double>(peak));
        }
        // Silence has a largest peak of 0; the test below then gives zeros instead of dividing by
        // it.
        const double largest = values.empty() ? 0.0 : *std::max_element(values.begin(), values.end());
        for (const double v : values) info.peaks.add(largest > 0.0 ? v / largest : 0.0);
    }
    return info;
}

std::shared_ptr<juce::AudioBuffer<float>> decode(const juce::File& file, double targetRate, double maxSeconds) {
    auto plan = planDecode(file, targetRate, maxSeconds);
    // Must come before the allocation: it also keeps outFrames within int for the cast below. A
    // file with 0 frames passes and gives an empty buffer, not null.
    if (!plan || !fitsDecodeBudget(plan->outFrames, plan->channels)) return nullptr;
    auto out = std::make_shared<juce::AudioBuffer<float>>(plan->channels, static_cast<int>(plan->outFrames));
    // The result needs no check, since appendTo's sink does not stop the decoding.
    runDecode(*plan, appendTo(*out));
    return out;
}

bool decodeInBlocks(const juce::File& file, double targetRate, double maxSeconds, const BlockSink& sink) {
    auto plan = planDecode(file, targetRate, maxSeconds);
    return plan && runDecode(*plan, sink);
}

juce::AudioBuffer<float> resample(const juce::AudioBuffer<float>& in, double sourceRate, double targetRate) {
    if (!needsResampling(sourceRate, targetRate)) return juce::AudioBuffer<float>(in);
    const double ratio = sourceRate / targetRate;
    const int channels = in.getNumChannels();
    const double outLength = resampledLength(in.getNumSamples(), sourceRate, targetRate);
    // Limited before the cast, because a double too large for 64 bits has no defined conversion;
    // the budget check then refuses the limited value.
    const auto outFrames = static_cast<std::int64_t>(std::min(outLength, 9.0e15));
    if (channels == 0 || !fitsDecodeBudget(outFrames, channels)) return {};
    juce::AudioBuffer<float> out(channels, static_cast<int>(outFrames));
    resampleStream(
        channels, in.getNumSamples(), ratio, outFrames,
        [&](juce::AudioBuffer<float>& dest, int offset, std::int64_t from, int count) {
            // The cast is sound because `from` stays below in.getNumSamples(), itself an int.
            for (int ch = 0; ch < channels; ++ch) dest.copyFrom(ch, offset, in, ch, static_cast<int>(from), count);
        },
        appendTo(out));
    return out;
}

} // namespace oq::audiofiles
