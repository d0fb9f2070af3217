// What the window checks of every bundle and the window measurements watch
// from the DAW's side: the plug-in's log on the error output (the editors
// write one line when their page first calls in, another when they fall
// back to their native window), the helper processes this process started,
// threads and descriptors a window leaves behind, the message thread's
// longest pause, and the screen (kept as a PNG for review). Waits are on
// conditions, never on time.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <sys/types.h>

#include <functional>
#include <vector>

#include "support/screenshot_png.h"
#include "support/x_screen.h"

namespace oqtest::vst3 {

// The process's error output (fd 2, which the plug-in's log and its helper
// processes write to) goes to a file while this lives; it is copied back
// afterwards, so a failure still shows it.
class CapturedErrorOutput {
  public:
    explicit CapturedErrorOutput(juce::File file);
    ~CapturedErrorOutput();
    CapturedErrorOutput(const CapturedErrorOutput&) = delete;
    CapturedErrorOutput& operator=(const CapturedErrorOutput&) = delete;

    juce::String text() const { return file_.loadFileAsString(); }
    // How many lines hold `words`.
    int linesWith(const juce::String& words) const;

  private:
    juce::File file_;
    int saved_ = -1;
};

// The line a window writes to the plug-in's log when its page first calls
// in, by the name the plug-in reports: the package host's editor writes
// "<name>: host page started", the assistant's bridge (plug-in "Orquilo")
// "Orquilo: page started (<the native called>)".
juce::String pageStartedLine(const juce::String& pluginName);

// How long the window checks give a page to call in: long enough for a
// machine loaded by a build beside the tests to start WebKit, so that a
// window gives up on its page only when the page really never calls. The
// checks hand it to the plug-ins as OQ_WEB_VIEW_PAGE_TIMEOUT_MS.
constexpr int kPageTimeoutMs = 60000;

// Runs the message loop until `condition` holds, checking it after every
// message; false when `limitMs` passed first (a guard against a hang, not a
// timing check).
bool pumpUntil(const std::function<bool()>& condition, int limitMs = kPageTimeoutMs);

// pumpUntil for a condition that reads the screen: checked at most every
// 20 ms, the messages dispatched in between, so that the check's own
// screenshots leave the X server and the page's processes time to draw on a
// machine short of cores (a bright frame still shows: it lasts far longer).
bool pumpUntilTheScreen(const std::function<bool()>& condition, int limitMs = kPageTimeoutMs);

// This process's children running the web-view helper.
std::vector<pid_t> helperChildren();

// Runs `openAndClose` ten times. The first window starts what lives as long
// as the process (JUCE's timer thread, the fonts, the helpers' thread, the
// job pool); threads and descriptors are counted across the other nine: a
// window that left one behind would have left nine, and a little slack
// covers threads that end a moment late. Empty when nothing was left
// behind, else what (with the kinds of descriptors open).
juce::String leftBehindByTenWindows(const std::function<void()>& openAndClose);

// Whether the plug-in still plays after its windows: a block of silence in
// gives silence out (no NaN from state a window touched). Empty when it
// does, else what went wrong.
juce::String silenceProblem(juce::AudioPluginInstance& p);

// A 10 ms timer on the DAW's message thread recording the longest gap
// between its calls since the last reset.
class MessageThreadGaps : private juce::Timer {
  public:
    MessageThreadGaps();
    ~MessageThreadGaps() override;
    void reset();
    // The longest gap so far, the one still open included.
    double longestMs() const;

  private:
    void timerCallback() override;
    double last_ = 0.0, longest_ = 0.0;
};

// The part of the screen an editor covers.
oqtest::x11::Screenshot shotOf(const juce::Component& editor);

// The share of a shot's pixels that are bright (luma above 0.7): a white or
// grey flash covers the window, a dark page with text stays far below.
double brightShare(const oqtest::x11::Screenshot& shot);

// A screenshot as a PNG file (support/screenshot_png.h).
using oqtest::x11::savePng;

} // namespace oqtest::vst3
