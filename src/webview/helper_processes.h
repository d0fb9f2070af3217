// The web-view helper processes of this module: started, spoken to, watched
// and reaped without the caller ever waiting on them.
//
// A helper is started with posix_spawn (the DAW is never forked without an
// exec) on one thread for all helpers ("Orquilo webview"), so the caller
// does not wait for the exec: its socket end as fd 3, /dev/null for input
// and output, the error output shared, every other descriptor closed,
// default signal handling, an empty signal mask and a session of its own.
// Messages sent before it runs wait in its socket. The same thread reads
// every helper's messages, reaps each helper by its own pid (never another
// child of the DAW) and kills one that outlives its deadline.
//
// A helper ends when its socket closes: close() shuts the socket down at
// once and the helper is killed if it is still there after the grace given.
// A helper that closes its end while open is given a moment to exit, then
// killed, and `ended` reports why.
//
// Threads: start, send and close from any thread, none of them waits for a
// helper. Events run on the helpers' thread, never after close() returned
// (one may be running while close() is called). The destructor kills and
// reaps every helper still there and joins the thread (at module unload).
//
// Plain C++ (no JUCE).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace oq::webview {

class HelperProcesses {
  public:
    using Id = std::uint64_t;

    struct Launch {
        std::string program;
        std::vector<std::string> arguments;   // after the program's own name
        std::vector<std::string> environment; // "NAME=value", the whole of it
    };

    struct Events {
        // One message from the helper.
        std::function<void(std::string message)> message;
        // Once, when the helper could not start, or ended while open (by
        // itself, or killed for closing its end or sending a message over
        // the size limit): why, as words for the log ("the helper exited
        // with status 1", "could not start <program>: <reason>").
        std::function<void(std::string why)> ended;
    };

    struct Started {
        Id id = 0; // 0 when there was not even a socket for it
        std::string error;
    };

    HelperProcesses();
    ~HelperProcesses();
    HelperProcesses(const HelperProcesses&) = delete;
    HelperProcesses& operator=(const HelperProcesses&) = delete;

    // The module's own, made on first use.
    static HelperProcesses& get();

    Started start(const Launch& launch, Events events);

    // Hands one message to the helper without waiting: false when it is
    // closed or gone, the message is over the limit, or its socket is full
    // (a helper that has stopped reading).
    bool send(Id id, std::string_view message);

    // Stops the events, shuts the socket down (the helper's cue to exit) and
    // kills the helper if it is still running `grace` later.
    void close(Id id, std::chrono::milliseconds grace);

    // Helpers not yet reaped, and one's process id (0 before it started and
    // once reaped).
    std::size_t running() const;
    pid_t pidOf(Id id) const;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

// A wait status as a sentence: "exited with status 1", "was ended by
// signal SEGV"; an exit status of 127 also says that a library it needs is
// missing (the dynamic loader's status).
std::string describeExit(int waitStatus);

} // namespace oq::webview
