// The helper processes: how a helper is started (its descriptors, signals
// and environment), spoken to, and ended in every way it can end, with a
// stand-in helper (fake_helper.cpp). Waits are on conditions, each with a
// generous limit that only guards against a hang.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "webview/helper_processes.h"
#include "webview/helper_protocol.h"

namespace {

using oq::webview::HelperProcesses;
using namespace std::chrono_literals;

template <typename F> bool waitUntil(F condition) {
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

bool processGone(pid_t pid) {
    // Reaped: not even a zombie is left under that id.
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

// What a helper said and how it ended, as its events report them.
struct Heard {
    std::mutex mutex;
    std::vector<std::string> messages;
    std::vector<std::string> endings;

    HelperProcesses::Events events() {
        HelperProcesses::Events e;
        e.message = [this](std::string m) {
            std::lock_guard<std::mutex> lock(mutex);
            messages.push_back(std::move(m));
        };
        e.ended = [this](std::string why) {
            std::lock_guard<std::mutex> lock(mutex);
            endings.push_back(std::move(why));
        };
        return e;
    }
    std::vector<std::string> said() {
        std::lock_guard<std::mutex> lock(mutex);
        return messages;
    }
    std::vector<std::string> ended() {
        std::lock_guard<std::mutex> lock(mutex);
        return endings;
    }
};

HelperProcesses::Launch fake(const std::string& mode, std::vector<std::string> more = {}) {
    HelperProcesses::Launch launch;
    launch.program = OQ_FAKE_HELPER;
    launch.arguments = {mode};
    for (auto& m : more) launch.arguments.push_back(std::move(m));
    launch.environment = {"OQ_FAKE=1", "PATH=/usr/bin:/bin"};
    return launch;
}

TEST(HelperProcesses, CarriesMessagesBothWaysInOrderAndEndsOnClose) {
    HelperProcesses processes;
    Heard heard;
    const auto started = processes.start(fake("obey"), heard.events());
    ASSERT_NE(started.id, 0u) << started.error;
    // Messages wait in the socket while the helper starts.
    ASSERT_TRUE(processes.send(started.id, "ping 0"));
    ASSERT_TRUE(waitUntil([&] { return processes.pidOf(started.id) != 0; }));
    const pid_t pid = processes.pidOf(started.id);
    for (int i = 1; i <= 50; ++i) ASSERT_TRUE(processes.send(started.id, "ping " + std::to_string(i)));
    ASSERT_TRUE(waitUntil([&] { return heard.said().size() == 51; }));
    for (int i = 0; i <= 50; ++i) EXPECT_EQ(heard.said()[static_cast<std::size_t>(i)], "pong " + std::to_string(i));

    // A message over the limit is never sent.
    EXPECT_FALSE(processes.send(started.id, std::string(oq::webview::helper::kMaxMessage + 1, 'x')));

    processes.close(started.id, 5000ms);
    EXPECT_FALSE(processes.send(started.id, "ping 51"));
    // The helper leaves by itself (its socket ended), well before the grace.
    ASSERT_TRUE(waitUntil([&] { return processes.running() == 0; }));
    EXPECT_TRUE(processGone(pid));
    EXPECT_TRUE(heard.ended().empty()) << "a closed helper reports nothing";
}

TEST(HelperProcesses, ReportsWhyAHelperEndedWhileOpen) {
    struct Case {
        const char* mode;
        const char* why;
    };
    const Case cases[] = {
        {"exit=3", "the helper exited with status 3"},
        {"exit=127", "is WebKitGTK installed?"},
        {"abort", "was ended by signal ABRT"},
        // Closed its socket but stayed: killed after a moment.
        {"linger", "the helper closed its connection and was killed"},
        {"flood", "the helper sent a message over the size limit and was killed"},
    };
    HelperProcesses processes;
    for (const auto& c : cases) {
        Heard heard;
        const auto started = processes.start(fake(c.mode), heard.events());
        ASSERT_NE(started.id, 0u) << started.error;
        ASSERT_TRUE(waitUntil([&] { return !heard.ended().empty(); })) << c.mode;
        EXPECT_NE(heard.ended()[0].find(c.why), std::string::npos) << c.mode << ": " << heard.ended()[0];
        EXPECT_EQ(heard.ended().size(), 1u) << c.mode;
        EXPECT_EQ(processes.pidOf(started.id), 0) << c.mode << ": reaped";
        EXPECT_FALSE(processes.send(started.id, "ping 1")) << c.mode;
        processes.close(started.id, 0ms); // already gone: nothing to do
    }
    EXPECT_EQ(processes.running(), 0u);
}

TEST(HelperProcesses, KillsAHelperThatWillNotLeave) {
    HelperProcesses processes;
    Heard heard;
    const auto started = processes.start(fake("stubborn"), heard.events());
    ASSERT_NE(started.id, 0u) << started.error;
    ASSERT_TRUE(waitUntil([&] { return processes.pidOf(started.id) != 0; }));
    const pid_t pid = processes.pidOf(started.id);
    ASSERT_TRUE(processes.send(started.id, "quit"));
    processes.close(started.id, 100ms);
    ASSERT_TRUE(waitUntil([&] { return processes.running() == 0; }));
    EXPECT_TRUE(processGone(pid));
    EXPECT_TRUE(heard.ended().empty());
}

TEST(HelperProcesses, EndingTheProcessesKillsAndReapsWhatIsLeft) {
    pid_t pid = 0;
    {
        HelperProcesses processes;
        Heard heard;
        const auto started = processes.start(fake("stubborn"), heard.events());
        ASSERT_NE(started.id, 0u) << started.error;
        ASSERT_TRUE(waitUntil([&] { return processes.pidOf(started.id) != 0; }));
        pid = processes.pidOf(started.id);
        ASSERT_EQ(::kill(pid, 0), 0);
    }
    EXPECT_TRUE(processGone(pid));
}

// The helper starts clean whatever the parent's state: only its socket and
// the standard descriptors open, no signal blocked or ignored, exactly the
// environment given.
TEST(HelperProcesses, StartsTheHelperWithNothingOfTheParent) {
    // What a DAW might have: a descriptor without close-on-exec, SIGPIPE
    // ignored, a signal blocked on the starting thread.
    const int leak = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(leak, 0);
    auto* const previous = ::signal(SIGPIPE, SIG_IGN);
    sigset_t blocked, old;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    ::pthread_sigmask(SIG_BLOCK, &blocked, &old);

    HelperProcesses processes;
    Heard heard;
    const auto started = processes.start(fake("report"), heard.events());

    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    ::signal(SIGPIPE, previous);
    ::close(leak);
    ASSERT_NE(started.id, 0u) << started.error;

    ASSERT_TRUE(waitUntil([&] {
        const auto said = heard.said();
        return said.size() >= 4;
    }));
    const auto said = heard.said();
    EXPECT_EQ(said[0], "fds 0 1 2 3");
    // Signals 1 to 31 (glibc keeps its two internal real-time signals, 32
    // and 33, ignored across the exec; the helper's own glibc takes them).
    unsigned long long blockedMask = 0, ignoredMask = 0;
    ASSERT_EQ(std::sscanf(said[1].c_str(), "signals SigBlk:\t%llx SigIgn:\t%llx", &blockedMask, &ignoredMask), 2)
        << said[1];
    EXPECT_EQ(blockedMask & 0x7fffffffULL, 0u) << said[1];
    EXPECT_EQ(ignoredMask & 0x7fffffffULL, 0u) << said[1];
    EXPECT_EQ(said[2], "env OQ_FAKE=1");
    EXPECT_EQ(said[3], "env PATH=/usr/bin:/bin");
    EXPECT_EQ(said.size(), 4u);
    processes.close(started.id, 1000ms);
    ASSERT_TRUE(waitUntil([&] { return processes.running() == 0; }));
}

TEST(HelperProcesses, AProgramThatCannotStartEndsWithTheReason) {
    HelperProcesses processes;
    Heard heard;
    auto launch = fake("obey");
    launch.program = "/nonexistent/orquilo-web-view";
    const auto started = processes.start(launch, heard.events());
    ASSERT_NE(started.id, 0u) << started.error;
    ASSERT_TRUE(waitUntil([&] { return !heard.ended().empty(); }));
    EXPECT_EQ(heard.ended()[0], "could not start /nonexistent/orquilo-web-view: No such file or directory");
    EXPECT_EQ(processes.running(), 0u);
    EXPECT_FALSE(processes.send(started.id, "ping 1"));
}

} // namespace
