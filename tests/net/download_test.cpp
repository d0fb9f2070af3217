// Downloads against loopback servers: single and ranged modes, the ranges
// asked for, fallbacks, failures and their messages, cancels, addresses that
// may not be fetched, and a target that is replaced only on success.
#include "fakes/download_faults.h"
#include "fakes/fake_service.h"
#include "net/download.h"
#include "net/http.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace {

using oq::net::DownloadOptions;
using oqtest::DownloadFaults;
using oqtest::FakeService;

constexpr int64_t MiB = 1 << 20;

// A directory of its own for each test, removed with all its content at the end. createTempFile
// only picks an unused name, so the directory still has to be created. Several tests count the
// files in it to find leftovers.
struct Folder {
    juce::File dir = juce::File::createTempFile("oq-dl");
    Folder() { dir.createDirectory(); }
    ~Folder() { dir.deleteRecursively(); }
    juce::File file(const char* name) const { return dir.getChildFile(name); }
};

DownloadOptions options(const std::string& apiBase) {
    DownloadOptions o;
    o.apiBase = apiBase;
    // Replaces the wait between attempts with nothing, so tests with retries don't take seconds.
    o.pause = [](int) {};
    return o;
}

// True when `file` holds exactly the fake's content of `size` bytes.
::testing::AssertionResult holdsContent(const juce::File& file, int64_t size) {
    juce::MemoryBlock data;
    if (!file.loadFileAsData(data)) return ::testing::AssertionFailure() << "cannot read " << file.getFullPathName();
    // Compared before the loop, which then can index up to size without leaving the block.
    if (static_cast<int64_t>(data.getSize()) != size)
        return ::testing::AssertionFailure() << "size " << data.getSize() << " instead of " << size;
    const auto* bytes = static_cast<const unsigned char*>(data.getData());
    // The expected byte depends on its offset, so a range written to the wrong place shows up even
    // when the file size is right.
    for (int64_t i = 0; i < size; ++i)
        if (bytes[i] != FakeService::contentByte(i)) return ::testing::AssertionFailure() << "byte " << i << " differs";
    return ::testing::AssertionSuccess();
}

// Sorted, since the order in which ranges reach the server is not fixed. A request without a Range
// header counts as "".
std::vector<std::string> rangesAsked(const std::vector<oqtest::LoggedRequest>& log) {
    std::vector<std::string> out;
    for (auto& r : log) out.push_back(r.header("Range").value_or(""));
    std::sort(out.begin(), out.end());
    return out;
}

juce::URL at(const std::string& base, const std::string& path) {
    return juce::URL(juce::String(base + path));
}

TEST(Download, RangesOfAFile) {
    DownloadOptions o;
    const auto ten = oq::net::downloadRanges(10 * MiB, o);
    // 10 MiB over 8 ranges is 1310720 bytes each, and both ends are inclusive, so the first is 0
    // to 1310719 and the last ends at size - 1. 5 MiB gives five ranges of 1 MiB: the count
    // follows the size in whole MiB and stops at 8.
    ASSERT_EQ(ten.size(), 8u);
    EXPECT_EQ(ten[0], (std::pair<int64_t, int64_t>{0, 1310719}));
    EXPECT_EQ(ten[7].second, 10 * MiB - 1);
    const auto five = oq::net::downloadRanges(5 * MiB, o);
    ASSERT_EQ(five.size(), 5u);
    EXPECT_EQ(five[4], std::make_pair(4 * MiB, 5 * MiB - 1));
}

