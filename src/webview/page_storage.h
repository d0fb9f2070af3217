// A page's `localStorage`, kept in a file in the user's data folder. Each
// window's bridge listens on a new port, and the browser keys its own
// storage by origin (port included), so preferences kept there would be
// lost with every window. The bridge hands the stored items to the page at
// load and applies the page's writes here.
//
// Every change re-reads the file, applies one key's change and writes the
// whole through a temporary file and a rename, so a crash never leaves half
// a file and two windows editing different keys keep each other's changes.
// Bounded: a file larger than kMaxFileBytes or not a JSON object of texts
// reads as empty; a change that would take the items past kMaxItemBytes
// (UTF-8 bytes of keys and values) is refused. Any thread; one process-wide
// lock serialises the changes of all windows.
#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>

namespace oq::webview {

// "$XDG_DATA_HOME/Orquilo/page-storage.json" (~/.local/share by default).
juce::File defaultPageStorageFile();

class PageStorage {
  public:
    static constexpr std::size_t kMaxItemBytes = 1u << 20;
    static constexpr std::size_t kMaxFileBytes = 8u << 20;
    // What the page itself allows before it refuses a write (UTF-16 units,
    // so the file's bound in bytes is never the one that bites first for
    // ASCII text).
    static constexpr int kPageLimitUnits = 256 * 1024;

    explicit PageStorage(juce::File file) : file_(std::move(file)) {}

    const juce::File& file() const { return file_; }

    // The stored items as an object of texts (empty when none).
    juce::var read() const;

    // False when refused (over the bound) or not written.
    bool set(const juce::String& key, const juce::String& value) const;
    bool remove(const juce::String& key) const;
    bool clear() const;

  private:
    bool write(const juce::NamedValueSet& items) const;
    juce::NamedValueSet load() const;

    juce::File file_;
};

} // namespace oq::webview
