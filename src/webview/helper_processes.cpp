#include "helper_processes.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "helper_protocol.h"

namespace oq::webview {

namespace {

using Clock = std::chrono::steady_clock;

// A helper that closed its socket while open has this long to exit (so its
// exit status can be told) before it is killed.
constexpr auto kExitAfterHangUp = std::chrono::milliseconds(500);
// Without a pidfd (old kernels) exits are polled this often.
constexpr int kReapPollMs = 20;

std::string errorText(int error) {
    char buffer[256];
    // GNU strerror_r returns the text (maybe not in the buffer).
    return ::strerror_r(error, buffer, sizeof buffer);
}

int openPidFd(pid_t pid) {
#ifdef SYS_pidfd_open
    const long fd = ::syscall(SYS_pidfd_open, pid, 0);
    if (fd >= 0) {
        ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
        return static_cast<int>(fd);
    }
#endif
    (void)pid;
    return -1;
}

void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Starts `launch` with `socket` as its fd 3: the process id, or 0 and why not.
std::pair<pid_t, std::string> spawn(const HelperProcesses::Launch& launch, int socket) {
    // dup2 onto the same number would keep close-on-exec set.
    int theirs = socket;
    if (theirs == helper::kSocketFd) theirs = ::fcntl(socket, F_DUPFD_CLOEXEC, helper::kSocketFd + 1);
    if (theirs < 0) return {0, "no socket for the helper: " + errorText(errno)};

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawnattr_init(&attributes);
    // The socket first: it may have been given a number 0..2 by a process
    // that closed its standard descriptors.
    ::posix_spawn_file_actions_adddup2(&actions, theirs, helper::kSocketFd);
    ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_addclosefrom_np(&actions, helper::kSocketFd + 1);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    ::posix_spawnattr_setsigmask(&attributes, &none);
    ::posix_spawnattr_setsigdefault(&attributes, &all);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);

    std::vector<char*> argv{const_cast<char*>(launch.program.c_str())};
    for (const auto& a : launch.arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& e : launch.environment) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    pid_t pid = 0;
    const int error = ::posix_spawn(&pid, launch.program.c_str(), &actions, &attributes, argv.data(), envp.data());
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attributes);
    if (theirs != socket) ::close(theirs);
    if (error != 0) return {0, "could not start " + launch.program + ": " + errorText(error)};
    return {pid, {}};
}

} // namespace

std::string describeExit(int waitStatus) {
    if (WIFEXITED(waitStatus)) {
        const int code = WEXITSTATUS(waitStatus);
        std::string text = "exited with status " + std::to_string(code);
        if (code == 127) text += " (a library it needs is missing: is WebKitGTK installed?)";
        return text;
    }
    if (WIFSIGNALED(waitStatus)) {
        const int sig = WTERMSIG(waitStatus);
        const char* name = ::sigabbrev_np(sig);
        return "was ended by signal " + (name != nullptr ? std::string(name) : std::to_string(sig));
    }
    return "ended";
}

struct HelperProcesses::State {
    struct Entry {
        pid_t pid = 0;  // 0 until started (never kill or wait for 0)
        int fd = -1;    // our socket end; closed by the thread only
        int pidFd = -1; // -1 without pidfd support
        // What is still to be started, with the helper's socket end.
        std::unique_ptr<Launch> launch;
        int childFd = -1;
        std::string startError;
        Events events;
        bool closing = false;
        bool hungUp = false; // the helper's end closed (or we shut ours)
        bool exited = false;
        bool killed = false;
        int status = 0;
        std::string why; // why it was killed, when it was
        Clock::time_point killAt = Clock::time_point::max();
    };

    mutable std::mutex mutex;
    std::map<Id, Entry> entries;
    Id nextId = 1;
    int wakeFd = -1;
    bool stopping = false;
    std::thread thread;