TEST(Download, ModesBySize) {
    struct Case {
        const char* name;
        int64_t size;
        size_t ranged; // range requests besides the probe; 0 for one stream
    };
    // The change from one stream to ranges lies between 3 and 5 MiB. 7 MiB and 12345 bytes still
    // make 7 ranges, so the odd rest adds no range of its own, and 48 MiB stays at 8.
    const Case cases[] = {
        {"3 MiB: one stream", 3 * MiB, 0},
        {"5 MiB: five ranges", 5 * MiB, 5},
        {"10 MiB: eight ranges", 10 * MiB, 8},
        {"odd size", 7 * MiB + 12345, 7},
        {"48 MiB", 48 * MiB, 8},
    };
    for (const auto& c : cases) {
        FakeService fake;
        Folder folder;
        const auto target = folder.file("out.bin");
        const auto path = "/files/" + std::to_string(c.size);
        std::vector<double> progress;
        // A marker that shows a successful download leaves the error argument alone.
        juce::String error = "untouched";
        ASSERT_TRUE(oq::net::download(
            at(fake.baseUrl(), path), target, [&](double f) { progress.push_back(f); }, nullptr, &error,
            options(fake.baseUrl())))
            << c.name << ": " << error;
        EXPECT_EQ(error, "untouched") << c.name;
        EXPECT_TRUE(holdsContent(target, c.size)) << c.name;
        const auto log = fake.requestsTo(path);
        ASSERT_GE(log.size(), 2u) << c.name;
        // The probe asks for a single byte; its answer tells whether ranges work and how long the
        // file is.
        EXPECT_EQ(log[0].header("Range"), "bytes=0-0") << c.name << ": the probe";
        if (c.ranged > 0) {
            std::vector<std::string> expected;
            // The expected ranges come from the same function the download uses, with default
            // options: options() changes only apiBase and pause, so the split is the same.
            for (auto [first, last] : oq::net::downloadRanges(c.size, DownloadOptions{}))
                expected.push_back("bytes=" + std::to_string(first) + "-" + std::to_string(last));
            std::sort(expected.begin(), expected.end());
            // A range retried on a slow machine is asked twice: compare the set.
            auto asked = rangesAsked({log.begin() + 1, log.end()});
            asked.erase(std::unique(asked.begin(), asked.end()), asked.end());
            EXPECT_EQ(asked, expected) << c.name;
        } else {
            EXPECT_EQ(log.size(), 2u) << c.name;
            // A small file is fetched whole, without any Range header.
            EXPECT_FALSE(log[1].header("Range").has_value()) << c.name;
        }
        ASSERT_FALSE(progress.empty()) << c.name;
        EXPECT_LE(progress.back(), 1.0) << c.name;
        EXPECT_EQ(folder.dir.getNumberOfChildFiles(juce::File::findFiles, "*"), 1) << c.name << ": no leftovers";
    }
}

TEST(Download, IgnoredRangeUsesOneStream) {
    FakeService fake;
    oqtest::DownloadBehaviour b;
    b.ignoreRange = true;
    fake.setDownloadBehaviour(b);
    Folder folder;
    const auto target = folder.file("x.bin");
    ASSERT_TRUE(
        oq::net::download(at(fake.baseUrl(), "/files/6000000"), target, {}, nullptr, nullptr, options(fake.baseUrl())));
    EXPECT_TRUE(holdsContent(target, 6000000));
    EXPECT_EQ(fake.requestsTo("/files/6000000").size(), 2u);
}

TEST(Download, BadRangesFallBackToOneStream) {
    struct Case {
        const char* name;
        void (DownloadFaults::*fault)(int64_t);
    };
    const Case cases[] = {
        {"a range that keeps failing", &DownloadFaults::failRangeAt},
        {"a range answered with the wrong bytes", &DownloadFaults::shiftRangeAt},
    };
    for (const auto& c : cases) {
        // The fault sits at 2 MiB, the start of the third of five 1 MiB ranges, which is bytes
        // 2097152 to 3145727. The count below looks for exactly that range.
        DownloadFaults server;
        (server.*c.fault)(2 * MiB);
        Folder folder;
        const auto target = folder.file("f.bin");
        juce::String error;
        ASSERT_TRUE(oq::net::download(at(server.baseUrl(), "/file/" + std::to_string(5 * MiB)), target, {}, nullptr,
                                      &error, options(server.baseUrl())))
            << c.name << ": " << error;
        EXPECT_TRUE(holdsContent(target, 5 * MiB)) << c.name;
        const auto log = server.requests();
        int atFault = 0;
        for (auto& r : log) atFault += r.range == "bytes=2097152-3145727" ? 1 : 0;
        EXPECT_EQ(atFault, 3) << c.name << ": three attempts";
        // An empty range means a request for the whole file, made after the third failed attempt.
        EXPECT_EQ(log.back().range, "") << c.name << ": then one whole stream";
    }
}

