// An event stream that is quiet but for the service's keepalive comments
// every 15 s stays open for ten minutes (a transport with an idle or
// low-speed cut would end it within the first minute) and still delivers
// what comes after. Ten real minutes: label slow. OQ_QUIET_STREAM_SECONDS
// shortens it when run by hand.
#include "account_rig.h"

#include <cstdlib>

namespace {

int quietSeconds() {
    const char* text = std::getenv("OQ_QUIET_STREAM_SECONDS");
    return text != nullptr && std::atoi(text) > 0 ? std::atoi(text) : 600;
}

TEST(AssistantQuietStream, StaysOpenForTenMinutesOnKeepalivesAlone) {
    const int seconds = quietSeconds();
    const int keepalives = std::max(1, seconds / 15);
    std::vector<oqtest::EventStep> steps{{0, "data: {\"type\":\"started\"}\n\n"}};
    for (int i = 0; i < keepalives; ++i) steps.push_back({15000, ": keepalive\n"});
    steps.push_back({0, "data: {\"type\":\"after\"}\n\n"});

    oqtest::AccountRig a;
    a.fake.setEventScript("quiet", steps, true);
    const auto opened = a.call("api_stream", {oq::obj({{"path", "/api/events/quiet"}})});
    const int id = opened["id"];
    ASSERT_EQ(id, 1);

    std::vector<juce::var> frames;
    const auto count = [&](const char* event) {
        for (auto& f : a.take("stream")) frames.push_back(f);
        return std::count_if(frames.begin(), frames.end(), [&](const juce::var& f) { return f["event"] == event; });
    };
    // Waits for the last frame, in slices long enough not to spin; the
    // guard is against a hang, well past the stream's own length.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds + 180);
    while (count("message") < 2 && count("end") == 0 && std::chrono::steady_clock::now() < end) {
        a.fx.messages.drain();
        a.rig->messages.drain();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    EXPECT_EQ(count("end"), 0) << "the stream ended: " << oqtest::jsonOf(frames.back());
    EXPECT_EQ(count("keepalive"), keepalives);
    ASSERT_EQ(count("message"), 2);
    EXPECT_EQ(frames.back()["data"].toString(), "{\"type\":\"after\"}");
    EXPECT_EQ(a.bridge().streams.count(id), 1u) << "still open";
    EXPECT_EQ(a.fake.requestsTo("/api/events/quiet").size(), 1u) << "one connection all along";

    a.call("api_streamClose", {id});
    ASSERT_TRUE(a.runUntil([&] { return count("end") == 1; }));
    EXPECT_EQ(oqtest::jsonOf(frames.back()), R"({"id": 1, "event": "end", "status": 0, "error": "cancelled"})");
}

} // namespace
