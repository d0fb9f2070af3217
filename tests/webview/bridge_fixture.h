// A bridge on a real loopback port with a few natives and files, a stand-in
// message thread that runs posted work in order on its own thread, and
// helpers to open the page's event stream and post messages as a page does.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "text_resource.h"
#include "webview/bridge.h"
#include "webview/posted_thread.h"
#include "webview/raw_http.h"

namespace oqwebtest {

// The page's side of one event stream, read frame by frame.
class PageStream {
  public:
    PageStream(int port, const std::string& root) : connection_(port) {
        connection_.send("GET " + root + "__juce__/events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                         "\r\n\r\n");
        if (auto head = connection_.take("\r\n\r\n")) response_ = parseHead(*head);
        if (response_.status == 200) {
            const auto hello = nextFrame();
            const auto at = hello.find("\"payload\":");
            if (hello.find("__oq_page") != std::string::npos && at != std::string::npos)
                pageId_ = std::atoi(hello.c_str() + at + 10);
        }
    }
    const RawResponse& response() const { return response_; }
    int pageId() const { return pageId_; }

    // The next frame's JSON text, "" when the stream ended or stayed quiet
    // for 10 s. Keep-alive comments are skipped.
    std::string nextFrame() {
        for (;;) {
            auto piece = connection_.take("\n\n");
            if (!piece) return {};
            const auto at = piece->find("data: ");
            if (at == std::string::npos) continue;
            return piece->substr(at + 6, piece->size() - at - 6 - 2);
        }
    }
    bool ended() {
        connection_.readUntil("\r\n0\r\n\r\n");
        return connection_.peerClosed() || connection_.readUntil("").find("\r\n0\r\n\r\n") != std::string::npos;
    }

  private:
    RawConnection connection_;
    RawResponse response_;
    int pageId_ = 0;
};

class BridgeFixture : public ::testing::Test {
  protected:
    BridgeFixture() {
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        folder_ = juce::File::getSpecialLocation(juce::File::tempDirectory)
                      .getChildFile("oq-webview-" + juce::String(::getpid()) + "-" + test->name());
        folder_.deleteRecursively();
        folder_.createDirectory();
    }
    ~BridgeFixture() override {
        bridge_.reset();
        folder_.deleteRecursively();
    }

    static oq::webview::Resource text(const std::string& body, const char* mime) {
        return oqtest::textResource(body, mime);
    }

    // Natives: "echo" answers its first argument; "record" appends it to
    // `recorded` and answers it; "nothing" answers no value.
    oq::webview::Options baseOptions() {
        return oq::webview::Options{}
            .withNativeIntegrationEnabled()
            .withNativeFunction("echo", [](const juce::Array<juce::var>& args,
                                           oq::webview::NativeFunctionCompletion done) { done(args[0]); })
            .withNativeFunction("record",
                                [this](const juce::Array<juce::var>& args, oq::webview::NativeFunctionCompletion done) {
                                    {
                                        std::lock_guard<std::mutex> lock(recordMutex_);
                                        recorded_.push_back(args[0].toString().toStdString());
                                        onMessageThread_ = onMessageThread_ && messageThread_.isCurrent();
                                    }
                                    done(args[0]);
                                })
            .withNativeFunction(
                "nothing", [](const juce::Array<juce::var>&, oq::webview::NativeFunctionCompletion done) { done({}); })
            .withInitialisationData("oqVersion", "1.0.0")
            .withResourceProvider([](const juce::String& path) -> std::optional<oq::webview::Resource> {
                const auto name = path.upToFirstOccurrenceOf("?", false, false);
                if (name == "/" || name == "/index.html")
                    return text("<!DOCTYPE html><html><head><title>t</title></head><body>"
                                "<script>window.x=1</script></body></html>",
                                "text/html; charset=utf-8");
                if (name == "/app.js") return text("window.y = 2;\n", "text/javascript; charset=utf-8");
                return std::nullopt;
            });
    }

    void start() { start(baseOptions()); }
    void start(oq::webview::Options options) {
        oq::webview::Bridge::Settings settings;
        settings.storageFile = folder_.getChildFile("data/page-storage.json");
        settings.messageThread = messageThread_.poster();
        bridge_ = std::make_unique<oq::webview::Bridge>(std::move(options), settings);
        ASSERT_TRUE(bridge_->isServing());
        port_ = bridge_->port();
        const auto root = bridge_->getResourceProviderRoot().toStdString();
        rootPath_ = root.substr(root.find('/', 7));
    }

    std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
    std::string origin() const { return "http://" + host(); }

    std::multimap<std::string, std::string> pageHeaders(int pageId) const {
        return {{"Host", host()}, {"Origin", origin()}, {"X-Oq-Page", std::to_string(pageId)}};
    }

    RawResponse post(int pageId, const std::string& body) {
        return rawRequest(port_, "POST", rootPath_ + "__juce__/message", pageHeaders(pageId), body);
    }

    static std::string invoke(const std::string& name, const std::string& paramsJson, int resultId) {
        return R"({"eventId":"__juce__invoke","payload":{"name":")" + name + R"(","params":)" + paramsJson +
               R"(,"resultId":)" + std::to_string(resultId) + "}}";
    }

    std::vector<std::string> recorded() {
        std::lock_guard<std::mutex> lock(recordMutex_);
        return recorded_;
    }

    PostedThread messageThread_;
    juce::File folder_;
    std::unique_ptr<oq::webview::Bridge> bridge_;
    int port_ = 0;
    std::string rootPath_;
    std::mutex recordMutex_;
    std::vector<std::string> recorded_;
    bool onMessageThread_ = true;
};

} // namespace oqwebtest
