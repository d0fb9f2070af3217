// What the end-to-end harnesses of both windows share (tests/host/
// host_page_harness.cpp, tests/assistant/page_harness.cpp): JSON lines on
// the standard streams, and a window face that is a loopback bridge for a
// headless browser to open instead of a web view.
#pragma once

#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include <juce_events/juce_events.h>

#include "net/json_text.h"
#include "webview/bridge.h"
#include "webview/page_face.h"

namespace oqtest {

// One JSON object a line on the standard output, from any thread.
inline void say(const juce::var& message) {
    static std::mutex mutex;
    const std::lock_guard<std::mutex> lock(mutex);
    std::cout << oq::net::toJsonText(message) << std::endl;
}

// A window's face: a bridge serving the page, with no view of its own. The
// test's browser plays the view; it is told where to go with
// {"event":"navigate","root":url}. The window shows the face (as it would a
// web view) in its layout, and the face passes its visibility on.
class BridgeFace : public oq::webview::PageFace {
  public:
    // `storage`: the page storage file, shared by every window of a run as
    // the user's data file is.
    BridgeFace(oq::webview::Options options, const juce::File& storage)
        : bridge_(std::move(options), settingsFor(storage)) {
        bridge_.setVisible(false);
    }
    void goToResourceRoot() override {
        auto* o = new juce::DynamicObject();
        o->setProperty("event", "navigate");
        o->setProperty("root", root());
        say(juce::var(o));
    }
    void emitEventIfBrowserIsVisible(const juce::Identifier& id, const juce::var& payload) override {
        if (isVisible()) bridge_.emitEventIfBrowserIsVisible(id, payload);
    }
    void visibilityChanged() override { bridge_.setVisible(isVisible()); }
    juce::String root() const { return bridge_.getResourceProviderRoot(); }

  private:
    static oq::webview::Bridge::Settings settingsFor(const juce::File& storage) {
        oq::webview::Bridge::Settings s;
        s.storageFile = storage;
        return s;
    }
    oq::webview::Bridge bridge_;
};

// Reads commands from the standard input, one JSON object a line, and runs
// `handle` for each on the message thread, answering with its object plus
// the command's "id"; returns after {"cmd":"quit"} or the end of the input.
// Call on the message thread, after JUCE is initialised.
template <typename Handler> void runCommandLoop(Handler& handle) {
    std::thread input([&handle] {
        std::string line;
        while (std::getline(std::cin, line)) {
            const juce::var command =
                juce::JSON::parse(oq::net::joinSurrogateEscapes(juce::String::fromUTF8(line.c_str())));
            if (command.getProperty("cmd", {}).toString() == "quit") break;
            juce::MessageManager::callAsync([&handle, command] {
                juce::var answer = handle(command);
                if (auto* o = answer.getDynamicObject()) o->setProperty("id", command.getProperty("id", {}));
                say(answer);
            });
        }
        juce::MessageManager::callAsync([] { juce::MessageManager::getInstance()->stopDispatchLoop(); });
    });
    juce::MessageManager::getInstance()->runDispatchLoop();
    input.join();
}

} // namespace oqtest
