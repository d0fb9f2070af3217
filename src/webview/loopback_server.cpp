#include "loopback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

namespace oq::webview {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kReadPiece = 16 * 1024;
// After a refusal the rest of what the client sends is read and dropped for a
// moment, so that it can read the refusal before the connection closes
// (closing with unread bytes would reset it); never for long or for much.
constexpr auto kLingerTime = std::chrono::milliseconds(1000);
constexpr std::size_t kChunkLineBytes = 1024;

const char* reasonPhrase(int status) {
    switch (status) {
    case 100:
        return "Continue";
    case 200:
        return "OK";
    case 204:
        return "No Content";
    case 400:
        return "Bad Request";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 409:
        return "Conflict";
    case 411:
        return "Length Required";
    case 413:
        return "Content Too Large";
    case 414:
        return "URI Too Long";
    case 415:
        return "Unsupported Media Type";
    case 417:
        return "Expectation Failed";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    default:
        return "Unknown";
    }
}

// Whether the comma-separated list `value` holds `token` (any case).
bool listHas(std::string_view value, std::string_view token) {
    while (!value.empty()) {
        const auto comma = value.find(',');
        if (equalsIgnoringCase(trimmed(value.substr(0, comma)), token)) return true;
        if (comma == std::string_view::npos) break;
        value.remove_prefix(comma + 1);
    }
    return false;
}

int millisecondsUntil(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 60'000));
}

// How a request's body is framed, or the status that refuses it.
struct Framing {
    enum class Kind { none, length, chunked } kind = Kind::none;
    std::uint64_t length = 0;
    bool expectContinue = false;
    int refusal = 0;
};

Framing framingOf(const HttpRequest& request, std::size_t maxBody) {
    Framing f;
    const auto refuse = [&](int status) {
        f.refusal = status;
        return f;
    };
    const int transferEncodings = request.headerCount("Transfer-Encoding");
    const int lengths = request.headerCount("Content-Length");
    if (transferEncodings > 0) {
        // Both framings at once is how requests are smuggled past a reader
        // that picks the other one.
        if (lengths > 0) return refuse(400);
        if (transferEncodings > 1 || !equalsIgnoringCase(trimmed(request.header("Transfer-Encoding")), "chunked"))
            return refuse(501);
        f.kind = Framing::Kind::chunked;
    } else if (lengths > 0) {
        const auto text = request.header("Content-Length");
        if (lengths > 1 || text.empty() || text.size() > 18 ||
            text.find_first_not_of("0123456789") != std::string::npos)
            return refuse(400);
        f.length = std::stoull(text);
        if (f.length > maxBody) return refuse(413);
        if (f.length > 0) f.kind = Framing::Kind::length;
    } else if (request.method == "POST" || request.method == "PUT" || request.method == "PATCH") {
        // Read to the end of the connection, a body would have no bound.
        return refuse(411);
    }
    if (request.hasHeader("Content-Encoding")) {
        const auto coding = trimmed(request.header("Content-Encoding"));
        if (request.headerCount("Content-Encoding") > 1 || !(coding.empty() || equalsIgnoringCase(coding, "identity")))
            return refuse(415);
    }
    if (request.hasHeader("Expect")) {
        if (!equalsIgnoringCase(trimmed(request.header("Expect")), "100-continue")) return refuse(417);
        f.expectContinue = f.kind != Framing::Kind::none;
    }
    return f;
}

} // namespace

struct LoopbackServer::Connection {
    int fd = -1; // -1 once closed; changed under the server's mutex
    bool done = false;
    bool evicted = false; // shut for a newcomer; under the server's mutex
    Clock::time_point opened = Clock::now();
    std::atomic<Proof> proof{Proof::pending}; // final once not pending
    std::thread thread;
};

// One connection's requests, one after another.
class LoopbackServer::Exchange final : private ChunkWriter {
  public:
    Exchange(LoopbackServer& server, Connection& connection)
        : server_(server), limits_(server.limits_), connection_(connection), fd_(connection.fd) {}

    void run() {
        auto headDeadline = Clock::now() + limits_.headTime;
        for (bool first = true;; first = false) {
            if (!first) {
                // A kept-alive connection: the next head has its own time,
                // from its first byte.
                if (in_.empty()) {
                    if (receive(Clock::now() + limits_.idleTime) <= 0) return;
                }
                headDeadline = Clock::now() + limits_.headTime;
            }
            if (!serveOne(headDeadline)) return;
        }
    }

