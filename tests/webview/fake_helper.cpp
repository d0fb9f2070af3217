// A stand-in for the web-view helper, started the way the real one is (its
// socket on fd 3), to drive the window's side through every way a helper
// can behave or fail. No GTK, no display.
//
//   oq_fake_web_view_helper <mode> [--log=<file>] [--plug=<window>]
//
// Every message it receives is appended to the log file, one per line.
// Modes:
//   obey      asks about each --ask=<url> and each load it is told, reports
//             each --popup=<url>, answers ping with pong, exits on quit or
//             when the socket closes
//   mute      like obey until the first ping, then never answers again
//   silent    reads and logs, answers nothing, exits when the socket closes
//   stubborn  ignores quit, the socket's end and SIGTERM; never exits
//   linger    closes its socket and stays
//   exit=<n>  exits at once with status n
//   abort     aborts at once
//   flood     sends a message over the size limit
//   report    sends its open descriptors, blocked and ignored signals and
//             environment, one message each, then behaves as obey
#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "webview/helper_protocol.h"

extern char** environ;

namespace {

namespace protocol = oq::webview::helper;
constexpr int kFd = protocol::kSocketFd;

void say(const std::string& text) {
    (void)::send(kFd, text.data(), text.size(), MSG_NOSIGNAL);
}

std::string option(int argc, char** argv, const std::string& name) {
    for (int i = 2; i < argc; ++i)
        if (std::strncmp(argv[i], name.c_str(), name.size()) == 0 && argv[i][name.size()] == '=')
            return argv[i] + name.size() + 1;
    return {};
}

std::vector<std::string> options(int argc, char** argv, const std::string& name) {
    std::vector<std::string> out;
    for (int i = 2; i < argc; ++i)
        if (std::strncmp(argv[i], name.c_str(), name.size()) == 0 && argv[i][name.size()] == '=')
            out.emplace_back(argv[i] + name.size() + 1);
    return out;
}

std::string statusLine(const char* key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(key, 0) == 0) return line;
    return {};
}

void report() {
    std::string fds = "fds";
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        const int own = ::dirfd(dir);
        while (const dirent* e = ::readdir(dir))
            if (e->d_name[0] != '.' && std::atoi(e->d_name) != own) fds += std::string(" ") + e->d_name;
        ::closedir(dir);
    }
    say(fds);
    say("signals " + statusLine("SigBlk:") + " " + statusLine("SigIgn:"));
    for (char** e = environ; *e != nullptr; ++e) say(std::string("env ") + *e);
}

[[noreturn]] void stayForever() {
    for (;;) ::pause();
}

} // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "obey";
    const std::string logPath = option(argc, argv, "--log");
    if (mode.rfind("exit=", 0) == 0) return std::atoi(mode.c_str() + 5);
    if (mode == "abort") std::abort();
    if (mode == "linger") {
        ::close(kFd);
        stayForever();
    }
    if (mode == "flood") {
        say(std::string(protocol::kMaxMessage + 16, 'x'));
        stayForever();
    }
    if (mode == "stubborn") ::signal(SIGTERM, SIG_IGN);
    if (mode == "report") report();

    if (const std::string plug = option(argc, argv, "--plug"); !plug.empty()) say("plug " + plug);
    int asked = 0;
    for (const auto& url : options(argc, argv, "--ask")) say("navigate " + std::to_string(++asked) + " " + url);
    for (const auto& url : options(argc, argv, "--popup")) say("popup " + url);

    bool muted = false;
    std::string buffer(protocol::kMaxMessage + 1, '\0');
    for (;;) {
        const ssize_t got = ::recv(kFd, buffer.data(), buffer.size(), 0);
        if (got <= 0) {
            if (mode == "stubborn") stayForever();
            return 0;
        }
        const std::string message(buffer.data(), static_cast<std::size_t>(got));
        if (!logPath.empty()) std::ofstream(logPath, std::ios::app) << message << '\n';
        const auto m = protocol::decode(message);
        if (!m) continue;
        if (m->verb == "quit" && mode != "stubborn") return 0;
        // As the real helper does, a load is a navigation to decide.
        if (m->verb == "load" && mode != "silent") say("navigate " + std::to_string(++asked) + " " + m->argument);
        if (m->verb == "ping" && mode == "mute") muted = true;
        if (m->verb == "ping" && !muted && mode != "silent" && mode != "stubborn") say("pong " + m->argument);
    }
}
