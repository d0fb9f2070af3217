/*
 * Keeps a size-bounded log that is opened by its first entry. append holds the lock for the whole
 * entry, opens the file when no stream is there, writes the escaped line and counts its bytes in
 * size_. Trimming replaces the file on disk, so it runs only while out_ is empty, and the log is
 * opened again afterwards.
 */
#include "files/log_file.h"

namespace oq {

juce::String oneLogLine(const juce::String& text) {
    juce::String line;
    line.preallocateBytes(text.getNumBytesAsUTF8());
    for (auto p = text.getCharPointer(); !p.isEmpty();) {
        const auto c = p.getAndAdvance();
        switch (c) {
        case '\\':
            // Escaped as well, so that a backslash followed by "n" in the text stays distinct from
            // an escaped line feed.
            line << "\\\\";
            break;
        case '\n':
            line << "\\n";
            break;
        case '\r':
            line << "\\r";
            break;
        case '\t':
            line << "\\t";
            break;
        default:
            if (c < 0x20 || c == 0x7f)
                line << "\\x" << juce::String::toHexString(static_cast<int>(c)).paddedLeft('0', 2);
            else if (c == 0x2028 || c == 0x2029)
                line << "\\u" << juce::String::toHexString(static_cast<int>(c));
            else
                line << juce::String::charToString(c);
        }
    }
    return line;
}

LogFile::LogFile(juce::File file, juce::String welcome, juce::int64 keepBytes)
    : file_(std::move(file)), welcome_(std::move(welcome)), keepBytes_(keepBytes) {}

LogFile::~LogFile() = default;

void LogFile::append(const juce::String& text) {
    const std::lock_guard<std::mutex> guard(lock_);
    if (!out_) {
        openLocked();
        if (!out_) return;
    }
    const auto line = oneLogLine(text) + "\n";
    out_->writeText(line, false, false, nullptr);
    out_->flush();
    size_ += static_cast<juce::int64>(line.getNumBytesAsUTF8());
    // Waiting for twice the limit keeps the rewrite rare: with keepBytes_ at 1000, a log trimmed
    // to about 1000 bytes takes about 1000 more before the next trim.
    if (size_ > 2 * keepBytes_) {
        out_.reset();
        trimLocked();
        out_ = std::make_unique<juce::FileOutputStream>(file_);
        // Without a stream the next entry goes through openLocked again, so a failed reopening is
        // retried.
        if (out_->failedToOpen()) out_.reset();
        size_ = file_.getSize();
    }
}

void LogFile::openLocked() {
    file_.getParentDirectory().createDirectory();
    if (file_.getSize() > keepBytes_) trimLocked();
    out_ = std::make_unique<juce::FileOutputStream>(file_);
    if (out_->failedToOpen()) {
        out_.reset();
        return;
    }
    size_ = file_.getSize();
    const auto banner = "----- " + oneLogLine(welcome_) + " " +
                        juce::Time::getCurrentTime().formatted("%Y-%m-%d %H:%M:%S") + " -----\n";
    out_->writeText(banner, false, false, nullptr);
    out_->flush();
    size_ += static_cast<juce::int64>(banner.getNumBytesAsUTF8());
}

// Keeps the last keepBytes_ of the file, starting at the first whole line
// within them, through a temporary file that replaces the log only when it
// was written completely.
void LogFile::trimLocked() {
    juce::FileInputStream in(file_);
    if (in.failedToOpen()) return;
    const auto total = in.getTotalLength();
    if (total <= keepBytes_) return;
    in.setPosition(total - keepBytes_);
    juce::MemoryBlock tail;
    in.readIntoMemoryBlock(tail);
    const auto* bytes = static_cast<const char*>(tail.getData());
    size_t start = 0;
    while (start < tail.getSize() && bytes[start] != '\n') ++start;
    // Steps past the newline that ends the cut line; a tail without a newline leaves nothing to
    // keep, and the log becomes empty.
    start = start < tail.getSize() ? start + 1 : tail.getSize();

    const juce::TemporaryFile temp(file_);
    {
        juce::FileOutputStream tempOut(temp.getFile());
        if (tempOut.failedToOpen() || !tempOut.write(bytes + start, tail.getSize() - start)) return;
        tempOut.flush();
        // Bytes may sit in the stream's buffer until the flush, so a full disk may show only here;
        // returning early leaves the old log in place.
        if (tempOut.getStatus().failed()) return;
    }
    temp.overwriteTargetFileWithTemporary();
}

} // namespace oq
