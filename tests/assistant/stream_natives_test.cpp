// api_stream and api_streamClose through a recording page against the
// loopback service's event streams: ids, frames in order and their end,
// closes before and after the start, a quiet stream, the limit of open
// streams, a closed window, the token and where it may go, and the stream
// lines of api.log.
#include "account_rig.h"

#include "natives/api_rules.h"

namespace {

using oqtest::AccountRig;
using oqtest::ApiLogTail;
using oqtest::jsonOf;

juce::var streamCall(const juce::String& path, juce::var query = {}) {
    auto call = oq::obj({{"path", path}});
    if (!query.isVoid()) call.getDynamicObject()->setProperty("query", query);
    return call;
}

struct Streams : AccountRig {
    using AccountRig::AccountRig;

    // Opens a stream and answers its id (0 when refused).
    int open(const juce::String& path, juce::var query = {}) {
        const auto answer = call("api_stream", {streamCall(path, std::move(query))});
        return answer.hasProperty("id") ? static_cast<int>(answer["id"]) : 0;
    }
    void close(int id) { EXPECT_EQ(jsonOf(call("api_streamClose", {id})), R"({"ok": true})"); }

    // The frames of stream `id` so far, in order (taken off the page).
    std::vector<juce::var> frames(int id) {
        for (auto& frame : take("stream")) received.push_back(frame);
        std::vector<juce::var> mine;
        for (auto& frame : received)
            if (static_cast<int>(frame["id"]) == id) mine.push_back(frame);
        return mine;
    }
    bool ended(int id) {
        const auto f = frames(id);
        return !f.empty() && f.back()["event"].toString() == "end";
    }
    bool waitForEnd(int id) {
        return runUntil([&] { return ended(id); });
    }

    std::vector<juce::var> received;
};

TEST(AssistantStreams, FramesInOrderThenOneEndWithTheServersStatus) {
    Streams s;
    s.fake.setEventScript("task",
                          {{0, "event: progress\ndata: {\"type\":\"progress\",\"n\":1}\n\n"},
                           {0, ": keepalive\n"},
                           {20, "data: {\"type\":\"done\",\"terminalStatus\":\"succeeded\"}\n"
                                "data: second line\n\n"}},
                          false);
    const ApiLogTail log;
    const int id = s.open("/api/events/task", oq::obj({{"after", "0"}, {"skip", juce::var()}}));
    ASSERT_EQ(id, 1);
    ASSERT_TRUE(s.waitForEnd(id));
    juce::StringArray got;
    for (const auto& f : s.frames(id)) got.add(jsonOf(f));
    EXPECT_EQ(
        got,
        juce::StringArray({
            R"({"id": 1, "event": "progress", "data": "{\"type\":\"progress\",\"n\":1}"})",
            R"({"id": 1, "event": "keepalive", "data": ""})",
            R"({"id": 1, "event": "message", "data": "{\"type\":\"done\",\"terminalStatus\":\"succeeded\"}\nsecond line"})",
            R"({"id": 1, "event": "end", "status": 200, "error": ""})",
        }));
    const auto sent = s.fake.requestsTo("/api/events/task");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].query, "after=0");
    EXPECT_EQ(sent[0].header("Authorization"), "Bearer " + s.auth->accessToken(false).toStdString());
    EXPECT_EQ(sent[0].header("X-Orquilo-Client"), "plugin");
    EXPECT_EQ(sent[0].header("Accept"), "text/event-stream");
    EXPECT_TRUE(s.runUntil([&] { return s.bridge().streams.empty(); })) << "the ended reader is gone";

    // One line when it opens, one per event but the keepalive, one at the end.
    EXPECT_EQ(log.lines(), juce::StringArray({"stream 1 open /api/events/task", "stream 1 progress progress  25B",
                                              "stream 1 message done succeeded 56B", "stream 1 end 200 "}));
}

