// Measures opening a plug-in's window as a DAW does, through JUCE's VST3
// hosting on the display it is given:
//   - createEditor: how long the plug-in took to hand over its editor;
//   - first call: from asking for the editor to the page's first native
//     call (that window's own line in the plug-in's log: the package host's
//     "host page started", the assistant's "page started", pageStartedLine);
//   - longest gap: the longest pause of a 10 ms timer on the message thread
//     while the window opened, showed its page and closed;
//   - longest busy: the longest time the message thread was held in one go
//     meanwhile (opening the window, one message, closing it), which a
//     loaded machine's scheduling does not lengthen as it does the gaps;
//   - shown: whether the page called in at all (within 20 s).
//
//   oq_window_measure <bundle.vst3> [opens] [--native]   (default 10 opens)
//
// With --native the window shows its native interface instead (the web view
// switched off), the peer the web view is compared with: "first call" is
// then the time until the window has drawn.
//
// One line per open, then the medians and maxima. Exits 1 when an open
// never showed the page. scripts/measure-windows.sh runs it in each setting.
#include <juce_gui_basics/juce_gui_basics.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "vst3_host.h"
#include "window_checks.h"

namespace {

double median(std::vector<double> values) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

double largest(const std::vector<double>& values) {
    return values.empty() ? 0.0 : *std::max_element(values.begin(), values.end());
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: oq_window_measure <bundle.vst3> [opens]\n");
        return 2;
    }
    const int opens = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;
    const bool native = argc > 3 && std::string(argv[3]) == "--native";
    if (native) ::setenv("OQ_HOST_NO_WEBVIEW", "1", 1);
    oqtest::x11::makeWindowManagerAtoms();
    const juce::ScopedJuceInitialiser_GUI gui;

    const juce::File folder = juce::File::getSpecialLocation(juce::File::tempDirectory)
                                  .getChildFile("oq-window-measure-" + juce::String(::getpid()));
    folder.createDirectory();
    // The measurement's output goes to the terminal, not into the capture.
    FILE* out = fdopen(::dup(1), "w");
    int missed = 0;
    {
        oqtest::vst3::CapturedErrorOutput errors(folder.getChildFile("stderr.txt"));
        auto loaded = oqtest::vst3::load(juce::File(argv[1]));
        if (loaded.instance == nullptr) {
            std::fprintf(out, "could not load %s: %s\n", argv[1], loaded.error.toRawUTF8());
            return 2;
        }
        const juce::String started = oqtest::vst3::pageStartedLine(loaded.instance->getName());
        oqtest::vst3::MessageThreadGaps gaps;
        std::vector<double> constructed, called, longestGaps, longestBusy;
        std::fprintf(out, "open  createEditor ms  first call ms  gap opening ms  gap closing ms  busy ms  shown\n");
        for (int i = 0; i < opens; ++i) {
            const int before = errors.linesWith(started);
            gaps.reset();
            oqtest::vst3::resetLongestDispatch();
            const double start = juce::Time::getMillisecondCounterHiRes();
            auto window = std::make_unique<oqtest::vst3::PluginWindow>(*loaded.instance);
            const double opened = juce::Time::getMillisecondCounterHiRes() - start;
            const double createEditor = window->createEditorMs();
            const auto shownNow = [&] {
                if (!native) return errors.linesWith(started) > before;
                return oqtest::vst3::shotOf(*window->editor()).distinctColours() > 2;
            };
            const bool shown = window->editor() != nullptr && oqtest::vst3::pumpUntil(shownNow, 20000);
            const double firstCall = juce::Time::getMillisecondCounterHiRes() - start;
            const double opening = gaps.longestMs();
            gaps.reset();
            window.reset();
            oqtest::vst3::pumpUntil([] { return oqtest::vst3::helperChildren().empty(); }, 10000);
            const double closing = gaps.longestMs();
            const double busy =
                std::max({opened, oqtest::vst3::longestDispatchMs(), oqtest::vst3::PluginWindow::lastCloseMs()});
            constructed.push_back(createEditor);
            longestGaps.push_back(std::max(opening, closing));
            longestBusy.push_back(busy);
            if (shown) called.push_back(firstCall);
            missed += shown ? 0 : 1;
            std::fprintf(out, "%4d  %15.1f  %13.1f  %14.1f  %14.1f  %7.1f  %s\n", i + 1, createEditor,
                         shown ? firstCall : -1.0, opening, closing, busy, shown ? "yes" : "NO");
        }
        std::fprintf(out, "median  createEditor %.1f ms, first call %.1f ms, longest gap %.1f ms, busy %.1f ms\n",
                     median(constructed), median(called), median(longestGaps), median(longestBusy));
        std::fprintf(out, "max     createEditor %.1f ms, first call %.1f ms, longest gap %.1f ms, busy %.1f ms\n",
                     largest(constructed), largest(called), largest(longestGaps), largest(longestBusy));
        std::fprintf(out, "never showed the page: %d of %d\n", missed, opens);
        loaded.instance.reset();
    }
    std::fflush(out);
    std::fclose(out);
    folder.deleteRecursively();
    return missed == 0 ? 0 : 1;
}
