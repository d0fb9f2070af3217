// What the window tests of every bundle share: the process's error output
// (where plug-ins and the web view's browser process write their traces)
// caught in a file while a check runs, and a screenshot kept as a PNG.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "support/screenshot_png.h"
#include "support/x_screen.h"

namespace oqtest::vst3 {

// fd 2 goes to `file` while this lives; it is copied back afterwards, so a
// failure still shows it.
class CapturedErrorOutput {
  public:
    explicit CapturedErrorOutput(juce::File file);
    ~CapturedErrorOutput();
    CapturedErrorOutput(const CapturedErrorOutput&) = delete;
    CapturedErrorOutput& operator=(const CapturedErrorOutput&) = delete;

    juce::String text() const { return file_.loadFileAsString(); }
    // How many times the output holds `line`.
    int count(const juce::String& line) const;
    // Runs the message loop until the output holds `line` `times` times;
    // false after `limitMs` (a hang guard: WebKit's first start on a busy
    // machine takes seconds).
    bool waitFor(const juce::String& line, int times = 1, int limitMs = 45000) const;

  private:
    juce::File file_;
    int saved_ = -1;
};

// A screenshot as a PNG file (support/screenshot_png.h).
using oqtest::x11::savePng;

// Entries in a /proc folder ("/proc/self/task": threads, "/proc/self/fd":
// descriptors).
int entriesIn(const char* folder);

} // namespace oqtest::vst3
