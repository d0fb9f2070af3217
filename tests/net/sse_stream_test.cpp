// The event-stream reader against the loopback fake: byte streams turned into
// events and one end call, answers that are not streams, cancels from other
// threads, and a quiet stream that must not be cut.
#include "fakes/fake_service.h"
#include "net/sse_stream.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

using oq::net::SseStream;
using oqtest::EventStep;
using oqtest::FakeService;

// Collects what a stream reports while the test thread waits. The mutex guards both vectors. The
// callbacks hold a pointer to this object, so it must outlive the stream; the tests declare it
// first for that reason.
struct Recorder {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::pair<std::string, std::string>> events;
    // A list and not a flag, so that a second end call shows up as a size of 2.
    std::vector<std::pair<int, std::string>> ends;

    SseStream::EventCallback onEvent() {
        return [this](const juce::String& e, const juce::String& d) {
            std::lock_guard<std::mutex> lock(mutex);
            events.emplace_back(e.toStdString(), d.toStdString());
            cv.notify_all();
        };
    }
    SseStream::EndCallback onEnd() {
        return [this](int status, const juce::String& text) {
            std::lock_guard<std::mutex> lock(mutex);
            ends.emplace_back(status, text.toStdString());
            cv.notify_all();
        };
    }
    // Hang guard of 20 s, not a timing check.
    template <typename F> bool waitFor(F condition) {
        std::unique_lock<std::mutex> lock(mutex);
        // The condition runs with the mutex held, so it may read events and ends directly but must
        // not lock again. On a time-out the result is the condition's last value, so false means
        // it still didn't hold.
        return cv.wait_for(lock, std::chrono::seconds(20), condition);
    }
    bool waitForEnd() {
        return waitFor([this] { return !ends.empty(); });
    }
};

oq::net::Request streamRequest(const std::string& base, const std::string& name) {
    oq::net::Request r;
    r.url = juce::URL(juce::String(base + "/events/" + name));
    r.timeoutMs = 2000;
    return r;
}

using Events = std::vector<std::pair<std::string, std::string>>;

TEST(SseStream, ByteStreamsToEvents) {
    struct Case {
        const char* name;
        std::vector<std::string> chunks;
        Events events;
    };
    // Each chunk is one write by the server. In "comment during an event" the comment line comes
    // out at once as a keepalive without data, ahead of the event being collected, which goes on
    // undisturbed: a, then b, joined as "a\nb" at the blank line. An event without a name is
    // reported as "message".
    const Case cases[] = {
        {"two data lines", {"data: a\ndata: b\n\n"}, {{"message", "a\nb"}}},
        {"named event, blanks trimmed", {"event:  tick  \ndata:1\n\n"}, {{"tick", "1"}}},
        {"CR LF lines", {"event: up\r\ndata: x\r\n\r\n"}, {{"up", "x"}}},
        {"a lone CR does not end a line", {"data: a\rb\n\n"}, {{"message", "ab"}}},
        {"blank line without data clears the name", {"event: gone\n\ndata: y\n\n"}, {{"message", "y"}}},
        {"all leading blanks go", {"data:   three\n\n"}, {{"message", "three"}}},
        {"comment during an event", {"data: a\n: ping\ndata: b\n\n"}, {{"keepalive", ""}, {"message", "a\nb"}}},
        {"id, retry and unknown lines ignored", {"id: 4\nretry: 10\nfoo: bar\ndata: z\n\n"}, {{"message", "z"}}},
        {"last event without a blank line is dropped", {"data: kept\n\ndata: lost\n"}, {{"message", "kept"}}},
        {"split across writes", {"da", "ta: pie", "ce\n", "\n"}, {{"message", "piece"}}},
        {"UTF-8 text", {"data: caf\xc3\xa9 \xe2\x99\xaa\n\n"}, {{"message", "caf\xc3\xa9 \xe2\x99\xaa"}}},
        {"several events",
         {"data: 1\n\nevent: e\ndata: 2\n\ndata: 3\n\n"},
         {{"message", "1"}, {"e", "2"}, {"message", "3"}}},
    };
    FakeService fake;
    int n = 0;
    for (const auto& c : cases) {
        // One server serves the whole table, so each case gets a path of its own.
        const auto name = "case" + std::to_string(n++);
        std::vector<EventStep> steps;
        // Split cases pause 30 ms before each chunk so that the pieces tend to arrive in separate
        // reads; "da", "ta: pie", "ce\n", "\n" must still join into one event "piece". A single
        // chunk needs no pause.
        for (auto& chunk : c.chunks) steps.push_back({c.chunks.size() > 1 ? 30 : 0, chunk});
        fake.setEventScript(name, steps, false);
        Recorder rec;
        {
            // The inner block destroys the stream before the vectors are compared. The reader has
            // ended by then, so they can be read without the lock and a late second end call would
            // be counted.
            SseStream stream(streamRequest(fake.baseUrl(), name), rec.onEvent(), rec.onEnd());
            stream.startThread();
            ASSERT_TRUE(rec.waitForEnd()) << c.name;
        }
        EXPECT_EQ(rec.events, c.events) << c.name;
        ASSERT_EQ(rec.ends.size(), 1u) << c.name;
        EXPECT_EQ(rec.ends[0], std::make_pair(200, std::string())) << c.name;
    }
}

