#include "host/library/daw_file.h"

#include <memory>

#include <juce_audio_formats/juce_audio_formats.h>

#include "audio_formats/audio_format_setup.h"

namespace oqhost {
namespace {

// A WAV file of this size or less is a header without audio: an empty or
// broken earlier conversion, done again.
constexpr juce::int64 kBareWavHeaderBytes = 44;
constexpr int kWavBits = 24;
constexpr size_t kWriteBufferBytes = 32 * 1024;

bool passesAsItIs(const juce::File& file) {
    return file.hasFileExtension("wav;aif;aiff;mid;midi"); // letter case ignored
}

// Decodes `source` into `target` through a temporary file beside it.
bool convert(const juce::File& source, const juce::File& target) {
    juce::AudioFormatManager formats;
    oq::registerAudioFormats(formats);
    const std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(source));
    if (reader == nullptr || reader->numChannels < 1 || reader->sampleRate <= 0.0 || reader->lengthInSamples < 0)
        return false;

    // Declared before the writer, so the writer is closed before the
    // temporary file is deleted on the way out.
    const juce::TemporaryFile temp(target, juce::TemporaryFile::useHiddenFile);
    auto stream = std::make_unique<juce::FileOutputStream>(temp.getFile(), kWriteBufferBytes);
    if (!stream->openedOk()) return false;
    juce::FileOutputStream& out = *stream;

    // A file with more than two channels keeps its first two.
    const unsigned int channels = reader->numChannels < 2 ? 1u : 2u;
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer(
        wav.createWriterFor(stream.get(), reader->sampleRate, channels, kWavBits, {}, 0));
    if (writer == nullptr) return false;
    stream.release(); // the writer owns it now

    if (!writer->writeFromAudioReader(*reader, 0, -1)) return false;
    // Buffered bytes reach the file here; a full disk shows in the stream's
    // status rather than being lost in the writer's destructor.
    if (!writer->flush() || !out.getStatus().wasOk()) return false;
    writer.reset();

    const juce::int64 audioBytes = reader->lengthInSamples * static_cast<juce::int64>(channels) * (kWavBits / 8);
    if (temp.getFile().getSize() < kBareWavHeaderBytes + audioBytes) return false;
    return temp.overwriteTargetFileWithTemporary();
}

} // namespace

juce::File dawFileFor(const juce::File& file) {
    if (!file.existsAsFile() || passesAsItIs(file)) return file;
    const juce::File target = file.withFileExtension(".wav");
    if (target.existsAsFile() && target.getSize() > kBareWavHeaderBytes) return target;
    return convert(file, target) ? target : file;
}

} // namespace oqhost
