// A bridge with real natives, an event listener ("told", recorded as the
// native "record" records) and a test page, for the page tests in
// tests/web/bridge: chromium loads the page from the real server and calls
// these natives through the bootstrap. A second plain loopback server logs
// every request it gets, so a test can show the page's policy kept a request
// from leaving.
//
// Prints "ROOT <url>" and "FOREIGN <port>" on start. Reads commands on
// stdin: "restart" (a new bridge on a new port with the same storage; prints
// the new ROOT), "foreign" (prints "FOREIGN_COUNT <n>"), "quit".
//   usage: oq_webview_page_server <storage file>
#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <iostream>
#include <mutex>
#include <thread>

#include "text_resource.h"
#include "webview/bridge.h"

namespace {

// The message thread of this program: main() runs what is posted.
class MainQueue {
  public:
    void post(std::function<void()> fn) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            queue_.push_back(std::move(fn));
        }
        wake_.notify_all();
    }
    void run() {
        while (!quit_) {
            std::function<void()> fn;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                wake_.wait(lock, [this] { return !queue_.empty(); });
                fn = std::move(queue_.front());
                queue_.pop_front();
            }
            fn();
        }
    }
    void quit() { quit_ = true; }

  private:
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    bool quit_ = false;
};

// The test page makes its calls through the host page's own call path
// (OQ_PAGE_CALLS_SCRIPT, served as native_calls.js).
const char* const kPage = R"(<!DOCTYPE html>
<html>
<head><meta charset="utf-8"><title>bridge test</title></head>
<body>
<p id="status">loading</p>
<script src="native_calls.js"></script>
<script>
  // Called while the page is still loading, before its stream is open.
  window.early = call("echo", "early");
  document.getElementById("status").textContent = "ready";
</script>
</body>
</html>
)";

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: oq_webview_page_server <storage file>\n";
        return 2;
    }
    const juce::File storage(juce::String::fromUTF8(argv[1]));
    const std::string callScript = juce::File(OQ_PAGE_CALLS_SCRIPT).loadFileAsString().toStdString();
    if (callScript.empty()) {
        std::cerr << "no call script at " << OQ_PAGE_CALLS_SCRIPT << "\n";
        return 2;
    }
    MainQueue mainQueue;

    httplib::Server foreign;
    std::atomic<int> foreignCount{0};
    foreign.set_pre_routing_handler([&](const httplib::Request&, httplib::Response& res) {
        ++foreignCount;
        res.status = 200;
        res.set_content("hello", "text/plain");
        return httplib::Server::HandlerResponse::Handled;
    });
    const int foreignPort = foreign.bind_to_any_port("127.0.0.1");
    std::thread foreignThread([&] { foreign.listen_after_bind(); });

    std::unique_ptr<oq::webview::Bridge> bridge;
    std::mutex recordMutex;
    juce::Array<juce::var> recorded;

    const auto makeBridge = [&] {
        bridge.reset();
        auto options =
            oq::webview::Options{}
                .withNativeIntegrationEnabled()
                .withNativeFunction("echo", [](const juce::Array<juce::var>& args,
                                               oq::webview::NativeFunctionCompletion done) { done(args[0]); })
                .withNativeFunction(
                    "lengths",
                    [](const juce::Array<juce::var>& args, oq::webview::NativeFunctionCompletion done) {
                        // What arrived, counted natively: UTF-8 bytes and code points.
                        const auto text = args[0].toString();
                        juce::Array<juce::var> out{juce::var((int)text.getNumBytesAsUTF8()), juce::var(text.length())};
                        done(out);
                    })
                .withNativeFunction(
                    "record",
                    [&](const juce::Array<juce::var>& args, oq::webview::NativeFunctionCompletion done) {
                        std::lock_guard<std::mutex> lock(recordMutex);
                        recorded.add(args[0]);
                        done(args[0]);
                    })
                .withNativeFunction("recorded",
                                    [&](const juce::Array<juce::var>&, oq::webview::NativeFunctionCompletion done) {
                                        std::lock_guard<std::mutex> lock(recordMutex);
                                        done(recorded);
                                        recorded.clear();
                                    })
                .withNativeFunction(
                    "emit",
                    [&](const juce::Array<juce::var>& args, oq::webview::NativeFunctionCompletion done) {
                        bridge->emitEventIfBrowserIsVisible(args[0].toString(), args[1]);
                        done(true);
                    })
                .withNativeFunction(
                    "setVisible",
                    [&](const juce::Array<juce::var>& args, oq::webview::NativeFunctionCompletion done) {
                        bridge->setVisible(static_cast<bool>(args[0]));
                        done(true);
                    })
                .withNativeFunction(
                    "answerLater",
                    [&](const juce::Array<juce::var>& args, oq::webview::NativeFunctionCompletion done) {
                        // Answered from another thread, as natives with slow work do.
                        std::thread([done, value = args[0]] { done(value); }).detach();
                    })
                .withEventListener("told",
                                   [&](const juce::var& payload) {
                                       std::lock_guard<std::mutex> lock(recordMutex);
                                       recorded.add(payload);
                                   })
                .withInitialisationData("oqVersion", "1.0.0")
                .withResourceProvider([callScript](const juce::String& path) -> std::optional<oq::webview::Resource> {
                    const auto name = path.upToFirstOccurrenceOf("?", false, false);
                    if (name == "/" || name == "/index.html")
                        return oqtest::textResource(kPage, "text/html; charset=utf-8");
                    if (name == "/data.txt") return oqtest::textResource("plain", "text/plain; charset=utf-8");
                    if (name == "/native_calls.js")
                        return oqtest::textResource(callScript, "text/javascript; charset=utf-8");
                    return std::nullopt;
                });
        oq::webview::Bridge::Settings settings;
        settings.storageFile = storage;
        settings.messageThread = [&mainQueue](std::function<void()> fn) { mainQueue.post(std::move(fn)); };
        bridge = std::make_unique<oq::webview::Bridge>(std::move(options), settings);
        std::cout << "ROOT " << bridge->getResourceProviderRoot() << std::endl;
    };

    makeBridge();
    std::cout << "FOREIGN " << foreignPort << std::endl;

    std::thread input([&] {
        std::string line;
        while (std::getline(std::cin, line)) {
            if (line == "quit") break;
            if (line == "restart") mainQueue.post(makeBridge);
            if (line == "foreign")
                mainQueue.post([&] { std::cout << "FOREIGN_COUNT " << foreignCount.load() << std::endl; });
        }
        mainQueue.post([&] { mainQueue.quit(); });
    });
    mainQueue.run();
    input.join();
    bridge.reset();
    foreign.stop();
    foreignThread.join();
    return 0;
}