    State() { wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); }

    void wake() const {
        const std::uint64_t one = 1;
        if (wakeFd >= 0) (void)!::write(wakeFd, &one, sizeof one);
    }

    // Thread body: waits on every socket and pidfd and the wake-up, reads,
    // reaps and kills; events run outside the lock, in arrival order.
    void run() {
        std::vector<std::function<void()>> due;
        std::vector<char> buffer(helper::kMaxMessage + 1);
        std::unique_lock<std::mutex> lock(mutex);
        while (!stopping) {
            startWaiting(lock);
            std::vector<pollfd> fds{{wakeFd, POLLIN, 0}};
            std::vector<std::pair<Id, int>> owners; // per fds entry after the first: id, 0 socket / 1 pidfd
            auto timeout = Clock::time_point::max();
            bool polling = false;
            for (const auto& [id, e] : entries) {
                if (e.fd >= 0 && !e.hungUp) {
                    fds.push_back({e.fd, POLLIN, 0});
                    owners.emplace_back(id, 0);
                }
                if (e.pidFd >= 0 && !e.exited) {
                    fds.push_back({e.pidFd, POLLIN, 0});
                    owners.emplace_back(id, 1);
                }
                if (e.pidFd < 0 && e.pid > 0 && !e.exited) polling = true;
                timeout = std::min(timeout, e.killAt);
            }
            int waitMs = -1;
            if (timeout != Clock::time_point::max()) {
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(timeout - Clock::now()).count();
                waitMs = static_cast<int>(std::clamp<long long>(left, 0, 60000));
            }
            if (polling) waitMs = waitMs < 0 ? kReapPollMs : std::min(waitMs, kReapPollMs);

            lock.unlock();
            const int ready = ::poll(fds.data(), fds.size(), waitMs);
            lock.lock();
            if (stopping) break;
            if (ready > 0 && (fds[0].revents & POLLIN) != 0) {
                std::uint64_t count = 0;
                (void)!::read(wakeFd, &count, sizeof count);
            }

            for (std::size_t i = 1; ready > 0 && i < fds.size(); ++i) {
                if (fds[i].revents == 0) continue;
                const auto found = entries.find(owners[i - 1].first);
                if (found == entries.end()) continue;
                if (owners[i - 1].second == 0)
                    readFrom(found->second, buffer, due);
                else
                    reap(found->second);
            }

            const auto now = Clock::now();
            for (auto it = entries.begin(); it != entries.end();) {
                Entry& e = it->second;
                if (!e.exited && e.pidFd < 0) reap(e);
                if (!e.exited && e.pid > 0 && now >= e.killAt) {
                    ::kill(e.pid, SIGKILL);
                    e.killed = true;
                    e.killAt = Clock::time_point::max();
                    // Without a pidfd the kill's end is polled.
                    if (e.pidFd < 0) reap(e);
                }
                if (!e.exited) {
                    ++it;
                    continue;
                }
                if (!e.closing && e.events.ended) {
                    std::string why = "the helper ";
                    if (!e.startError.empty())
                        why = e.startError;
                    else if (e.killed && !e.why.empty())
                        why += e.why + " and was killed";
                    else
                        why += e.status < 0 ? std::string("ended") : describeExit(e.status);
                    due.emplace_back([ended = std::move(e.events.ended), why] { ended(why); });
                }
                closeFd(e.fd);
                closeFd(e.pidFd);
                it = entries.erase(it);
            }

            if (!due.empty()) {
                lock.unlock();
                for (auto& f : due) f();
                due.clear();
                lock.lock();
            }
        }
    }

    void readFrom(Entry& e, std::vector<char>& buffer, std::vector<std::function<void()>>& due) {
        // A few messages per turn, so that one chatty helper does not hold
        // the others up.
        for (int n = 0; n < 64; ++n) {
            iovec io{buffer.data(), buffer.size()};
            msghdr header{};
            header.msg_iov = &io;
            header.msg_iovlen = 1;
            const ssize_t got = ::recvmsg(e.fd, &header, MSG_DONTWAIT);
            if (got < 0 && (errno == EAGAIN || errno == EINTR)) return;
            if (got <= 0) {
                hangUp(e, "closed its connection");
                return;
            }
            if ((header.msg_flags & MSG_TRUNC) != 0) {
                hangUp(e, "sent a message over the size limit");
                e.killAt = Clock::now();
                return;
            }
            if (!e.closing && e.events.message)
                due.emplace_back([message = e.events.message,
                                  text = std::string(buffer.data(), static_cast<std::size_t>(got))] { message(text); });
        }
    }

    void hangUp(Entry& e, const char* why) {
        e.hungUp = true;
        // A closing helper keeps the grace close() gave it.
        if (e.closing) return;
        if (e.why.empty()) e.why = why;
        e.killAt = std::min(e.killAt, Clock::now() + kExitAfterHangUp);
    }

    // Starts the helpers still to be started, outside the lock (posix_spawn
    // waits for the exec). Only this thread erases entries, so the map's
    // iterators stay valid meanwhile.
    void startWaiting(std::unique_lock<std::mutex>& lock) {
        for (auto& [id, e] : entries) {
            if (!e.launch) continue;
            const auto launch = std::move(e.launch);
            if (e.closing) {
                // Closed before it ran: nothing to start.
                closeFd(e.childFd);
                e.exited = true;
                continue;
            }
            const int socket = std::exchange(e.childFd, -1);
            lock.unlock();
            const auto [pid, error] = spawn(*launch, socket);
            ::close(socket);
            lock.lock();
            if (pid == 0) {
                e.startError = error;
                e.exited = true;
                e.status = -1;
                continue;
            }
            e.pid = pid;
            e.pidFd = openPidFd(pid);
        }
    }

    void reap(Entry& e) {
        if (e.exited || e.pid <= 0) return;
        int status = 0;
        const pid_t got = ::waitpid(e.pid, &status, WNOHANG);
        if (got == e.pid) {
            e.exited = true;
            e.status = status;
        } else if (got < 0 && errno == ECHILD) {
            // Reaped elsewhere (a process that ignores SIGCHLD): gone, status
            // unknown.
            e.exited = true;
            e.status = -1;
        }
    }
};

