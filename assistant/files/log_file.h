// A text log of the assistant ("api.log", "plugin.log"): entries appended
// from any thread, one line each. Every entry is made one line first
// (`oneLogLine`), so text from a page or a server can never forge a line of
// its own. The file keeps only its last `keepBytes`, cut at a line start:
// when first opened in a process, and again whenever it grows past twice
// that while running, so a DAW left open for days never fills the disk.
#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <mutex>

namespace oq {

// `text` as one line: backslash, CR, LF, tab, the other control characters,
// DEL and the Unicode line and paragraph separators become escapes
// ("\\", "\r", "\n", "\t", "\x1b", "\u2028").
juce::String oneLogLine(const juce::String& text);

class LogFile {
  public:
    // Nothing touches the disk until the first entry. `welcome` is written
    // on its own line each time the log is opened in a process.
    LogFile(juce::File file, juce::String welcome, juce::int64 keepBytes);
    ~LogFile();

    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    // Appends `text` as one line (escaped) and flushes it. Any thread; a
    // log that cannot be written drops the entry.
    void append(const juce::String& text);

    const juce::File& getFile() const { return file_; }

  private:
    void openLocked();
    void trimLocked();

    std::mutex lock_;
    const juce::File file_;
    const juce::String welcome_;
    const juce::int64 keepBytes_;
    std::unique_ptr<juce::FileOutputStream> out_;
    juce::int64 size_ = 0;
};

} // namespace oq
