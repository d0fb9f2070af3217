/*
 * Makes test signals, writes them through a JUCE format writer, and runs the ffmpeg tool on files.
 * `ffmpegDecodedFrames` builds on `ffmpegEncode`: it converts to raw floats beside the input and
 * derives the frame count from the size of that file.
 */
#include "encoded_audio.h"

#include <cmath>

namespace oqtest {

juce::AudioBuffer<float> sineBuffer(int channels, int samples, double rate) {
    juce::AudioBuffer<float> out(channels, samples);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < samples; ++i)
            out.setSample(ch, i,
                          static_cast<float>(
                              0.5 * std::sin(2.0 * juce::MathConstants<double>::pi * 440.0 * (ch + 1) * i / rate)));
    return out;
}

juce::AudioBuffer<float> sweepBuffer(int channels, int samples, double rate) {
    juce::AudioBuffer<float> out(channels, samples);
    const double seconds = samples / rate;
    for (int i = 0; i < samples; ++i) {
        const double t = i / rate;
        // The frequency is the slope of the phase over 2 pi, 200 + 1800 t / seconds: 200 Hz at the
        // start, 1100 Hz halfway, 2000 Hz at the end.
        const double phase = 2.0 * juce::MathConstants<double>::pi * (200.0 * t + 900.0 * t * t / seconds);
        for (int ch = 0; ch < channels; ++ch)
            out.setSample(ch, i, static_cast<float>((ch % 2 == 0 ? 0.5 : -0.5) * std::sin(phase)));
    }
    return out;
}

bool writeAudio(juce::AudioFormat& format, const juce::File& file, const juce::AudioBuffer<float>& audio, double rate,
                int bits, const juce::StringPairArray& metadata, int quality) {
    // An output stream on an existing file appends, so old content has to go first.
    file.deleteFile();
    auto stream = file.createOutputStream();
    if (stream == nullptr) return false;
    std::unique_ptr<juce::AudioFormatWriter> writer(format.createWriterFor(
        stream.get(), rate, static_cast<unsigned>(audio.getNumChannels()), bits, metadata, quality));
    if (writer == nullptr) return false;
    // The writer owns the stream only once it has been created; on the failing return above,
    // `stream` still frees it.
    stream.release();
    return writer->writeFromAudioSampleBuffer(audio, 0, audio.getNumSamples());
}

bool ffmpegEncode(const juce::File& input, const juce::File& output, const juce::StringArray& args) {
    juce::StringArray command{OQ_FFMPEG_CLI, "-hide_banner", "-loglevel", "error", "-y", "-i", input.getFullPathName()};
    command.addArray(args);
    command.add(output.getFullPathName());
    juce::ChildProcess process;
    if (!process.start(command)) return false;
    // Drains the pipe until the tool closes it, so that a full pipe cannot stall the tool.
    process.readAllProcessOutput();
    return process.waitForProcessToFinish(60000) && process.getExitCode() == 0 && output.existsAsFile();
}

juce::int64 ffmpegDecodedFrames(const juce::File& file, int channels) {
    const auto raw = file.getSiblingFile(file.getFileName() + ".raw");
    if (!ffmpegEncode(file, raw, {"-f", "f32le"})) return -1;
    // Four bytes per float: 96000 bytes of stereo are 12000 frames. `channels` must match the
    // file, or the count is off.
    const auto frames = raw.getSize() / (4 * channels);
    raw.deleteFile();
    return frames;
}

} // namespace oqtest
