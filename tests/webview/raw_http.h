// A bare HTTP/1.1 client over a loopback socket, for tests that must send
// exactly the bytes they mean (no Host, odd targets, OPTIONS) and read an
// event stream frame by frame; and a client that sends its bytes slowly.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace oqwebtest {

struct RawResponse {
    int status = 0;
    std::multimap<std::string, std::string> headers; // names lower-cased
    std::string body;

    std::string header(const std::string& name) const {
        auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
    bool hasHeaderStartingWith(const std::string& prefix) const {
        return std::any_of(headers.begin(), headers.end(),
                           [&](const auto& h) { return h.first.rfind(prefix, 0) == 0; });
    }
};

class RawConnection {
  public:
    explicit RawConnection(int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~RawConnection() {
        if (fd_ >= 0) ::close(fd_);
    }
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    bool connected() const { return fd_ >= 0; }
    // The socket, for a client that waits on many at once.
    int descriptor() const { return fd_; }

    bool send(const std::string& bytes) {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            const auto n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return false;
            sent += static_cast<std::size_t>(n);
        }
        return true;
    }

    // Reads until `until` appears in what was read (returning all read so
    // far), the peer closes, or 10 s pass (a hang guard, not a timing check).
    std::string readUntil(const std::string& until) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!until.empty() ? buffer_.find(until) == std::string::npos : true) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
            char chunk[65536];
            const auto n = ::recv(fd_, chunk, sizeof chunk, 0);
            if (n <= 0) {
                closed_ = true;
                break;
            }
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
        return buffer_;
    }

    bool peerClosed() const { return closed_; }

    // Ends the request side (the server then reads end of file).
    void shutdownSending() { ::shutdown(fd_, SHUT_WR); }

    // Takes the bytes read so far up to and including `marker`.
    std::optional<std::string> take(const std::string& marker) {
        readUntil(marker);
        const auto at = buffer_.find(marker);
        if (at == std::string::npos) return std::nullopt;
        auto out = buffer_.substr(0, at + marker.size());
        buffer_.erase(0, at + marker.size());
        return out;
    }

  private:
    int fd_ = -1;
    bool closed_ = false;
    std::string buffer_;
};

// A client that sends `start`, then one byte at a time with a pause between
// them, until stopped or refused.
class Trickler {
  public:
    Trickler(int port, std::string start, std::chrono::milliseconds every)
        : connection_(port), thread_([this, start = std::move(start), every] {
              bool ok = connection_.send(start);
              std::unique_lock<std::mutex> lock(mutex_);
              while (ok && !stop_) {
                  if (wake_.wait_for(lock, every, [this] { return stop_; })) break;
                  ok = connection_.send("a");
              }
          }) {}
    ~Trickler() {
        stop();
        thread_.join();
    }
    void stop() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
    }
    RawConnection& connection() { return connection_; }

  private:
    RawConnection connection_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread thread_;
};

inline RawResponse parseHead(const std::string& head) {
    RawResponse r;
    std::size_t lineEnd = head.find("\r\n");
    const auto statusLine = head.substr(0, lineEnd);
    if (statusLine.size() >= 12) r.status = std::atoi(statusLine.substr(9, 3).c_str());
    std::size_t at = lineEnd + 2;
    while (at < head.size()) {
        const auto end = head.find("\r\n", at);
        if (end == std::string::npos || end == at) break;
        const auto line = head.substr(at, end - at);
        const auto colon = line.find(':');
        if (colon != std::string::npos) {
            auto name = line.substr(0, colon);
            std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
            auto value = line.substr(colon + 1);
            value.erase(0, value.find_first_not_of(' '));
            r.headers.emplace(name, value);
        }
        at = end + 2;
    }
    return r;
}

// One request on its own connection ("Connection: close" is added), the
// whole answer read. A body is sent with its Content-Length.
inline RawResponse rawRequest(int port, const std::string& method, const std::string& target,
                              const std::multimap<std::string, std::string>& headers, const std::string& body = {}) {
    RawConnection c(port);
    if (!c.connected()) return {};
    std::string request = method + " " + target + " HTTP/1.1\r\n";
    for (const auto& [name, value] : headers) request += name + ": " + value + "\r\n";
    if (!body.empty() || method == "POST") request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    request += "Connection: close\r\n\r\n";
    c.send(request + body);
    const auto all = c.readUntil("");
    const auto headEnd = all.find("\r\n\r\n");
    if (headEnd == std::string::npos) return {};
    auto r = parseHead(all.substr(0, headEnd + 2));
    r.body = all.substr(headEnd + 4);
    if (r.header("transfer-encoding") == "chunked") {
        std::string decoded;
        std::size_t at = 0;
        while (at < r.body.size()) {
            const auto end = r.body.find("\r\n", at);
            if (end == std::string::npos) break;
            const auto size = std::stoul(r.body.substr(at, end - at), nullptr, 16);
            if (size == 0) break;
            decoded += r.body.substr(end + 2, size);
            at = end + 2 + size + 2;
        }
        r.body = decoded;
    }
    return r;
}

} // namespace oqwebtest
