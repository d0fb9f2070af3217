/*
 * Redirects fd 2 into a file and searches that text for log lines, runs the message loop until a
 * condition holds, and reads /proc and the screen to see what a window started or left behind. The
 * waiting functions build on pumpUntil, so the plug-in's messages keep flowing while a condition
 * is polled. Captures must be destroyed in reverse order of creation, because each one puts back
 * the fd 2 it found.
 */
#include "window_checks.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <map>
#include <string>

#include "vst3_host.h"

namespace oqtest::vst3 {

// Flushing first sends text already buffered to the old output. The copy that dup2 makes does not
// inherit O_CLOEXEC, so child processes still write to the file through fd 2, while the extra
// descriptor is closed.
CapturedErrorOutput::CapturedErrorOutput(juce::File file) : file_(std::move(file)) {
    std::cerr.flush();
    saved_ = ::dup(2);
    const int fd = ::open(file_.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::dup2(fd, 2);
        ::close(fd);
    }
}

CapturedErrorOutput::~CapturedErrorOutput() {
    std::cerr.flush();
    if (saved_ >= 0) {
        ::dup2(saved_, 2);
        ::close(saved_);
    }
    // Printed only after fd 2 is restored, otherwise the file's text would be appended to the file
    // itself.
    std::cerr << text().toStdString();
}

// Reads the whole file again on each call, so lines written since the last call count. A line
// counts once however often it holds the words.
int CapturedErrorOutput::linesWith(const juce::String& words) const {
    int n = 0;
    for (const auto& line : juce::StringArray::fromLines(text()))
        if (line.contains(words)) ++n;
    return n;
}

juce::String pageStartedLine(const juce::String& pluginName) {
    return pluginName == "Orquilo" ? "Orquilo: page started (" : pluginName + ": host page started";
}

// The condition is tested before the clock, so one that already holds succeeds without dispatching
// anything. The sleep keeps an idle loop from spinning.
bool pumpUntil(const std::function<bool()>& condition, int limitMs) {
    const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(limitMs);
    while (!condition()) {
        if (juce::Time::getMillisecondCounter() > end) return false;
        if (!dispatchOne()) juce::Thread::sleep(1);
    }
    return true;
}

bool pumpUntilTheScreen(const std::function<bool()>& condition, int limitMs) {
    constexpr double kEveryMs = 20.0;
    double last = 0.0;
    return pumpUntil(
        [&] {
            const double now = juce::Time::getMillisecondCounterHiRes();
            // A turn that comes too early answers "not yet" without looking: after a look at 100
            // ms, the next is at 120 ms or later.
            if (now - last < kEveryMs) return false;
            last = now;
            return condition();
        },
        limitMs);
}

std::vector<pid_t> helperChildren() {
    std::vector<pid_t> found;
    const pid_t self = ::getpid();
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return found;
    while (const dirent* e = ::readdir(proc)) {
        const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
        // Names that are not numbers, such as "self", become 0 and are skipped.
        if (pid <= 0) continue;
        std::ifstream stat("/proc/" + std::string(e->d_name) + "/stat");
        std::string line;
        // A process can end between the listing and this read.
        if (!std::getline(stat, line)) continue;
        // "pid (comm) state ppid ...": the name may hold spaces, so the
        // fields are read after its closing parenthesis.
        const auto open = line.find('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        const std::string comm = line.substr(open + 1, close - open - 1);
        char state = 0;
        int ppid = 0;
        // From "42 (orquilo-web-vie) S 17 ..." this reads S and 17. The state is not tested, so a
        // child that has exited but is not yet reaped still counts.
        if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) != 2) continue;
        // The kernel keeps 15 bytes of the name.
        if (ppid == self && comm == std::string("orquilo-web-view").substr(0, 15)) found.push_back(pid);
    }
    ::closedir(proc);
    return found;
}

