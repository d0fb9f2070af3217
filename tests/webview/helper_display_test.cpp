// The real web-view helper on a virtual display: it hands over its window,
// asks before every navigation, and when its window's side goes away
// without a word (a DAW that crashed: its end of the socket closes) it ends
// by itself, and WebKit's processes with it. Every wait is on a condition.
#include <gtest/gtest.h>

#include <dirent.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "webview/helper_environment.h"
#include "webview/helper_processes.h"

namespace {

using namespace std::chrono_literals;

template <typename F> bool waitUntil(F condition) {
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// The processes of a session (the helper starts one of its own, and
// WebKit's processes stay in it).
int processesInSession(pid_t session) {
    int count = 0;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return -1;
    while (const dirent* e = ::readdir(proc)) {
        if (std::atoi(e->d_name) <= 0) continue;
        std::ifstream stat("/proc/" + std::string(e->d_name) + "/stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        const auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        int ppid = 0, group = 0, sid = 0;
        if (std::sscanf(line.c_str() + close + 1, " %c %d %d %d", &state, &ppid, &group, &sid) == 4 && sid == session &&
            state != 'Z')
            ++count;
    }
    ::closedir(proc);
    return count;
}

struct Heard {
    std::mutex mutex;
    std::vector<std::string> messages;
    std::string all() {
        std::lock_guard<std::mutex> lock(mutex);
        std::string out;
        for (const auto& m : messages) out += m + " | ";
        return out;
    }
    bool said(const std::string& prefix) {
        std::lock_guard<std::mutex> lock(mutex);
        for (const auto& m : messages)
            if (m.rfind(prefix, 0) == 0) return true;
        return false;
    }
};

TEST(WebViewHelperProcess, LeavesWithWebKitWhenItsWindowSideIsGone) {
    oq::webview::HelperProcesses processes;
    Heard heard;
    oq::webview::HelperProcesses::Events events;
    events.message = [&](std::string m) {
        std::lock_guard<std::mutex> lock(heard.mutex);
        heard.messages.push_back(std::move(m));
    };
    oq::webview::HelperProcesses::Launch launch;
    launch.program = OQ_WEB_VIEW_HELPER;
    launch.arguments = {"--background=#0e0e11"};
    launch.environment = oq::webview::helperEnvironment();
    const auto started = processes.start(launch, std::move(events));
    ASSERT_NE(started.id, 0u) << started.error;

    ASSERT_TRUE(waitUntil([&] { return heard.said("plug "); })) << "no window from the helper";
    // A page the test itself may allow (the window's rule would not).
    const std::string page = "data:text/html,<title>t</title>";
    ASSERT_TRUE(processes.send(started.id, "load " + page));
    ASSERT_TRUE(waitUntil([&] { return heard.said("navigate 1 " + page); })) << heard.all();
    EXPECT_FALSE(heard.said("loaded " + page)) << "loaded before the window allowed it: " << heard.all();
    ASSERT_TRUE(processes.send(started.id, "allow 1"));
    ASSERT_TRUE(waitUntil([&] { return heard.said("loaded " + page); })) << heard.all();

    const pid_t helper = processes.pidOf(started.id);
    ASSERT_GT(helper, 0);
    // The page runs in WebKit's own processes, in the helper's session.
    ASSERT_TRUE(waitUntil([&] { return processesInSession(helper) > 1; }));

    // The window's side goes without a word, and nobody kills the helper
    // (the grace is longer than any wait here).
    processes.close(started.id, std::chrono::minutes(5));
    EXPECT_TRUE(waitUntil([&] { return processes.running() == 0; })) << "the helper stayed";
    EXPECT_TRUE(waitUntil([&] { return processesInSession(helper) == 0; })) << "WebKit's processes stayed";
}

} // namespace
