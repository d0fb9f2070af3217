// A window's bridge under the attacks any local process can make on it: the
// memory one request line of 256 MiB without an end adds, and how long the
// window's close (revoking the bridge) takes while a client sends a byte
// every 2 s, while a client keeps a connection alive after a page call,
// and while a client does not read a long answer. Each close time is also
// given as a ratio to a close with no client at all, measured in the same
// run.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "webview/bridge.h"
#include "webview/posted_thread.h"
#include "webview/raw_http.h"

namespace {

using Clock = std::chrono::steady_clock;
using oqwebtest::RawConnection;

long residentBytes() {
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * ::sysconf(_SC_PAGESIZE);
}

oq::webview::Options pageOptions() {
    return oq::webview::Options{}.withNativeIntegrationEnabled().withResourceProvider(
        [](const juce::String& path) -> std::optional<oq::webview::Resource> {
            const std::string body = path == "/big.bin" ? std::string(32u << 20, 'b') : std::string("x = 1;\n");
            oq::webview::Resource r;
            r.data.resize(body.size());
            std::memcpy(r.data.data(), body.data(), body.size());
            r.mimeType = "text/javascript";
            return r;
        });
}

struct Window {
    oqwebtest::PostedThread messages;
    std::unique_ptr<oq::webview::Bridge> bridge;
    std::string root;
    int port = 0;

    Window() {
        oq::webview::Bridge::Settings settings;
        settings.storageFile = juce::File::getSpecialLocation(juce::File::tempDirectory)
                                   .getChildFile("oq-bridge-bench-" + juce::String(::getpid()) + "/storage.json");
        settings.messageThread = messages.poster();
        bridge = std::make_unique<oq::webview::Bridge>(pageOptions(), settings);
        port = bridge->port();
        const auto address = bridge->getResourceProviderRoot().toStdString();
        root = address.substr(address.find('/', 7));
    }
    std::string get(const std::string& file) const {
        return "GET " + root + file + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
    }
    // Milliseconds the close takes.
    double close() {
        const auto began = Clock::now();
        bridge->revoke();
        return std::chrono::duration<double, std::milli>(Clock::now() - began).count();
    }
};

// The median of five closes, each with a fresh window set up by `arrange`
// (which returns what must live until the close is over).
template <typename Arrange> double medianClose(Arrange arrange) {
    std::vector<double> times;
    for (int i = 0; i < 5; ++i) {
        Window w;
        [[maybe_unused]] const auto held = arrange(w);
        times.push_back(w.close());
    }
    std::sort(times.begin(), times.end());
    return times[2];
}

} // namespace

int main() {
    (void)medianClose([](Window&) { return 0; }); // the first window pays for what lives on
    const double idle = medianClose([](Window&) { return 0; });
    std::printf("close with no client: %.2f ms\n", idle);

    {
        Window w;
        const long before = residentBytes();
        RawConnection attack(w.port);
        const std::string piece(1u << 20, 'a');
        std::size_t sent = 0;
        attack.send("GET /");
        while (sent < (256u << 20) && attack.send(piece)) sent += piece.size();
        const long after = residentBytes();
        std::printf("request line of 256 MiB without an end: %zu MiB accepted before the refusal, memory added "
                    "%.1f MiB (%.4f of the attack)\n",
                    sent >> 20, static_cast<double>(after - before) / 1048576.0,
                    static_cast<double>(after - before) / static_cast<double>(256u << 20));
    }

    const auto report = [&](const char* what, double ms) {
        std::printf("close with %s: %.2f ms (ratio to no client %.1f)\n", what, ms, idle > 0.0 ? ms / idle : 0.0);
    };
    report("a client sending a byte every 2 s", medianClose([](Window& w) {
               auto slow = std::make_unique<oqwebtest::Trickler>(w.port, "GET /", std::chrono::seconds(2));
               std::this_thread::sleep_for(std::chrono::milliseconds(100)); // its first bytes are in
               return slow;
           }));
    report("a connection kept alive after a page call", medianClose([](Window& w) {
               auto kept = std::make_unique<RawConnection>(w.port);
               kept->send(w.get("app.js"));
               kept->readUntil("x = 1;\n");
               return kept;
           }));
    report("a long answer not read", medianClose([](Window& w) {
               auto notReading = std::make_unique<RawConnection>(w.port);
               notReading->send(w.get("big.bin"));
               std::this_thread::sleep_for(std::chrono::milliseconds(200)); // the server is blocked writing
               return notReading;
           }));
    juce::File::getSpecialLocation(juce::File::tempDirectory)
        .getChildFile("oq-bridge-bench-" + juce::String(::getpid()))
        .deleteRecursively();
    return 0;
}