TEST(Download, StatusFailures) {
    struct Case {
        const char* name;
        std::vector<oqtest::ScriptedReply> replies; // probe first
        size_t requests;
        std::string error;
    };
    // A failed probe does not decide the outcome; a plain request still follows. So a 404 makes 2
    // requests, as it is final at the first attempt, while a 500 or a body cut short makes 4: the
    // probe and three attempts.
    const Case cases[] = {
        {"404 is not retried", {oqtest::reply(404), oqtest::reply(404, "missing")}, 2, "Download failed (404)"},
        {"500 three times",
         {oqtest::reply(500), oqtest::reply(500), oqtest::reply(500), oqtest::reply(500)},
         4,
         "Download failed (500)"},
        {"known length cut short three times",
         {oqtest::reply(500), oqtest::reply(200, std::string(5000, 'x'), {}, oqtest::ScriptedReply::Body::cutHalfway),
          oqtest::reply(200, std::string(5000, 'x'), {}, oqtest::ScriptedReply::Body::cutHalfway),
          oqtest::reply(200, std::string(5000, 'x'), {}, oqtest::ScriptedReply::Body::cutHalfway)},
         4,
         "The download was interrupted."},
    };
    for (const auto& c : cases) {
        FakeService fake;
        fake.script("/files/1000", c.replies);
        Folder folder;
        const auto target = folder.file("keep.bin");
        // The folder already holds a target, so the test can tell a file left alone from one that
        // was emptied, removed or partly overwritten.
        ASSERT_TRUE(target.replaceWithText("previous"));
        juce::String error;
        EXPECT_FALSE(
            oq::net::download(at(fake.baseUrl(), "/files/1000"), target, {}, nullptr, &error, options(fake.baseUrl())))
            << c.name;
        EXPECT_EQ(error, juce::String(c.error)) << c.name;
        EXPECT_EQ(fake.requestsTo("/files/1000").size(), c.requests) << c.name;
        EXPECT_EQ(target.loadFileAsString(), "previous") << c.name << ": the target is untouched";
        EXPECT_EQ(folder.dir.getNumberOfChildFiles(juce::File::findFiles, "*"), 1) << c.name << ": no leftovers";
    }
}

TEST(Download, RetryAfterAServerErrorSucceeds) {
    FakeService fake;
    oqtest::DownloadBehaviour b;
    b.failFirstRequests = 2; // the probe and the first attempt
    fake.setDownloadBehaviour(b);
    Folder folder;
    std::vector<int> pauses;
    auto o = options(fake.baseUrl());
    o.pause = [&](int ms) { pauses.push_back(ms); };
    ASSERT_TRUE(oq::net::download(at(fake.baseUrl(), "/files/2000"), folder.file("r.bin"), {}, nullptr, nullptr, o));
    EXPECT_TRUE(holdsContent(folder.file("r.bin"), 2000));
    // Two failures but one wait: nothing is waited for after the probe, only 1000 ms between the
    // first and the second attempt.
    EXPECT_EQ(pauses, (std::vector<int>{1000}));
}

TEST(Download, UndeclaredLengthNeedsACleanEnd) {
    DownloadFaults server;
    Folder folder;
    const auto base = server.baseUrl();
    // These answers declare no length, so only a proper end of the body tells that the file is
    // whole.
    ASSERT_TRUE(
        oq::net::download(at(base, "/chunked/300000"), folder.file("whole.bin"), {}, nullptr, nullptr, options(base)));
    EXPECT_TRUE(holdsContent(folder.file("whole.bin"), 300000));

    juce::String error;
    // The body stops after 100000 bytes without that end. Taking it as complete would leave a
    // shortened file that looks fine, so it has to fail and leave no target.
    EXPECT_FALSE(oq::net::download(at(base, "/chunked/300000?cut=100000"), folder.file("cut.bin"), {}, nullptr, &error,
                                   options(base)));
    EXPECT_EQ(error, oq::net::kDownloadInterrupted);
    EXPECT_FALSE(folder.file("cut.bin").exists());
}

TEST(Download, NoConnection) {
    int port = 0;
    {
        FakeService gone;
        // The port is read while the server runs; the end of the block stops the server, so
        // nothing listens there any more.
        port = gone.port();
    }
    Folder folder;
    juce::String error;
    const auto base = "http://127.0.0.1:" + std::to_string(port);
    EXPECT_FALSE(oq::net::download(at(base, "/files/10"), folder.file("n.bin"), {}, nullptr, &error, options(base)));
    EXPECT_EQ(error, oq::net::kDownloadNoConnection);
}

