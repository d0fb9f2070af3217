#include "mono_wav.h"

#include "checked_file_output.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

namespace oq::audiofiles {

bool writeMonoWav16(const juce::File& target, const float* samples, int count, double sampleRate) {
    bool failed = false;
    {
        auto stream = std::make_unique<CheckedFileOutput>(target, failed);
        if (failed) return false;
        juce::WavAudioFormat wav;
        // JUCE 7 takes the stream only when it returns a writer.
        std::unique_ptr<juce::AudioFormatWriter> writer(wav.createWriterFor(stream.get(), sampleRate, 1, 16, {}, 0));
        if (writer == nullptr) return false;
        stream.release();
        const float* channels[] = {samples};
        if (count > 0 && !writer->writeFromFloatArrays(channels, 1, count)) return false;
    } // the writer completes the header and closes the stream here
    return !failed;
}

} // namespace oq::audiofiles
