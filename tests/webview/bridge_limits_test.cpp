// The bridge's server against clients that do not play by the rules: heads
// and bodies past their bounds, slow and idle connections, more connections
// than the server keeps, and a window closing while clients hold it. Anything
// on the machine can connect; none of it may grow the process's memory, use
// up its descriptors, keep the page from being answered or hold up the close.
#include <dirent.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <fstream>
#include <future>
#include <thread>

#include "net/json_limits.h"
#include "webview/bridge_fixture.h"

namespace oqwebtest {
namespace {

using Clock = std::chrono::steady_clock;
using Headers = std::multimap<std::string, std::string>;

constexpr std::size_t kMiB = 1u << 20;

// The process's resident memory now.
std::size_t residentBytes() {
    std::ifstream statm("/proc/self/statm");
    std::size_t size = 0, resident = 0;
    statm >> size >> resident;
    return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

int entriesIn(const char* folder) {
    int n = 0;
    if (DIR* d = ::opendir(folder)) {
        while (::readdir(d) != nullptr) ++n;
        ::closedir(d);
    }
    return n;
}

int openDescriptors() {
    return entriesIn("/proc/self/fd");
}

int runningThreads() {
    return entriesIn("/proc/self/task");
}

// Waits for `done`, giving up after `limit` (a hang guard, not a timing check).
template <typename Pred> bool waitUntil(Pred done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto end = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

class BridgeLimitsTest : public BridgeFixture {
  protected:
    static constexpr std::size_t kBigResource = 32 * kMiB;

    // The fixture's page plus an image and a large file.
    oq::webview::Options limitOptions() {
        return baseOptions().withResourceProvider([](const juce::String& path) -> std::optional<oq::webview::Resource> {
            if (path == "/" || path == "/index.html")
                return text("<!DOCTYPE html><html><head></head><body></body></html>", "text/html");
            if (path == "/app.js") return text("window.y = 2;\n", "text/javascript");
            if (path == "/image.svg")
                return text("<svg xmlns=\"http://www.w3.org/2000/svg\"><script>alert(1)</script></svg>",
                            "image/svg+xml");
            if (path == "/big.bin") return text(std::string(kBigResource, 'b'), "application/octet-stream");
            return std::nullopt;
        });
    }

    std::string getApp() const { return "GET " + rootPath_ + "app.js HTTP/1.1\r\nHost: " + host() + "\r\n\r\n"; }

    // The page's message route, with the head up to (not including) the
    // blank line, so a case can add its own framing.
    std::string messageHead(int pageId) const {
        return "POST " + rootPath_ + "__juce__/message HTTP/1.1\r\nHost: " + host() + "\r\nOrigin: " + origin() +
               "\r\nX-Oq-Page: " + std::to_string(pageId) + "\r\n";
    }

    bool bridgeStillServes() {
        return rawRequest(port_, "GET", rootPath_ + "app.js", {{"Host", host()}}).status == 200;
    }
};

// Sends `bytes` from a thread of its own (the server may stop reading at any
// point), waits for it to finish or be refused, and answers the memory the
// process gained meanwhile, measured while the connection is still open.
std::size_t memoryGainedWhileSending(RawConnection& connection, const std::string& bytes) {
    const auto before = residentBytes();
    std::thread sender([&] {
        for (std::size_t at = 0; at < bytes.size(); at += kMiB)
            if (!connection.send(bytes.substr(at, kMiB))) return;
    });
    sender.join();
    const auto after = residentBytes();
    return after > before ? after - before : 0;
}

TEST_F(BridgeLimitsTest, OversizeHeadsAreRefusedInBoundedMemory) {
    start(limitOptions());
    const std::string line = "GET " + rootPath_ + "app.js HTTP/1.1\r\n";
    std::string manyHeaders = line;
    for (int i = 0; i < 100; ++i) manyHeaders += "X-N" + std::to_string(i) + ": 1\r\n";
    std::string longHead = line;
    for (int i = 0; i < 40; ++i) longHead += "X-L" + std::to_string(i) + ": " + std::string(1000, 'v') + "\r\n";
    struct Case {
        const char* name;
        std::string bytes;
        int status; // 0: any refusal, or closed without an answer
    };
    const std::vector<Case> cases{
        {"request line without an end", "GET /" + std::string(64 * kMiB, 'a'), 0},
        {"header line without an end", line + "Host: " + host() + "\r\nX-A: " + std::string(64 * kMiB, 'a'), 0},
        {"request line of 9 KiB", "GET /" + std::string(9 * 1024, 'a') + " HTTP/1.1\r\n\r\n", 414},
        {"100 headers", manyHeaders + "\r\n", 431},
        {"40 KiB of short header lines", longHead + "\r\n", 431},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawConnection attack(port_);
        ASSERT_TRUE(attack.connected());
        EXPECT_LT(memoryGainedWhileSending(attack, c.bytes), 16 * kMiB);
        const auto answer = attack.readUntil("\r\n\r\n");
        if (c.status != 0) {
            EXPECT_EQ(parseHead(answer).status, c.status) << answer.substr(0, 200);
        } else if (!answer.empty()) {
            EXPECT_GE(parseHead(answer).status, 400) << answer.substr(0, 200);
        }
        EXPECT_TRUE(bridgeStillServes());
    }
}

TEST_F(BridgeLimitsTest, BodyLimitHoldsForEveryEncoding) {
    start(limitOptions());
    PageStream page(port_, rootPath_);
    ASSERT_GT(page.pageId(), 0);
    const auto head = messageHead(page.pageId());
    const auto good = invoke("record", R"(["fine"])", 1);
    const auto chunk = [](const std::string& data) {
        char size[32];
        std::snprintf(size, sizeof size, "%zx\r\n", data.size());
        return size + data + "\r\n";
    };
    std::string flood = head + "Transfer-Encoding: chunked\r\n\r\n";
    const std::string piece = chunk(std::string(64 * 1024, ' '));
    for (int i = 0; i < 1024; ++i) flood += piece; // 64 MiB, never ended
    struct Case {
        const char* name;
        std::string bytes;
        int status;
        bool closeSending = false; // the client ends its side after the bytes
    };
    const std::vector<Case> cases{
        {"chunked past the limit", flood, 413},
        {"declared length past the limit",
         head + "Content-Length: " + std::to_string(oq::net::kMaxJsonBytes + 1) + "\r\n\r\n", 413},
        {"no length", head + "Connection: close\r\n\r\n" + good, 411, true},
        {"gzip body", head + "Content-Encoding: gzip\r\nContent-Length: 20\r\n\r\n" + std::string(20, 'z'), 415},
        {"deflate body", head + "Content-Encoding: deflate\r\nContent-Length: 2\r\n\r\nzz", 415},
        {"compressed transfer", head + "Transfer-Encoding: gzip, chunked\r\n\r\n" + chunk("zz") + "0\r\n\r\n", 501},
        {"chunked with a length",
         head + "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n" + chunk(good) + "0\r\n\r\n", 400},
        {"two lengths", head + "Content-Length: 2\r\nContent-Length: 3\r\n\r\nabc", 400},
        {"length not a number", head + "Content-Length: 1e3\r\n\r\n", 400},
        {"chunk size not hex", head + "Transfer-Encoding: chunked\r\n\r\nzz\r\n", 400},
        {"chunk size overflowing", head + "Transfer-Encoding: chunked\r\n\r\nfffffffffffffffff1\r\n", 413},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawConnection connection(port_);
        EXPECT_LT(memoryGainedWhileSending(connection, c.bytes), 16 * kMiB);
        if (c.closeSending) connection.shutdownSending();
        const auto answer = connection.readUntil("\r\n\r\n");
        EXPECT_EQ(parseHead(answer).status, c.status) << answer.substr(0, 200);
    }
    EXPECT_TRUE(recorded().empty()) << "no refused body reached a native";

    // Within the limit, chunked and identity bodies go through.
    RawConnection chunked(port_);
    ASSERT_TRUE(chunked.send(head + "Transfer-Encoding: chunked\r\n\r\n" + chunk(good.substr(0, 10)) +
                             chunk(good.substr(10)) + "0\r\n\r\n"));
    EXPECT_EQ(parseHead(chunked.readUntil("\r\n\r\n")).status, 204);
    const auto identity = invoke("record", R"(["plain"])", 2);
    RawConnection plain(port_);
    ASSERT_TRUE(plain.send(head + "Content-Encoding: identity\r\nContent-Length: " + std::to_string(identity.size()) +
                           "\r\n\r\n" + identity));
    EXPECT_EQ(parseHead(plain.readUntil("\r\n\r\n")).status, 204);
    ASSERT_TRUE(waitUntil([&] { return recorded().size() == 2; }));
    EXPECT_EQ(recorded(), (std::vector<std::string>{"fine", "plain"}));
}

TEST_F(BridgeLimitsTest, SlowClientsDoNotHoldUpThePage) {
    start(limitOptions());
    PageStream page(port_, rootPath_);
    ASSERT_GT(page.pageId(), 0);
    std::vector<std::unique_ptr<Trickler>> slow;
    for (int i = 0; i < 12; ++i)
        slow.push_back(std::make_unique<Trickler>(port_, "GET /", std::chrono::milliseconds(300)));
    ASSERT_EQ(post(page.pageId(), invoke("echo", R"(["still here"])", 1)).status, 204);
    EXPECT_EQ(page.nextFrame(), R"({"eventId":"__juce__complete","payload":{"promiseId":1,"result":"still here"}})");
}

// Past the cap a connection that has not shown the secret gives way to a
// newcomer; one that has shown it never does, so with every place held by
// the page's own connections the next one is closed at once.
TEST_F(BridgeLimitsTest, PastTheCapStrangersGiveWay) {
    start(limitOptions());
    const int before = openDescriptors();
    const int threadsBefore = runningThreads();
    std::vector<std::unique_ptr<RawConnection>> held;
    for (int i = 0; i < 16; ++i) {
        held.push_back(std::make_unique<RawConnection>(port_));
        ASSERT_TRUE(held.back()->connected());
    }
    // Every place is held by a connection that has sent nothing: the oldest
    // gives way, and the newcomer is served.
    {
        RawConnection extra(port_);
        ASSERT_TRUE(extra.send(getApp()));
        EXPECT_EQ(parseHead(extra.readUntil("\r\n\r\n")).status, 200);
        held[0]->readUntil("");
        EXPECT_TRUE(held[0]->peerClosed()) << "the oldest stranger gave way";
    }
    held.clear();
    ASSERT_TRUE(waitUntil([&] { return openDescriptors() <= before && runningThreads() <= threadsBefore; }))
        << "every connection ended";

    // Sixteen connections of the page's (each has shown the secret and is
    // kept alive): nobody gives way to a seventeenth, and each is served
    // again after it. Each sends its head in two pieces, the first ending
    // inside the secret and the second once the server has taken the
    // connection (its thread runs), so the secret is not all there at the
    // first look.
    for (int i = 0; i < 16; ++i) {
        held.push_back(std::make_unique<RawConnection>(port_));
        const std::string head = getApp();
        const std::size_t cut = head.find(rootPath_) + rootPath_.size() / 2;
        ASSERT_TRUE(held.back()->send(head.substr(0, cut)));
        ASSERT_TRUE(waitUntil([&] { return runningThreads() > threadsBefore + i; })) << i;
        ASSERT_TRUE(held.back()->send(head.substr(cut)));
        ASSERT_EQ(parseHead(held.back()->readUntil("window.y = 2;\n")).status, 200) << i;
    }
    RawConnection seventeenth(port_);
    EXPECT_EQ(seventeenth.readUntil(""), "");
    EXPECT_TRUE(seventeenth.peerClosed()) << "the 17th connection is closed without an answer";
    for (int i = 0; i < 16; ++i) {
        ASSERT_TRUE(held[i]->send(getApp())) << i;
        EXPECT_EQ(parseHead(held[i]->readUntil("window.y = 2;\n")).status, 200) << "the page's connection " << i;
    }
    held[0].reset();
    EXPECT_TRUE(waitUntil([&] { return bridgeStillServes(); }));
}

// A connection that has not shown the secret in its request line within a
// short bound is closed, long before the head's own time: a page whose head
// is slow (it opened first) is still there when the stranger is gone.
TEST_F(BridgeLimitsTest, AConnectionWithoutTheSecretIsClosedSoon) {
    start(limitOptions());
    struct Case {
        const char* name;
        std::string sent;
    };
    const Case cases[] = {
        {"nothing", ""},
        {"a method", "GET"},
        {"a root that may yet be the secret", "GET /0"},
        {"a wrong root", "GET /index.html HTTP/1.1\r\nHost: " + host() + "\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawConnection page(port_);
        ASSERT_TRUE(page.send("GET " + rootPath_ + "app.js HTTP/1.1\r\n"));
        RawConnection stranger(port_);
        ASSERT_TRUE(stranger.connected());
        if (!c.sent.empty()) {
            ASSERT_TRUE(stranger.send(c.sent));
        }
        EXPECT_EQ(stranger.readUntil(""), "");
        EXPECT_TRUE(stranger.peerClosed());
        ASSERT_TRUE(page.send("Host: " + host() + "\r\n\r\n"));
        EXPECT_EQ(parseHead(page.readUntil("\r\n\r\n")).status, 200) << "the page's slow head is served";
    }
}

// A local process without the secret that keeps reopening connections, each
// sending half a request head (four threads of 100 sockets), while the page
// loads its files and calls natives: every request of the page is served.
TEST_F(BridgeLimitsTest, StrangersReopeningConnectionsNeverHoldThePageOut) {
    start(limitOptions());
    PageStream page(port_, rootPath_);
    ASSERT_GT(page.pageId(), 0);
    const std::string half = "GET /index.html HTTP/1.1\r\nHost: " + host() + "\r\nUser-Agent: x";
    std::atomic<bool> stop{false};
    std::atomic<long> closed{0};
    const auto connectOne = [&] {
        auto c = std::make_unique<RawConnection>(port_);
        c->send(half);
        return c;
    };
    std::vector<std::thread> attackers;
    for (int t = 0; t < 4; ++t)
        attackers.emplace_back([&] {
            std::vector<std::unique_ptr<RawConnection>> sockets(100);
            std::vector<pollfd> fds(sockets.size());
            for (std::size_t i = 0; i < sockets.size(); ++i) {
                sockets[i] = connectOne();
                fds[i] = {sockets[i]->descriptor(), POLLIN, 0};
            }
            while (!stop) {
                if (::poll(fds.data(), fds.size(), 5) < 0) break;
                for (std::size_t i = 0; i < sockets.size(); ++i) {
                    if (fds[i].fd >= 0 && fds[i].revents == 0) continue;
                    // Closed by the server (or never connected): again.
                    char drop[256];
                    if (fds[i].fd >= 0 && ::recv(fds[i].fd, drop, sizeof drop, MSG_DONTWAIT) > 0) continue;
                    if (fds[i].fd >= 0) ++closed;
                    sockets[i] = connectOne();
                    fds[i] = {sockets[i]->descriptor(), POLLIN, 0};
                }
            }
        });
    // The strangers hold every place and keep coming back: each of their
    // sockets has been turned away once on the average.
    ASSERT_TRUE(waitUntil([&] { return closed.load() >= 400; }, std::chrono::seconds(30)));

    int served = 0;
    for (int i = 0; i < 5; ++i) {
        served += rawRequest(port_, "GET", rootPath_ + "app.js", {{"Host", host()}}).status == 200 ? 1 : 0;
        const auto echo = invoke("echo", "[\"call " + std::to_string(i) + "\"]", i + 1);
        if (post(page.pageId(), echo).status == 204 &&
            page.nextFrame() == R"({"eventId":"__juce__complete","payload":{"promiseId":)" + std::to_string(i + 1) +
                                    R"(,"result":"call )" + std::to_string(i) + "\"}}")
            ++served;
    }
    stop = true;
    for (auto& a : attackers) a.join();
    EXPECT_EQ(served, 10) << "page requests served while strangers kept reopening connections";
}

TEST_F(BridgeLimitsTest, DescriptorsStayBounded) {
    start(limitOptions());
    const int before = openDescriptors();
    std::vector<std::unique_ptr<RawConnection>> idle;
    for (int i = 0; i < 300; ++i) idle.push_back(std::make_unique<RawConnection>(port_));
    // The test's own 300 sockets, plus at most the server's 16.
    EXPECT_TRUE(waitUntil([&] { return openDescriptors() <= before + 300 + 16; }))
        << openDescriptors() - before - 300 << " descriptors held by the server";
}

// Closing the window revokes the bridge on the message thread: it must end
// every connection itself, never wait for a client to finish or go quiet.
TEST_F(BridgeLimitsTest, RevokingNeverWaitsOnAClient) {
    struct Case {
        const char* name;
        std::function<std::unique_ptr<Trickler>(RawConnection*&)> arrange;
    };
    std::vector<std::unique_ptr<RawConnection>> kept;
    std::unique_ptr<PageStream> page;
    const auto keep = [&](std::unique_ptr<RawConnection> c, RawConnection*& out) {
        out = c.get();
        kept.push_back(std::move(c));
        return nullptr;
    };
    const std::vector<Case> cases{
        {"kept alive after a page call",
         [&](RawConnection*& out) -> std::unique_ptr<Trickler> {
             auto c = std::make_unique<RawConnection>(port_);
             c->send(getApp());
             c->readUntil("window.y = 2;\n");
             return keep(std::move(c), out);
         }},
        {"a head arriving a byte at a time",
         [&](RawConnection*& out) {
             auto slow = std::make_unique<Trickler>(port_, "GET /", std::chrono::milliseconds(50));
             out = &slow->connection();
             return slow;
         }},
        {"a body arriving a byte at a time",
         [&](RawConnection*& out) {
             PageStream p(port_, rootPath_);
             auto slow = std::make_unique<Trickler>(port_, messageHead(p.pageId()) + "Content-Length: 100000\r\n\r\n",
                                                    std::chrono::milliseconds(50));
             out = &slow->connection();
             return slow;
         }},
        {"a long answer not read",
         [&](RawConnection*& out) -> std::unique_ptr<Trickler> {
             auto c = std::make_unique<RawConnection>(port_);
             c->send("GET " + rootPath_ + "big.bin HTTP/1.1\r\nHost: " + host() + "\r\n\r\n");
             return keep(std::move(c), out);
         }},
        {"the page's open stream",
         [&](RawConnection*& out) -> std::unique_ptr<Trickler> {
             page = std::make_unique<PageStream>(port_, rootPath_);
             out = nullptr;
             return nullptr;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        start(limitOptions());
        RawConnection* client = nullptr;
        auto slow = c.arrange(client);
        const auto began = Clock::now();
        auto revoked = std::async(std::launch::async, [this] { bridge_->revoke(); });
        // A revoke that waits on the client takes the client's time-out (5 s
        // and more) or never ends while the client trickles; the bound is
        // twenty times the target, for a loaded machine.
        const bool ended = revoked.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began);
        EXPECT_TRUE(ended) << "revoke still waiting after 5 s";
        EXPECT_LT(took.count(), 2000);
        if (client != nullptr) {
            client->readUntil("");
            EXPECT_TRUE(client->peerClosed());
        }
        if (page != nullptr) {
            EXPECT_TRUE(page->ended());
        }
        if (slow != nullptr) slow->stop();
        revoked.wait();
        slow.reset();
        page.reset();
        kept.clear();
    }
}

TEST_F(BridgeLimitsTest, RangesAreIgnoredAndEveryAnswerCarriesThePolicy) {
    start(limitOptions());
    // 2,000 ranges of the whole file in 6 KB.
    std::string manyRanges = "bytes=0-";
    for (int i = 1; i < 2000; ++i) manyRanges += ",0-";
    for (const auto& range : {std::string("bytes=0-0"), std::string("bytes=3-"), manyRanges}) {
        const auto r = rawRequest(port_, "GET", rootPath_ + "app.js", {{"Host", host()}, {"Range", range}});
        EXPECT_EQ(r.status, 200) << range.substr(0, 20);
        EXPECT_EQ(r.body, "window.y = 2;\n") << range.substr(0, 20);
        EXPECT_EQ(r.header("content-range"), "");
    }
    struct Case {
        const char* name;
        std::string target;
        Headers headers;
    };
    const std::vector<Case> cases{
        {"image", rootPath_ + "image.svg", {{"Host", host()}}},
        {"script", rootPath_ + "app.js", {{"Host", host()}}},
        {"page", rootPath_, {{"Host", host()}}},
        {"missing file", rootPath_ + "gone.js", {{"Host", host()}}},
        {"no secret", "/image.svg", {{"Host", host()}}},
        {"wrong host", rootPath_ + "image.svg", {{"Host", "evil.example"}}},
    };
    for (const auto& c : cases) {
        const auto r = rawRequest(port_, "GET", c.target, c.headers);
        const auto policy = r.header("content-security-policy");
        EXPECT_NE(policy.find("default-src"), std::string::npos) << c.name << ": " << policy;
        EXPECT_EQ(policy.find("'unsafe-eval'"), std::string::npos) << c.name;
        EXPECT_EQ(policy.find("{nonce}"), std::string::npos) << c.name;
    }
}

} // namespace
} // namespace oqwebtest