TEST(Download, RefererOnlyForTheServicesStreamAddresses) {
    FakeService fake;
    Folder folder;
    const auto base = fake.baseUrl();
    ASSERT_TRUE(oq::net::download(at(base, "/api/library/stream/1000"), folder.file("s.bin"), {}, nullptr, nullptr,
                                  options(base)));
    ASSERT_TRUE(oq::net::download(at(base, "/files/1000"), folder.file("f.bin"), {}, nullptr, nullptr, options(base)));
    // The loops cover the probe as well as the request that fetches the data, so the headers have
    // to be right on both.
    for (auto& r : fake.requestsTo("/api/library/stream/1000")) EXPECT_EQ(r.header("Referer"), base + "/");
    for (auto& r : fake.requestsTo("/files/1000")) {
        EXPECT_FALSE(r.header("Referer").has_value());
        EXPECT_FALSE(r.header("Authorization").has_value());
        EXPECT_EQ(r.header("User-Agent"), oq::net::userAgent().toStdString());
    }
    // Scheme and host are compared without regard to case, and the Referer is written as the
    // service's own address.
    EXPECT_EQ(oq::net::downloadHeaders("https://a.example", "HTTPS://A.EXAMPLE/api/library/stream/x"),
              "User-Agent: " + oq::net::userAgent() + "\r\nReferer: https://a.example/");
    // "streams" only begins like the stream path, so it gets no Referer.
    EXPECT_EQ(oq::net::downloadHeaders("https://a.example", "https://a.example/api/library/streams"),
              "User-Agent: " + oq::net::userAgent());
}

TEST(Download, AddressesThatMayNotBeFetched) {
    DownloadFaults server;
    Folder folder;
    const auto base = server.baseUrl();
    const std::string refused[] = {
        "ftp://127.0.0.1/x",
        "file:///etc/hostname",
        "http://example.com/x", // plain http off loopback
        base + "/redirect?to=file%3A%2F%2F%2Fetc%2Fhostname",
        base + "/redirect?to=ftp%3A%2F%2F127.0.0.1%2Fx",
        base + "/redirect?to=http%3A%2F%2Fexample.com%2Fx",
        // This machine under another name or port than the service's.
        "http://localhost:" + std::to_string(server.port()) + "/file/10",
        base + "/redirect?to=" +
            juce::URL::addEscapeChars("http://localhost:" + std::to_string(server.port()) + "/file/10", true)
                .toStdString(),
        base + "/redirect?to=" +
            juce::URL::addEscapeChars("http://127.0.0.1:" + std::to_string(server.port() + 1) + "/file/10", true)
                .toStdString(),
    };
    for (const auto& address : refused) {
        juce::String error;
        const auto target = folder.file("no.bin");
        EXPECT_FALSE(oq::net::download(juce::URL(juce::String(address)), target, {}, nullptr, &error, options(base)))
            << address;
        // A refusal has a message of its own, so it is not mistaken for a lost connection.
        EXPECT_EQ(error, oq::net::kDownloadRefused) << address;
        EXPECT_FALSE(target.exists()) << address;
    }
}

TEST(Download, RedirectIsFollowedAndChecked) {
    DownloadFaults server;
    Folder folder;
    // The redirect leads back to the service itself, so it is allowed, and at 5 MiB the ranged
    // mode has to work behind a redirect too.
    const auto within = server.baseUrl() + "/file/" + std::to_string(5 * MiB);
    const auto address = server.baseUrl() + "/redirect?to=" + juce::URL::addEscapeChars(within, true).toStdString();
    ASSERT_TRUE(oq::net::download(juce::URL(juce::String(address)), folder.file("moved.bin"), {}, nullptr, nullptr,
                                  options(server.baseUrl())));
    EXPECT_TRUE(holdsContent(folder.file("moved.bin"), 5 * MiB));
    for (auto& r : server.requests()) EXPECT_FALSE(r.authorization.has_value());
}