TEST(SseStream, HeadersOfTheRequest) {
    FakeService fake;
    fake.setEventScript("h", {{0, "data: x\n\n"}}, false);
    Recorder rec;
    auto request = streamRequest(fake.baseUrl(), "h");
    // The caller's header has to arrive next to the ones the reader adds by itself.
    request.headers.add("Authorization: Bearer abc");
    SseStream stream(request, rec.onEvent(), rec.onEnd());
    stream.startThread();
    ASSERT_TRUE(rec.waitForEnd());
    const auto seen = fake.requestsTo("/events/h").at(0);
    EXPECT_EQ(seen.header("Accept"), "text/event-stream");
    EXPECT_EQ(seen.header("Cache-Control"), "no-cache");
    EXPECT_EQ(seen.header("Authorization"), "Bearer abc");
    EXPECT_EQ(seen.header("User-Agent"), oq::net::userAgent().toStdString());
}

TEST(SseStream, AnswerThatIsNotAStream) {
    FakeService fake;
    // With an answer other than a stream the body isn't parsed for events; it is handed over as
    // the text of the end call, together with the status.
    fake.script("/events/denied", {oqtest::reply(403, "{\"error\":\"no access\"}")});
    Recorder rec;
    SseStream stream(streamRequest(fake.baseUrl(), "denied"), rec.onEvent(), rec.onEnd());
    stream.startThread();
    ASSERT_TRUE(rec.waitForEnd());
    EXPECT_TRUE(rec.events.empty());
    EXPECT_EQ(rec.ends.at(0), std::make_pair(403, std::string("{\"error\":\"no access\"}")));
}

// Redirects take the client's one rule: followed with each target checked,
// the token left behind once the chain leaves the first origin; a target
// that may not be fetched leaves the redirect as the answer.
TEST(SseStream, RedirectsKeepTheTokenToItsOrigin) {
    // Both run on the same host but on different ports, which is enough to make them different
    // origins.
    FakeService fake, other;
    for (const bool elsewhere : {false, true}) {
        auto& target = elsewhere ? other : fake;
        // The size check below counts the requests of this round only.
        target.clearLog();
        target.setEventScript("moved", {{0, "data: arrived\n\n"}}, false);
        fake.script("/status/moved", {oqtest::reply(307, "moved", {{"Location", target.baseUrl() + "/events/moved"}})});
        Recorder rec;
        oq::net::Request request;
        request.url = juce::URL(juce::String(fake.baseUrl() + "/status/moved"));
        request.headers.add("Authorization: Bearer abc");
        SseStream stream(request, rec.onEvent(), rec.onEnd());
        stream.startThread();
        ASSERT_TRUE(rec.waitForEnd()) << elsewhere;
        EXPECT_EQ(rec.events, (Events{{"message", "arrived"}})) << elsewhere;
        EXPECT_EQ(rec.ends.at(0), std::make_pair(200, std::string())) << elsewhere;
        const auto seen = target.requestsTo("/events/moved");
        ASSERT_EQ(seen.size(), 1u) << elsewhere;
        // The token is expected in the first round, where the redirect stays on the same server,
        // and must be absent in the second, where it leads to the other one.
        EXPECT_EQ(seen[0].header("Authorization").has_value(), !elsewhere) << elsewhere;
    }

    // This target may not be fetched, so the redirect itself is the result: its status 302 and its
    // body "moved", with no events.
    fake.script("/status/away", {oqtest::reply(302, "moved", {{"Location", "http://example.com/events/x"}})});
    Recorder rec;
    oq::net::Request request;
    request.url = juce::URL(juce::String(fake.baseUrl() + "/status/away"));
    SseStream away(request, rec.onEvent(), rec.onEnd());
    away.startThread();
    ASSERT_TRUE(rec.waitForEnd());
    EXPECT_TRUE(rec.events.empty());
    EXPECT_EQ(rec.ends.at(0), std::make_pair(302, std::string("moved")));
}

TEST(SseStream, NoConnection) {
    int port = 0;
    {
        // Lives just long enough to obtain a port number. Once it is destroyed nothing listens
        // there and the connection fails.
        FakeService gone;
        port = gone.port();
    }
    Recorder rec;
    SseStream stream(streamRequest("http://127.0.0.1:" + std::to_string(port), "x"), rec.onEvent(), rec.onEnd());
    stream.startThread();
    ASSERT_TRUE(rec.waitForEnd());
    // Status 0 means that there was no HTTP answer; the text is then a sentence for the user.
    EXPECT_EQ(rec.ends.at(0), std::make_pair(0, std::string("Couldn't reach Orquilo.")));
}

