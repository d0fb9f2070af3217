// A small HTTP/1.1 server on 127.0.0.1 for one window's bridge. Anything on
// the machine can connect to it, so everything a client controls is bounded
// before it costs anything:
// - at most `maxConnections` connections. The owner may ask each connection
//   for a proof in its first bytes (the bridge's secret in the request
//   line): one that has not shown it within `proofTime` is closed, and at
//   capacity a connection that has not shown it (one that showed it is
//   wrong first, else the oldest) gives way to a newcomer, so strangers that
//   keep reopening connections never hold the page out. A newcomer whose
//   first bytes are already wrong, or one that finds every place held by
//   connections that showed the proof, is closed at once;
// - a request head within HeadLimits, arriving within `headTime`; a kept-
//   alive connection quiet for `idleTime` is closed;
// - a body of at most `maxBodyBytes` whatever its framing: a declared length
//   is checked before reading, chunks are counted while reading, a body with
//   no length is refused (411), a compressed one too (415), and all of it
//   must arrive within `bodyTime`;
// - a write that cannot go on for `writeTime` ends the connection.
// Ranges, compression and other extras of HTTP are not offered: every answer
// is the whole body, as the route made it.
//
// Each connection has a thread of its own (so a slow client holds up nobody
// else), and stop() shuts every connection's socket itself: it never waits
// for a client to send, read or go away, only for the routes to return.
//
// Threads: start, stop and the destructor on one owning thread; routes are
// called on connection threads, several at once.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>

#include "http_message.h"
#include "request_head.h"

namespace oq::webview {

struct ServerLimits {
    HeadLimits head;
    std::size_t maxBodyBytes = 4u << 20;
    int maxConnections = 16;
    std::chrono::milliseconds proofTime{1000}; // the proof in the first request line, from the connection
    std::chrono::milliseconds headTime{5000};  // a head, from the connection or its first byte
    std::chrono::milliseconds idleTime{5000};  // between requests on one connection
    std::chrono::milliseconds bodyTime{10000}; // a body, from the end of its head
    std::chrono::milliseconds writeTime{10000};
};

// What a connection's first bytes show.
enum class Proof { pending, shown, wrong };

struct ServerRoutes {
    // The proof a connection owes in its first bytes (the request line as
    // far as it has arrived): shown, wrong, or not decided yet. Called on
    // the accepting thread and on connection threads. Empty: every
    // connection counts as shown, and one past the cap is closed at once.
    std::function<Proof(std::string_view firstBytes)> proof;
    // Every request once its head is read, before any of its body: may
    // answer it (a refusal, a GET) by setting a status. A request left
    // unanswered has its body read and goes to onRequest.
    std::function<void(const HttpRequest&, HttpResponse&)> onHead;
    std::function<void(const HttpRequest&, HttpResponse&)> onRequest;
    // Every answer just before it is written, the server's own refusals too.
    std::function<void(HttpResponse&)> onAnswer;
};

class LoopbackServer {
  public:
    LoopbackServer(ServerLimits limits, ServerRoutes routes);
    ~LoopbackServer();

    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    // Listens on 127.0.0.1 on a port the system chooses and starts taking
    // connections. False when no socket could be had.
    bool start();
    int port() const { return port_; }

    // Stops taking connections, shuts every open one and waits for their
    // threads, which only wait for routes still running. Idempotent.
    void stop();

  private:
    struct Connection;
    class Exchange;

    void acceptLoop();
    void admit(int fd);
    Proof peekProof(int fd) const;
    // The connection to close for a newcomer at capacity, or null (mutex_ held).
    Connection* strangerToEvict();
    void reapFinished();
    void finish(Connection& connection);

    const ServerLimits limits_;
    const ServerRoutes routes_;
    int listenFd_ = -1;
    int wakeFd_ = -1;
    int port_ = 0;
    std::thread acceptor_;

    std::mutex stopMutex_;
    std::mutex mutex_; // guards connections_, active_, evicting_, each connection's fd and eviction
    std::list<std::unique_ptr<Connection>> connections_;
    int active_ = 0;   // connections that count against the cap
    int evicting_ = 0; // connections shut for a newcomer whose threads have not ended yet
    std::atomic<bool> stopping_{false};
};

} // namespace oq::webview
