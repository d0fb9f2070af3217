// A file output stream that knows whether every byte reached the file.
//
// JUCE's FileOutputStream records only some failures (a short write when
// the disk fills is taken as written), and the zip builder and the audio
// format writers ignore what write() answers. A writer that must never
// report a cut file as complete writes through this stream and asks
// `failed` once the stream is gone.
//
// Threads: one thread at a time.
#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <vector>

namespace oq {

class CheckedFileOutput final : public juce::OutputStream {
  public:
    static constexpr std::size_t kDefaultBufferBytes = 16384;

    // Creates `file`, or empties it when it exists. `failed` belongs to the
    // caller and must outlive the stream (a format writer deletes the stream
    // it was given): it is set when the file cannot be opened or a write,
    // seek, flush or the final close fails, and never cleared.
    CheckedFileOutput(const juce::File& file, bool& failed, std::size_t bufferBytes = kDefaultBufferBytes);
    // Writes what is buffered and closes the file.
    ~CheckedFileOutput() override;
    CheckedFileOutput(const CheckedFileOutput&) = delete;
    CheckedFileOutput& operator=(const CheckedFileOutput&) = delete;

    void flush() override;
    juce::int64 getPosition() override;
    bool setPosition(juce::int64 newPosition) override;
    // False once anything has failed; nothing more is written then.
    bool write(const void* data, std::size_t bytes) override;

  private:
    bool writeOut(const char* data, std::size_t bytes);
    bool flushBuffer();

    int fd_ = -1;
    bool& failed_;
    std::vector<char> buffer_;
    std::size_t held_ = 0;
    juce::int64 position_ = 0; // of the next byte, buffered bytes included
};

} // namespace oq