TEST(AssistantStreams, IdsCountFromOneRefusalsUseNone) {
    Streams s;
    s.fake.setEventScript("short", {{0, "data: x\n\n"}}, false);
    EXPECT_EQ(jsonOf(s.call("api_stream", {streamCall("/apis/events/short")})),
              jsonOf(oq::errorVar(oq::kNotAnApiPath)));
    EXPECT_EQ(jsonOf(s.call("api_stream", {streamCall("/api/../events/short")})),
              jsonOf(oq::errorVar(oq::kAddressNotAllowed)));
    EXPECT_EQ(jsonOf(s.call("api_stream", {})), jsonOf(oq::errorVar(oq::kNotAnApiPath)));
    const int first = s.open("/api/events/short");
    const int second = s.open("/api/events/missing"); // a 404: still an id
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 2);
    ASSERT_TRUE(s.waitForEnd(first) && s.waitForEnd(second));
    EXPECT_EQ(jsonOf(s.frames(second).back()), R"({"id": 2, "event": "end", "status": 404, "error": ""})");
    EXPECT_EQ(s.open("/api/events/short"), 3);
    EXPECT_TRUE(s.fake.requestsTo("/apis/events/short").empty());
}

TEST(AssistantStreams, ClosedBeforeItStartsNothingRunsAndNothingIsSent) {
    Streams s;
    s.fake.setEventScript("held", {{0, "data: x\n\n"}}, true);
    // The set-up's message waits in the queue until the test drains it: the
    // close comes first, as when a page closes at once.
    s.rig->page->call("api_stream", {streamCall("/api/events/held")});
    const auto answers = s.rig->page->takeAnswers();
    ASSERT_EQ(answers.size(), 1u);
    const int id = answers[0]["id"];
    s.rig->page->call("api_streamClose", {id});
    EXPECT_EQ(jsonOf(s.rig->page->takeAnswers().at(0)), R"({"ok": true})");
    ASSERT_TRUE(s.settle());
    EXPECT_TRUE(s.bridge().streams.empty());
    EXPECT_TRUE(s.bridge().closedEarly.empty()) << "the discard used the mark up";
    EXPECT_TRUE(s.frames(id).empty()) << "not even an end";
    EXPECT_TRUE(s.fake.requestsTo("/api/events/held").empty());
}

TEST(AssistantStreams, ClosedWhileRunningEndsOnceAsCancelled) {
    Streams s;
    s.fake.setEventScript("held", {{0, "data: first\n\n"}}, true);
    const int id = s.open("/api/events/held");
    ASSERT_TRUE(s.runUntil([&] { return s.frames(id).size() == 1; }));
    s.close(id);
    ASSERT_TRUE(s.waitForEnd(id));
    ASSERT_TRUE(s.settle());
    const auto frames = s.frames(id);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(jsonOf(frames[1]), R"({"id": 1, "event": "end", "status": 0, "error": "cancelled"})");
    EXPECT_TRUE(s.bridge().streams.empty());

    // Closing it again, or an id never used, changes nothing.
    s.close(id);
    s.close(99);
    ASSERT_TRUE(s.settle());
    EXPECT_EQ(s.frames(id).size(), 2u);
    EXPECT_TRUE(s.bridge().closedEarly.empty());
}

// A stream quiet but for the service's keepalive comments stays open far
// past the connect time-out and still delivers what comes after: a
// transport that turned the time-out into an idle or low-speed cut (as JUCE
// 7's stream does) or a deadline would end it within the time-out. Scaled
// down: the time-out lowered to 1 s, the stream quiet for 2.5 s at a time
// (the service's keepalives come every 15 s), 7.5 s in all.
TEST(AssistantStreams, QuietStreamOutlastsItsConnectTimeOut) {
    oq::BridgeServices services;
    services.streamConnectTimeoutMs = 1000;
    Streams s(true, services);
    s.fake.setEventScript("quiet",
                          {{0, "data: {\"type\":\"started\"}\n\n"},
                           {2500, ": keepalive\n"},
                           {2500, ": keepalive\n"},
                           {2500, ": keepalive\n"},
                           {0, "data: {\"type\":\"after\"}\n\n"}},
                          true);
    const int id = s.open("/api/events/quiet");
    ASSERT_EQ(id, 1);
    // The guard is against a hang, well past the stream's own length.
    ASSERT_TRUE(s.runUntil([&] { return s.frames(id).size() >= 5 || s.ended(id); }, 60000));
    juce::StringArray events;
    for (const auto& f : s.frames(id)) events.add(f["event"].toString());
    EXPECT_EQ(events.joinIntoString(" "), "message keepalive keepalive keepalive message");
    EXPECT_EQ(s.frames(id).back()["data"].toString(), R"({"type":"after"})");
    EXPECT_EQ(s.bridge().streams.count(id), 1u) << "still open";
    EXPECT_EQ(s.fake.requestsTo("/api/events/quiet").size(), 1u) << "one connection all along";

    s.close(id);
    ASSERT_TRUE(s.waitForEnd(id));
    EXPECT_EQ(jsonOf(s.frames(id).back()), R"({"id": 1, "event": "end", "status": 0, "error": "cancelled"})");
}