HelperProcesses::HelperProcesses() : state_(std::make_unique<State>()) {}

HelperProcesses::~HelperProcesses() {
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->stopping = true;
    }
    state_->wake();
    if (state_->thread.joinable()) state_->thread.join();
    for (auto& [id, e] : state_->entries) {
        closeFd(e.childFd);
        if (!e.exited && e.pid > 0) {
            ::kill(e.pid, SIGKILL);
            int status = 0;
            while (::waitpid(e.pid, &status, 0) < 0 && errno == EINTR) {
            }
        }
        closeFd(e.fd);
        closeFd(e.pidFd);
    }
    closeFd(state_->wakeFd);
}

HelperProcesses& HelperProcesses::get() {
    static HelperProcesses processes;
    return processes;
}

HelperProcesses::Started HelperProcesses::start(const Launch& launch, Events events) {
    Started out;
    int ends[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) {
        out.error = "no socket for the helper: " + errorText(errno);
        return out;
    }
    State::Entry entry;
    entry.fd = ends[0];
    entry.childFd = ends[1];
    entry.launch = std::make_unique<Launch>(launch);
    entry.events = std::move(events);
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        out.id = state_->nextId++;
        state_->entries.emplace(out.id, std::move(entry));
        if (!state_->thread.joinable()) {
            state_->thread = std::thread([state = state_.get()] {
                ::pthread_setname_np(::pthread_self(), "Orquilo webview");
                state->run();
            });
        }
    }
    state_->wake();
    return out;
}

bool HelperProcesses::send(Id id, std::string_view message) {
    if (message.size() > helper::kMaxMessage) return false;
    std::lock_guard<std::mutex> lock(state_->mutex);
    const auto found = state_->entries.find(id);
    if (found == state_->entries.end()) return false;
    const State::Entry& e = found->second;
    if (e.closing || e.hungUp || e.fd < 0) return false;
    // Never blocks, and a gone reader is an error here, not SIGPIPE.
    const ssize_t sent = ::send(e.fd, message.data(), message.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    return sent == static_cast<ssize_t>(message.size());
}

void HelperProcesses::close(Id id, std::chrono::milliseconds grace) {
    Events dropped;
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        const auto found = state_->entries.find(id);
        if (found == state_->entries.end()) return;
        State::Entry& e = found->second;
        if (e.closing) return;
        e.closing = true;
        dropped = std::move(e.events);
        e.events = {};
        // The helper reads the end of its input; the descriptor itself stays
        // open until the thread has taken it out of its poll set, so its
        // number cannot be reused under the thread.
        if (e.fd >= 0) ::shutdown(e.fd, SHUT_RDWR);
        e.killAt = std::min(e.killAt, Clock::now() + grace);
    }
    state_->wake();
}

std::size_t HelperProcesses::running() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->entries.size();
}

pid_t HelperProcesses::pidOf(Id id) const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    const auto found = state_->entries.find(id);
    return found == state_->entries.end() ? 0 : found->second.pid;
}

} // namespace oq::webview