namespace {

// Listing /proc/self/fd opens a descriptor of its own, which cancels out when two counts are
// subtracted.
int entriesIn(const char* folder) {
    return static_cast<int>(juce::File(folder).getNumberOfChildFiles(juce::File::findFilesAndDirectories));
}

// What the open descriptors are ("pipe x4 socket x3 ..."), for a failure's
// message.
juce::String openDescriptors() {
    std::map<std::string, int> kinds;
    // The number in brackets is cut off, so "pipe:[12]" and "pipe:[34]" share one count.
    for (const auto& f : juce::File("/proc/self/fd").findChildFiles(juce::File::findFiles, false))
        ++kinds[f.getLinkedTarget().getFileName().upToFirstOccurrenceOf("[", false, false).toStdString()];
    juce::String text = "open:";
    for (const auto& [kind, n] : kinds) text << " " << kind << " x" << n;
    return text;
}

} // namespace

juce::String leftBehindByTenWindows(const std::function<void()>& openAndClose) {
    openAndClose();
    const int threads = entriesIn("/proc/self/task"), descriptors = entriesIn("/proc/self/fd");
    for (int i = 1; i < 10; ++i) openAndClose();
    // Threads that end a moment after their window: waited for, not timed.
    (void)pumpUntil([&] { return entriesIn("/proc/self/task") <= threads + 2; }, 5000);
    juce::String left;
    // Counted afresh, since the wait above may have timed out. With 20 threads at first and one
    // more per window, this finds 29 - 20 = 9, over the slack of 2.
    if (const int more = entriesIn("/proc/self/task") - threads; more > 2) left << more << " threads; ";
    if (const int more = entriesIn("/proc/self/fd") - descriptors; more > 2)
        left << more << " descriptors (" << openDescriptors() << "); ";
    return left;
}

juce::String silenceProblem(juce::AudioPluginInstance& p) {
    if (!prepare(p, p.getBusesLayout(), 48000.0, 512)) return "the plug-in refused its own layout";
    // processBlock works in place, so the buffer needs room for whichever side has more channels.
    juce::AudioBuffer<float> buffer(std::max(p.getTotalNumInputChannels(), p.getTotalNumOutputChannels()), 512);
    buffer.clear();
    juce::MidiBuffer midi;
    p.processBlock(buffer, midi);
    juce::String problem;
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        if (buffer.findMinMax(c, 0, 512) != juce::Range<float>()) problem << "channel " << c << " is not silent; ";
    p.releaseResources();
    return problem;
}

MessageThreadGaps::MessageThreadGaps() {
    reset();
    startTimer(10);
}

MessageThreadGaps::~MessageThreadGaps() {
    stopTimer();
}

void MessageThreadGaps::reset() {
    last_ = juce::Time::getMillisecondCounterHiRes();
    longest_ = 0.0;
}

// A blocked thread cannot run the callback, so the time since its last call is compared too: with
// 30 ms recorded and 50 ms since, the answer is 50.
double MessageThreadGaps::longestMs() const {
    return std::max(longest_, juce::Time::getMillisecondCounterHiRes() - last_);
}

void MessageThreadGaps::timerCallback() {
    const double now = juce::Time::getMillisecondCounterHiRes();
    longest_ = std::max(longest_, now - last_);
    last_ = now;
}

// Grabs real screen pixels instead of painting the component, so what another process draws there
// is included.
oqtest::x11::Screenshot shotOf(const juce::Component& editor) {
    const auto area = editor.getScreenBounds();
    return oqtest::x11::grabScreen(area.getX(), area.getY(), area.getWidth(), area.getHeight());
}

double brightShare(const oqtest::x11::Screenshot& shot) {
    if (shot.pixels.empty()) return 0.0;
    std::size_t bright = 0;
    for (const auto p : shot.pixels) {
        const double r = (p >> 16) & 0xff, g = (p >> 8) & 0xff, b = p & 0xff;
        // The weights add up to 1, so the limit is 178.5 of 255: grey 179 is bright, grey 178 is
        // not.
        if (0.2126 * r + 0.7152 * g + 0.0722 * b > 0.7 * 255.0) ++bright;
    }
    return static_cast<double>(bright) / static_cast<double>(shot.pixels.size());
}

} // namespace oqtest::vst3