TEST(Download, CancelFromAnotherThread) {
    for (const int64_t size : {2 * MiB, 6 * MiB}) { // one stream, then ranged
        FakeService fake;
        oqtest::DownloadBehaviour b;
        // At this rate 2 MiB would take about 5 s, which leaves the cancel time to arrive while
        // data is still flowing.
        b.bytesPerSecond = 400000;
        fake.setDownloadBehaviour(b);
        Folder folder;
        const auto target = folder.file("c.bin");
        std::atomic<bool> cancel{false};
        std::atomic<bool> started{false};
        juce::String error;
        // Waits for the first progress above zero, so the cancel hits a running transfer and not
        // the probe.
        std::thread canceller([&] {
            while (!started.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            cancel = true;
        });
        const bool ok = oq::net::download(
            at(fake.baseUrl(), "/files/" + std::to_string(size)), target,
            [&](double f) {
                if (f > 0) started = true;
            },
            &cancel, &error, options(fake.baseUrl()));
        // Joined before the flags it uses go out of scope at the end of the round.
        canceller.join();
        EXPECT_FALSE(ok) << size;
        EXPECT_EQ(error, oq::net::kCancelled) << size;
        EXPECT_FALSE(target.exists()) << size;
        EXPECT_EQ(folder.dir.getNumberOfChildFiles(juce::File::findFiles, "*"), 0) << size << ": no leftovers";
    }
}

TEST(Download, UnwritableFolder) {
    FakeService fake;
    Folder folder;
    // A plain file where a folder would be needed: "sub" can't be created below it, so the target
    // can't be written. Both sizes run, for one stream and for ranges.
    const auto blocker = folder.file("plain-file");
    ASSERT_TRUE(blocker.replaceWithText("not a folder"));
    for (const int64_t size : {int64_t{1000}, 5 * MiB}) {
        juce::String error;
        EXPECT_FALSE(oq::net::download(at(fake.baseUrl(), "/files/" + std::to_string(size)),
                                       blocker.getChildFile("sub/target.bin"), {}, nullptr, &error,
                                       options(fake.baseUrl())));
        EXPECT_EQ(error, oq::net::kDownloadDiskFull) << size;
    }
}

TEST(Download, SizeLimit) {
    struct Case {
        const char* name;
        std::string path;
        bool chunked;
        bool ignoreRange;
        int64_t size;
        bool ok;
    };
    // The limit of 300000 bytes is itself allowed and one byte more is refused, whether the length
    // comes from the probe, from Content-Length or only from counting what arrives.
    const Case cases[] = {
        {"declared by the probe, one stream", "/files/", false, false, 300001, false},
        {"declared by the probe, ranged", "/files/", false, false, 5 * MiB, false},
        {"declared by Content-Length only", "/files/", false, true, 300001, false},
        {"undeclared", "/chunked/", true, false, 300001, false},
        {"exactly the limit, declared", "/files/", false, false, 300000, true},
        {"exactly the limit, undeclared", "/chunked/", true, false, 300000, true},
    };
    for (const auto& c : cases) {
        FakeService fake;
        DownloadFaults faults;
        oqtest::DownloadBehaviour b;
        b.ignoreRange = c.ignoreRange;
        fake.setDownloadBehaviour(b);
        // Both servers run in each row, but only DownloadFaults offers answers without a declared
        // length.
        const auto base = c.chunked ? faults.baseUrl() : fake.baseUrl();
        Folder folder;
        const auto target = folder.file("out.bin");
        auto o = options(base);
        o.maxBytes = 300000;
        juce::String error;
        // ok is the expected result, so the same call serves the rows that pass and those that are
        // refused.
        EXPECT_EQ(oq::net::download(at(base, c.path + std::to_string(c.size)), target, {}, nullptr, &error, o), c.ok)
            << c.name;
        if (c.ok) {
            EXPECT_TRUE(holdsContent(target, c.size)) << c.name;
            continue;
        }
        EXPECT_EQ(error, oq::net::kDownloadTooLarge) << c.name;
        EXPECT_EQ(folder.dir.getNumberOfChildFiles(juce::File::findFiles, "*"), 0) << c.name << ": no leftovers";
        if (!c.chunked && !c.ignoreRange) {
            // The probe's answer already gives the total, so no data needs to be fetched to refuse
            // it.
            EXPECT_EQ(fake.requests().size(), 1u) << c.name << ": refused after the probe";
        }
        if (c.chunked) {
            // The probe and one stream, which is given up as soon as it passes the limit. Another
            // attempt would only meet the same size again.
            EXPECT_EQ(faults.requests().size(), 2u) << c.name << ": not retried";
        }
    }
}

TEST(Download, CancelDuringTheProbe) {
    FakeService fake;
    auto silent = oqtest::reply(206, "x");
    silent.delayMs = 60000; // a server that takes the probe and never answers
    fake.script("/files/1000", {silent});
    Folder folder;
    std::atomic<bool> cancel{false};
    // Cancels only once the server has logged the probe, so the download is waiting for the answer
    // at that moment.
    std::thread canceller([&] {
        while (fake.requests().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        cancel = true;
    });
    juce::String error;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(oq::net::download(at(fake.baseUrl(), "/files/1000"), folder.file("p.bin"), {}, &cancel, &error,
                                   options(fake.baseUrl())));
    canceller.join();
    EXPECT_EQ(error, oq::net::kCancelled);
    // The reply is held back for 60 s, so ending within 10 s means that the cancel interrupted the
    // wait.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << "a hang guard, not a timing check";
    // A cancel is final: after the probe there is neither a retry nor a plain request.
    EXPECT_EQ(fake.requests().size(), 1u);
}

TEST(Download, TheHeadOfAFile) {
    constexpr int64_t kHead = 786432;
    struct Case {
        const char* name;
        int64_t size;
        bool ignoreRange;
        int64_t maxTotal;
        int64_t written;
        int64_t total;
        bool complete;
        bool tooLarge;
    };
    // written is the smaller of the file's size and kHead, and complete means that the head is the
    // whole file: 300000 bytes are complete, 3 MiB are not. A server that ignores the range sends
    // everything, yet only kHead bytes are kept. A maxTotal of -1 sets no limit; with 2 MiB, a
    // total of 3 MiB is refused and nothing is written.
    const Case cases[] = {
        {"a long file by range", 3 * MiB, false, -1, kHead, 3 * MiB, false, false},
        {"a short file by range", 300000, false, -1, 300000, 300000, true, false},
        {"exactly the head", kHead, false, -1, kHead, kHead, true, false},
        {"a server that ignores the range", 3 * MiB, true, -1, kHead, 3 * MiB, false, false},
        {"too large by the answer's total", 3 * MiB, false, 2 * MiB, 0, 3 * MiB, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeService fake;
        oqtest::DownloadBehaviour b;
        b.ignoreRange = c.ignoreRange;
        fake.setDownloadBehaviour(b);
        Folder folder;
        const auto target = folder.file("song.head.mp3");
        const auto head = oq::net::downloadHead(at(fake.baseUrl(), "/files/" + std::to_string(c.size)), target, kHead,
                                                20000, c.maxTotal, juce::String(fake.baseUrl()));
        EXPECT_EQ(head.written, c.written);
        EXPECT_EQ(head.total, c.total);
        EXPECT_EQ(head.complete, c.complete);
        EXPECT_EQ(head.tooLarge, c.tooLarge);
        // The head needs no probe: one answer brings both the data and the total.
        ASSERT_EQ(fake.requests().size(), 1u);
        // The last byte is inclusive, so 786432 bytes end at 786431.
        EXPECT_EQ(fake.requests()[0].header("Range").value_or(""), "bytes=0-786431");
        if (c.written > 0) {
            EXPECT_TRUE(holdsContent(target, c.written));
        } else {
            EXPECT_FALSE(target.exists());
        }
        EXPECT_EQ(folder.dir.getNumberOfChildFiles(juce::File::findFiles), c.written > 0 ? 1 : 0) << "no leftovers";
    }
}

TEST(Download, AHeadThatCannotBeFetched) {
    FakeService fake;
    Folder folder;
    const auto target = folder.file("h.mp3");
    // The target exists beforehand, to show that each kind of failure leaves the older head in
    // place.
    ASSERT_TRUE(target.replaceWithText("an older head"));
    struct Case {
        const char* name;
        std::string address;
        juce::String service;
        bool refused;
        int status;
    };
    // refused and status together tell the failures apart: an answer from the server keeps its
    // status, a refused address has refused set and status 0, and a missing connection has
    // neither. The last row uses the same address as the first, but with another service, and is
    // therefore refused.
    const Case cases[] = {
        {"not found", fake.baseUrl() + "/status/missing", fake.baseUrl(), false, 404},
        {"another scheme", "ftp://127.0.0.1/x.mp3", fake.baseUrl(), true, 0},
        {"nobody listening", "http://127.0.0.1:1/x.mp3", "http://127.0.0.1:1", false, 0},
        {"not the service", fake.baseUrl() + "/status/missing", "http://127.0.0.1:1", true, 0},
    };
    fake.script("/status/missing", {oqtest::reply(404, "no")});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto head = oq::net::downloadHead(juce::URL(juce::String(c.address)), target, 1000, 5000, -1, c.service);
        EXPECT_EQ(head.refused, c.refused);
        EXPECT_EQ(head.status, c.status);
        EXPECT_EQ(head.written, 0);
        EXPECT_EQ(target.loadFileAsString(), "an older head") << "left as it was";
    }
}

} // namespace
