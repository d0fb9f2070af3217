/*
 * Manages one capture file from creation to its final length. start() opens the WAV file, builds a
 * CaptureStream around it and registers that with the shared thread; push() forwards audio through
 * the atomic stream_ pointer. finish(), abandon(), a new start() and destruction all go through
 * closeStream(), so the file is closed before it is deleted, read or replaced.
 */
#include "capture_writer.h"

#include <algorithm>
#include <cmath>

namespace oq {

namespace {
constexpr int kStreamBufferBytes = 16384;

std::unique_ptr<juce::AudioFormatWriter> makeWavWriter(const juce::File& file, double sampleRate, int channels,
                                                       const juce::StringPairArray& metadata) {
    auto out = std::make_unique<juce::FileOutputStream>(file, kStreamBufferBytes);
    if (!out->openedOk()) return nullptr;
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer(
        wav.createWriterFor(out.get(), sampleRate, static_cast<unsigned int>(channels), 32, metadata, 0));
    if (writer != nullptr) out.release(); // the writer owns the stream now
    return writer;
}
} // namespace

CaptureWriter::WriterThread::WriterThread() : juce::TimeSliceThread("Orquilo capture writer") {
    startThread(juce::Thread::Priority::high);
}

CaptureWriter::WriterThread::~WriterThread() {
    stopThread(4000);
}

CaptureWriter::CaptureWriter() = default;

CaptureWriter::~CaptureWriter() {
    closeStream();
}

long long CaptureWriter::dropped() const noexcept {
    // Reads the live count while a stream is open and the count saved by closeStream() afterwards.
    const auto* s = stream_.load();
    return s != nullptr ? s->dropped() : droppedAtClose_;
}

int CaptureWriter::ringCapacity() const {
    const auto* s = stream_.load();
    return s != nullptr ? s->capacity() : 0;
}

int CaptureWriter::queuedSamples() const {
    const auto* s = stream_.load();
    return s != nullptr ? s->queued() : 0;
}

bool CaptureWriter::closeStream() {
    if (owned_ == nullptr) return true;
    // Removal waits for a running time slice to return, so close() can then drain the ring as its
    // sole consumer.
    thread_->removeTimeSliceClient(owned_.get());
    stream_.store(nullptr);
    droppedAtClose_ = owned_->dropped();
    const bool ok = owned_->close();
    owned_.reset();
    return ok;
}

bool CaptureWriter::start(const juce::File& file, double sampleRate, int channels,
                          const juce::StringPairArray& metadata) {
    closeStream();
    file_ = file;
    sampleRate_ = sampleRate;
    channels_ = std::clamp(channels, 1, kMaxChannels);
    metadata_ = metadata;
    droppedAtClose_ = 0;

    if (!file.getParentDirectory().createDirectory()) return false;
    // FileOutputStream appends to an existing file, so an old one must go first.
    if (file.exists() && !file.deleteFile()) return false;
    auto writer = makeWavWriter(file, sampleRate, channels_, metadata_);
    if (writer == nullptr) return false;

    // Four seconds of audio, so the shared thread may fall behind that much.
    const int capacity = std::max(1, static_cast<int>(std::lround(sampleRate * kRingSeconds)));
    owned_ = std::make_unique<CaptureStream>(std::move(writer), channels_, capacity);
    // Published once fully built, so push() sees either null or a usable stream.
    stream_.store(owned_.get());
    thread_->addTimeSliceClient(owned_.get());
    return true;
}

void CaptureWriter::push(const juce::AudioBuffer<float>& buffer, int offset, int count) noexcept {
    auto* s = stream_.load();
    if (s == nullptr || count <= 0) return;
    // channels_ is clamped to kMaxChannels, which keeps the loop inside the pointer array;
    // CaptureStream fills the missing channels with silence.
    const int available = std::min(buffer.getNumChannels(), channels_);
    for (int c = 0; c < available; ++c) channelPointers_[c] = buffer.getReadPointer(c, offset);
    s->push(channelPointers_, available, count);
}

void CaptureWriter::abandon() {
    // After finish() no stream is open, so a kept file is not deleted here.
    if (owned_ == nullptr) return;
    closeStream();
    file_.deleteFile();
}

juce::String CaptureWriter::finish(long long totalSamples, bool discard) {
    closeStream();
    if (discard || totalSamples < 1) {
        file_.deleteFile();
        return {};
    }

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(file_));
    if (reader == nullptr) return {};

    juce::String path = file_.getFullPathName();
    // More may have been written than the capture keeps: a bars-mode stop falls back to the last
    // whole bar. A file at or below the wanted length is left as it is.
    if (reader->lengthInSamples > totalSamples) {
        const auto trim = file_.getSiblingFile(file_.getFileNameWithoutExtension() + ".trim.wav");
        trim.deleteFile();
        auto writer = makeWavWriter(trim, sampleRate_, channels_, metadata_);
        if (writer != nullptr) {
            // Copies in 16384-sample chunks; channels the file lacks come out silent.
            const bool copied = writer->writeFromAudioReader(*reader, 0, totalSamples);
            // Both must close before the move: the writer to complete the trimmed file, the reader
            // to release the file being replaced.
            writer.reset();
            reader.reset();
            if (!copied || !trim.moveFileTo(file_)) {
                // The uncut file stays; a half-written sibling must not linger.
                trim.deleteFile();
            }
        }
    }
    file_ = juce::File();
    return path;
}

} // namespace oq