  private:
    // False when the connection ends.
    bool serveOne(Clock::time_point headDeadline) {
        HeadScanner scanner(limits_.head);
        HeadState state = scanner.scan(in_);
        while (state == HeadState::incomplete) {
            if (receive(deadlineFor(headDeadline)) <= 0) return false;
            state = scanner.scan(in_);
        }
        // Judged on the whole head when no read before it had decided; a
        // request line complete and still undecided can no longer show it.
        if (connection_.proof.load() == Proof::pending) {
            const Proof proof = server_.routes_.proof ? server_.routes_.proof(in_) : Proof::shown;
            connection_.proof.store(proof == Proof::pending ? Proof::wrong : proof);
        }
        if (state == HeadState::lineTooLong) return refuse(414);
        if (state == HeadState::headTooLarge) return refuse(431);

        HttpRequest request;
        if (!parseRequestHead(std::string_view(in_).substr(0, scanner.headLength()), request)) return refuse(400);
        in_.erase(0, scanner.headLength());

        const Framing framing = framingOf(request, limits_.maxBodyBytes);
        if (framing.refusal != 0) return refuse(framing.refusal);

        HttpResponse response;
        if (server_.routes_.onHead) server_.routes_.onHead(request, response);
        bool bodyLeft = framing.kind != Framing::Kind::none;
        if (response.status == 0) {
            if (framing.expectContinue && !sendAll("HTTP/1.1 100 Continue\r\n\r\n")) return false;
            const auto bodyDeadline = Clock::now() + limits_.bodyTime;
            const int bodyStatus = framing.kind == Framing::Kind::length
                                       ? readBody(framing.length, request.body, bodyDeadline)
                                   : framing.kind == Framing::Kind::chunked ? readChunked(request.body, bodyDeadline)
                                                                            : 0;
            if (bodyStatus < 0) return false;
            if (bodyStatus > 0) return refuse(bodyStatus);
            bodyLeft = false;
            if (server_.routes_.onRequest) server_.routes_.onRequest(request, response);
            if (response.status == 0) response.status = 404;
        }
        // A body the route never asked for is not read: what follows it on
        // the connection cannot be told from it.
        if (bodyLeft || request.minorVersion == 0 || listHas(request.header("Connection"), "close") ||
            server_.stopping_.load())
            response.close = true;
        const bool written = write(response);
        if (!written || response.close) {
            if (written && bodyLeft) linger();
            return false;
        }
        // A large body leaves a large buffer behind; an idle connection
        // keeps only what it has not read yet.
        if (in_.capacity() > 4 * kReadPiece) in_ = std::string(in_);
        return true;
    }

    // The head's deadline; until the connection has shown its proof, no
    // later than its proof time (a wrong proof still gets its refusal when
    // its head comes in time).
    Clock::time_point deadlineFor(Clock::time_point headDeadline) {
        if (connection_.proof.load() == Proof::pending && server_.routes_.proof)
            connection_.proof.store(server_.routes_.proof(in_));
        if (connection_.proof.load() == Proof::shown) return headDeadline;
        return std::min(headDeadline, connection_.opened + limits_.proofTime);
    }

    // Answers with `status` and nothing else, then ends the connection.
    bool refuse(int status) {
        HttpResponse response;
        response.status = status;
        response.close = true;
        if (write(response)) linger();
        return false;
    }