TEST(AssistantStreams, AtMostEightOpenAtOnce) {
    Streams s;
    s.fake.setEventScript("held", {{0, "data: x\n\n"}}, true);
    std::vector<int> ids;
    for (int i = 0; i < 8; ++i) ids.push_back(s.open("/api/events/held"));
    EXPECT_EQ(ids.back(), 8);
    // The ninth is refused while the eight are still being set up, and
    // after they started.
    EXPECT_EQ(jsonOf(s.call("api_stream", {streamCall("/api/events/held")})),
              R"({"ok": false, "error": "Too many event streams are open."})");
    ASSERT_TRUE(s.runUntil([&] { return s.bridge().streams.size() == 8; }));
    EXPECT_EQ(s.call("api_stream", {streamCall("/api/events/held")})["error"].toString(),
              "Too many event streams are open.");
    ASSERT_TRUE(s.runUntil([&] { return s.fake.requestsTo("/api/events/held").size() == 8; }));
    ASSERT_TRUE(s.settle());
    EXPECT_EQ(s.fake.requestsTo("/api/events/held").size(), 8u) << "no ninth connection";

    s.close(ids[0]);
    ASSERT_TRUE(s.waitForEnd(ids[0]));
    EXPECT_EQ(s.open("/api/events/held"), 9) << "a closed one makes room";
}

TEST(AssistantStreams, ClosingTheWindowEndsEveryStreamAndStopsThoseBeingSetUp) {
    Streams s;
    s.fake.setEventScript("held", {{0, "data: x\n\n"}}, true);
    const int running = s.open("/api/events/held");
    ASSERT_TRUE(s.runUntil([&] { return s.frames(running).size() == 1; }));
    s.rig->page->call("api_stream", {streamCall("/api/events/late")});
    ASSERT_EQ(s.rig->page->takeAnswers().size(), 1u);

    s.rig->close(); // before the second one's set-up reached the message thread
    EXPECT_TRUE(s.bridge().streams.empty());
    ASSERT_TRUE(s.settle());
    EXPECT_TRUE(s.bridge().streams.empty()) << "a set-up finishing after the window closed starts nothing";
    EXPECT_TRUE(s.fake.requestsTo("/api/events/late").empty());

    // A new window's streams count from where the old ones stopped.
    s.rig->open();
    EXPECT_EQ(s.open("/api/events/held"), 3);
}

TEST(AssistantStreams, SignedOutTheServicesRefusalEndsTheStream) {
    Streams s(false);
    s.fake.setEventScript("task", {{0, "data: x\n\n"}}, false);
    const int id = s.open("/api/events/task");
    ASSERT_TRUE(s.waitForEnd(id));
    EXPECT_EQ(jsonOf(s.frames(id).back()),
              R"({"id": 1, "event": "end", "status": 401, "error": "{\"error\":\"unauthenticated\"}"})");
    const auto sent = s.fake.requestsTo("/api/events/task");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].header("Authorization"), "Bearer");
}

TEST(AssistantStreams, TheTokenNeverFollowsARedirectToAnotherOrigin) {
    Streams s;
    oqtest::FakeService other;
    other.setEventScript("elsewhere", {{0, "data: landed\n\n"}}, false);
    s.fake.script("/api/events/moved", {oqtest::reply(302, "", {{"Location", other.baseUrl() + "/events/elsewhere"}})});
    const int id = s.open("/api/events/moved");
    ASSERT_TRUE(s.waitForEnd(id));
    EXPECT_EQ(s.frames(id).front()["data"].toString(), "landed");
    ASSERT_EQ(s.fake.requestsTo("/api/events/moved").size(), 1u);
    EXPECT_TRUE(s.fake.requestsTo("/api/events/moved")[0].header("Authorization").has_value());
    const auto landed = other.requestsTo("/events/elsewhere");
    ASSERT_EQ(landed.size(), 1u);
    EXPECT_FALSE(landed[0].header("Authorization").has_value()) << "another port is another origin";
}

} // namespace