TEST(SseStream, SelfSignedServerIsRefused) {
    // createTempFile only picks an unused name, so the folder has to be created before the
    // certificate can be written into it.
    auto folder = juce::File::createTempFile("oq-tls");
    folder.createDirectory();
    oqtest::TlsFiles tls;
    ASSERT_TRUE(FakeService::makeSelfSignedCertificate(folder.getFullPathName().toStdString(), tls));
    {
        // The block ends the stream and the server before their certificate folder is deleted.
        FakeService fake(tls);
        fake.setEventScript("x", {{0, "data: secret\n\n"}}, false);
        Recorder rec;
        SseStream stream(streamRequest(fake.baseUrl(), "x"), rec.onEvent(), rec.onEnd());
        stream.startThread();
        ASSERT_TRUE(rec.waitForEnd());
        EXPECT_TRUE(rec.events.empty());
        // A refused certificate reads the same as a server that can't be reached, and nothing of
        // the body gets through as an event.
        EXPECT_EQ(rec.ends.at(0), std::make_pair(0, std::string("Couldn't reach Orquilo.")));
    }
    folder.deleteRecursively();
}

TEST(SseStream, CancelFromAnotherThreadUnblocksTheRead) {
    FakeService fake;
    // The last argument keeps the connection open after the final step, so the reader is left
    // waiting for data that doesn't come.
    fake.setEventScript("open", {{0, "data: first\n\n"}}, true);
    Recorder rec;
    SseStream stream(streamRequest(fake.baseUrl(), "open"), rec.onEvent(), rec.onEnd());
    stream.startThread();
    // Waiting for the first event makes sure the cancel hits an established stream and not the
    // connection attempt.
    ASSERT_TRUE(rec.waitFor([&] { return !rec.events.empty(); }));
    std::thread other([&] { stream.cancel(); });
    other.join();
    ASSERT_TRUE(rec.waitForEnd());
    // Only after the thread has ended is the count of end calls final.
    EXPECT_TRUE(stream.waitForThreadToExit(20000));
    EXPECT_EQ(rec.ends.size(), 1u);
    // A cancel is reported with status 0 even though the stream had been delivering events.
    EXPECT_EQ(rec.ends.at(0), std::make_pair(0, std::string("cancelled")));
    EXPECT_EQ(rec.events, (Events{{"message", "first"}}));
}

TEST(SseStream, DestroyingAnOpenStreamEndsItOnce) {
    FakeService fake;
    fake.setEventScript("open", {{0, ": hello\n"}}, true);
    // A comment line needs no blank line after it to be reported, so this is enough to show that
    // the stream is open.
    Recorder rec;
    {
        auto stream = std::make_unique<SseStream>(streamRequest(fake.baseUrl(), "open"), rec.onEvent(), rec.onEnd());
        stream->startThread();
        ASSERT_TRUE(rec.waitFor([&] { return !rec.events.empty(); }));
        stream.reset(); // returns only after the reader has ended
        // The end call must already have been made when reset() returns. Using waitForEnd here
        // would hide one that came later.
        std::lock_guard<std::mutex> lock(rec.mutex);
        EXPECT_EQ(rec.ends.size(), 1u);
    }
    EXPECT_EQ(rec.ends.at(0), std::make_pair(0, std::string("cancelled")));
}

TEST(SseStream, QuietStreamIsNotCut) {
    // The request's time-out bounds only the connection. Scaled down: a
    // stream quiet for more than three times its time-out between keepalives
    // (minutes with the real 5 s keepalive) stays open until the server ends it.
    FakeService fake;
    std::vector<EventStep> steps;
    // Each gap lasts 1000 ms against the 300 ms time-out set below. The 2000 ms from streamRequest
    // would be longer than the gap and prove nothing.
    for (int i = 0; i < 4; ++i) steps.push_back({1000, ": keepalive\n"});
    steps.push_back({0, "data: done\n\n"});
    fake.setEventScript("quiet", steps, false);
    Recorder rec;
    auto request = streamRequest(fake.baseUrl(), "quiet");
    request.timeoutMs = 300;
    SseStream stream(request, rec.onEvent(), rec.onEnd());
    stream.startThread();
    ASSERT_TRUE(rec.waitForEnd());
    EXPECT_EQ(
        rec.events,
        (Events{{"keepalive", ""}, {"keepalive", ""}, {"keepalive", ""}, {"keepalive", ""}, {"message", "done"}}));
    EXPECT_EQ(rec.ends.at(0), std::make_pair(200, std::string()));
}

TEST(SseStream, OversizedLineEndsTheStream) {
    FakeService fake;
    // With the field name in front, the line is 16 bytes over the limit, so it is too long whether
    // or not "data: " is counted.
    fake.setEventScript("big", {{0, "data: " + std::string(SseStream::kMaxLineBytes + 10, 'x') + "\n\n"}}, false);
    Recorder rec;
    SseStream stream(streamRequest(fake.baseUrl(), "big"), rec.onEvent(), rec.onEnd());
    stream.startThread();
    ASSERT_TRUE(rec.waitForEnd());
    // No shortened event may be delivered. For the end call only the count is fixed here, not its
    // status or text.
    EXPECT_TRUE(rec.events.empty());
    EXPECT_EQ(rec.ends.size(), 1u);
}

} // namespace