    // Bytes arrived (appended to in_), 0 when the client closed, -1 on an
    // error, a stop or the deadline.
    int receive(Clock::time_point deadline) {
        for (;;) {
            if (server_.stopping_.load()) return -1;
            pollfd p{fd_, POLLIN, 0};
            const int ready = ::poll(&p, 1, millisecondsUntil(deadline));
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0) return -1;
            char piece[kReadPiece];
            const auto n = ::recv(fd_, piece, sizeof piece, 0);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n <= 0) return n == 0 ? 0 : -1;
            in_.append(piece, static_cast<std::size_t>(n));
            return static_cast<int>(n);
        }
    }

    // Moves `count` bytes of the body into `out`. 0 when done, -1 when the
    // connection ended first.
    int take(std::uint64_t count, std::string& out, Clock::time_point deadline) {
        while (count > 0) {
            if (in_.empty() && receive(deadline) <= 0) return -1;
            const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(count, in_.size()));
            out.append(in_, 0, n);
            in_.erase(0, n);
            count -= n;
        }
        return 0;
    }

    int readBody(std::uint64_t length, std::string& out, Clock::time_point deadline) {
        out.reserve(static_cast<std::size_t>(length));
        return take(length, out, deadline);
    }

    // One line of chunked framing without its end; false when the
    // connection ended or the line is longer than `limit` (then `tooLong`).
    bool line(std::string& out, std::size_t limit, bool& tooLong, Clock::time_point deadline) {
        tooLong = false;
        std::size_t searched = 0;
        for (;;) {
            const auto end = in_.find('\n', searched);
            if (end != std::string::npos) {
                const auto length = end > 0 && in_[end - 1] == '\r' ? end - 1 : end;
                if (length > limit) return !(tooLong = true);
                out.assign(in_, 0, length);
                in_.erase(0, end + 1);
                return true;
            }
            // One byte more may be the line's CR.
            if (in_.size() > limit + 1) return !(tooLong = true);
            searched = in_.size();
            if (receive(deadline) <= 0) return false;
        }
    }

    // The body in chunks, counted against the limit as each chunk's size
    // arrives. 0 when done, -1 when the connection ended, else a refusal.
    int readChunked(std::string& out, Clock::time_point deadline) {
        std::string sizeLine;
        bool tooLong = false;
        for (;;) {
            if (!line(sizeLine, kChunkLineBytes, tooLong, deadline)) return tooLong ? 400 : -1;
            const auto digits = std::string_view(sizeLine).substr(0, sizeLine.find(';'));
            const auto hex = trimmed(digits);
            if (hex.empty() || hex.find_first_not_of("0123456789abcdefABCDEF") != std::string_view::npos) return 400;
            if (hex.size() > 15) return 413;
            const std::uint64_t size = std::stoull(std::string(hex), nullptr, 16);
            if (size > limits_.maxBodyBytes - out.size()) return 413;
            if (size == 0) break;
            if (take(size, out, deadline) < 0) return -1;
            std::string end;
            if (!line(end, 0, tooLong, deadline)) return tooLong ? 400 : -1;
        }
        // Trailer fields, bounded like a head and then dropped.
        std::size_t trailerBytes = 0;
        for (std::size_t count = 0;; ++count) {
            std::string trailer;
            if (!line(trailer, limits_.head.maxLineBytes, tooLong, deadline)) return tooLong ? 431 : -1;
            if (trailer.empty()) return 0;
            trailerBytes += trailer.size() + 2;
            if (count >= limits_.head.maxHeaders || trailerBytes > limits_.head.maxHeadBytes) return 431;
        }
    }

    bool sendAll(std::string_view bytes) {
        const auto deadline = Clock::now() + limits_.writeTime;
        while (!bytes.empty()) {
            const auto n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                bytes.remove_prefix(static_cast<std::size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n == 0 || errno != EAGAIN || server_.stopping_.load()) return false;
            pollfd p{fd_, POLLOUT, 0};
            if (::poll(&p, 1, millisecondsUntil(deadline)) <= 0 && millisecondsUntil(deadline) == 0) return false;
        }
        return true;
    }

    bool write(HttpResponse& response) {
        if (server_.routes_.onAnswer) server_.routes_.onAnswer(response);
        if (response.stream) response.close = true;
        std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " + reasonPhrase(response.status) + "\r\n";
        for (const auto& [name, value] : response.headers) head += name + ": " + value + "\r\n";
        if (!response.contentType.empty()) head += "Content-Type: " + response.contentType + "\r\n";
        // 204 and 304 answers have no body and may not say they have one.
        const bool bodiless = response.status == 204 || response.status == 304;
        if (bodiless) response.body.clear();
        if (response.stream)
            head += "Transfer-Encoding: chunked\r\n";
        else if (!bodiless)
            head += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
        if (response.close) head += "Connection: close\r\n";
        head += "\r\n";
        if (response.stream) {
            if (!sendAll(head)) return false;
            while (response.stream(*this)) {
            }
            return sendAll("0\r\n\r\n");
        }
        if (response.body.size() <= kReadPiece) return sendAll(head + response.body);
        return sendAll(head) && sendAll(response.body);
    }

    bool write(std::string_view bytes) override {
        if (bytes.empty()) return !server_.stopping_.load();
        char size[32];
        const int n = std::snprintf(size, sizeof size, "%zx\r\n", bytes.size());
        std::string chunk(size, static_cast<std::size_t>(n));
        chunk.append(bytes);
        chunk += "\r\n";
        return sendAll(chunk);
    }

    // Reads and drops what the client still sends, for a moment, after the
    // answer is out and this side is shut.
    void linger() {
        ::shutdown(fd_, SHUT_WR);
        const auto deadline = Clock::now() + kLingerTime;
        std::size_t dropped = 0;
        while (dropped <= limits_.maxBodyBytes) {
            in_.clear();
            const int n = receive(deadline);
            if (n <= 0) return;
            dropped += static_cast<std::size_t>(n);
        }
    }

    LoopbackServer& server_;
    const ServerLimits& limits_;
    Connection& connection_;
    const int fd_;
    std::string in_; // received and not yet taken
};

LoopbackServer::LoopbackServer(ServerLimits limits, ServerRoutes routes)
    : limits_(std::move(limits)), routes_(std::move(routes)) {}

LoopbackServer::~LoopbackServer() {
    stop();
}

