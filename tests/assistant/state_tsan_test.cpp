// The page's state between the message thread, which keeps what the page
// saves, and the DAW's own thread, which saves and restores the project
// meanwhile. Built with ThreadSanitizer (OQ_TSAN) it proves the UI state
// free of data races; every project text the DAW takes must be one the page
// or the DAW stored, whole.
#include "orquilo_processor.h"

#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>

namespace {

TEST(StateThreads, ThePageSavesWhileTheDawSavesAndRestores) {
    const juce::ScopedJuceInitialiser_GUI juce;
    oq::OrquiloProcessor p;
    const auto session = [](int i) {
        auto* o = new juce::DynamicObject();
        o->setProperty("localSessionId", "s" + juce::String(i));
        o->setProperty("tab", juce::String::repeatedString("x", i % 50));
        return juce::var(o);
    };
    std::set<std::string> allowed = {R"({"schema":1,"ui":null})"};
    for (int i = 0; i < 8; ++i)
        allowed.insert("{\"schema\":1,\"ui\":{\"localSessionId\":\"s" + std::to_string(i) + "\",\"tab\":\"" +
                       std::string(static_cast<std::size_t>(i % 50), 'x') + "\"}}");

    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::thread daw([&] {
        const std::string restored = R"({"schema":1,"ui":{"localSessionId":"s3","tab":"xxx"}})";
        for (int n = 0; !stop.load(); ++n) {
            juce::MemoryBlock block;
            p.getStateInformation(block);
            if (allowed.count(block.toString().toStdString()) == 0) ++bad;
            if (n % 4 == 0) p.setStateInformation(restored.data(), static_cast<int>(restored.size()));
        }
    });
    for (int i = 0; i < 4000; ++i) {
        p.keepUiState(session(i % 8));
        (void)p.sessionId();
    }
    stop = true;
    daw.join();
    EXPECT_EQ(bad.load(), 0);
}

} // namespace