bool LoopbackServer::start() {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listenFd_ < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listenFd_, 64) != 0 || ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(listenFd_);
        listenFd_ = -1;
        if (wakeFd_ >= 0) ::close(wakeFd_);
        wakeFd_ = -1;
        return false;
    }
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { acceptLoop(); });
    return true;
}

void LoopbackServer::acceptLoop() {
    bool backOff = false;
    while (!stopping_.load()) {
        pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        // Out of descriptors, a waiting connection cannot be taken and would
        // wake the loop at once: then only the stop is listened for a while.
        const int ready = ::poll(backOff ? fds + 1 : fds, backOff ? 1 : 2, backOff ? 50 : -1);
        backOff = false;
        if (ready < 0 && errno != EINTR) break;
        if (stopping_.load()) break;
        for (;;) {
            const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd >= 0) {
                admit(fd);
                continue;
            }
            if (errno == EINTR || errno == ECONNABORTED) continue;
            backOff = errno != EAGAIN; // EWOULDBLOCK is the same on Linux
            break;
        }
        reapFinished();
    }
    ::close(listenFd_);
    listenFd_ = -1;
}

Proof LoopbackServer::peekProof(int fd) const {
    if (!routes_.proof) return Proof::shown;
    // Peeked: the connection's own thread reads the same bytes again.
    char bytes[256];
    const auto n = ::recv(fd, bytes, sizeof bytes, MSG_PEEK | MSG_DONTWAIT);
    if (n <= 0) return Proof::pending;
    return routes_.proof(std::string_view(bytes, static_cast<std::size_t>(n)));
}

LoopbackServer::Connection* LoopbackServer::strangerToEvict() {
    Connection* oldestPending = nullptr;
    for (auto& c : connections_) {
        if (c->done || c->evicted || c->fd < 0) continue;
        const Proof proof = c->proof.load();
        if (proof == Proof::wrong) return c.get();
        if (proof == Proof::pending && (oldestPending == nullptr || c->opened < oldestPending->opened))
            oldestPending = c.get();
    }
    return oldestPending;
}

void LoopbackServer::admit(int fd) {
    // Read before the lock: the peek is a system call, and what the newcomer
    // already sent decides whether it may take a stranger's place.
    const Proof first = peekProof(fd);
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_.load()) {
        ::close(fd);
        return;
    }
    if (active_ >= limits_.maxConnections) {
        // A place is freed only for a newcomer that may yet show its proof,
        // and only while the connections already shut for others end (their
        // descriptors stay bounded by twice the cap).
        Connection* stranger =
            first == Proof::wrong || evicting_ >= limits_.maxConnections ? nullptr : strangerToEvict();
        if (stranger == nullptr) {
            ::close(fd);
            return;
        }
        stranger->evicted = true;
        --active_;
        ++evicting_;
        // Its thread sees the end at once and finishes the connection.
        ::shutdown(stranger->fd, SHUT_RDWR);
    }
    // Small answers written in pieces would otherwise wait for delayed
    // acknowledgements (tens of milliseconds on loopback).
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    auto connection = std::make_unique<Connection>();
    connection->fd = fd;
    connection->proof.store(first);
    Connection* raw = connection.get();
    try {
        raw->thread = std::thread([this, raw] {
            Exchange(*this, *raw).run();
            finish(*raw);
        });
    } catch (const std::system_error&) {
        // No thread to be had: the connection is turned away like one past
        // the cap (finish() would wait for this lock).
        ::close(fd);
        return;
    }
    ++active_;
    connections_.push_back(std::move(connection));
}

void LoopbackServer::finish(Connection& connection) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Closed under the lock, so that stop() never shuts a number that has
    // meanwhile been given to another file.
    ::close(connection.fd);
    connection.fd = -1;
    connection.done = true;
    if (connection.evicted)
        --evicting_;
    else
        --active_;
}

void LoopbackServer::reapFinished() {
    std::list<std::unique_ptr<Connection>> finished;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto it = connections_.begin(); it != connections_.end();) {
            auto next = std::next(it);
            if ((*it)->done) finished.splice(finished.end(), connections_, it);
            it = next;
        }
    }
    for (auto& c : finished) c->thread.join();
}

void LoopbackServer::stop() {
    std::lock_guard<std::mutex> once(stopMutex_);
    if (wakeFd_ < 0) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_.store(true);
        // Every blocked read, write or wait on a connection returns at once.
        for (auto& c : connections_)
            if (c->fd >= 0) ::shutdown(c->fd, SHUT_RDWR);
    }
    const std::uint64_t one = 1;
    (void)!::write(wakeFd_, &one, sizeof one);
    if (acceptor_.joinable()) acceptor_.join();
    std::list<std::unique_ptr<Connection>> all;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        all.swap(connections_);
    }
    for (auto& c : all) c->thread.join();
    ::close(wakeFd_);
    wakeFd_ = -1;
}

} // namespace oq::webview
