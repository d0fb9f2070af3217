// Reader of one server-sent-event stream (text/event-stream) on a thread of
// its own, handing each event to a callback.
//
// Transport: the client's own (curl_stream.h), not JUCE's stream. JUCE 7
// turns the connection time-out into a low-speed abort, which cuts a quiet
// stream; here the time-out bounds only the connection, and an open stream
// may stay silent for as long as the server keeps it. Redirects follow the
// client's rule (redirect_chain.h). The request's group is not used: the
// reader's cancel() is the stream's.
//
// Threads: onEvent and onEnd run on the reader's thread; the owner moves them
// where it needs them. cancel() may be called from any thread and unblocks
// the reader at once. The destructor cancels and waits for the thread to end,
// so the callbacks never run after it returns.
#pragma once

#include "http.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <string>

namespace oq::net {

class SseStream : public juce::Thread {
  public:
    using EventCallback = std::function<void(const juce::String& event, const juce::String& data)>;
    using EndCallback = std::function<void(int status, const juce::String& text)>;

    // Limits on what the server may send: one line, one event's data, and the
    // answer body read for a non-2xx status. A stream over a limit ends.
    static constexpr size_t kMaxLineBytes = 1 << 20;
    static constexpr size_t kMaxDataBytes = 8 << 20;
    static constexpr size_t kMaxErrorBodyBytes = 1 << 20;

    // Does not start the thread; the owner calls startThread().
    SseStream(Request request, EventCallback onEvent, EndCallback onEnd);
    ~SseStream() override;

    void run() override;
    void cancel();

  private:
    void handleBytes(const char* data, size_t size);
    void handleLine();

    Request request_;
    EventCallback onEvent_;
    EndCallback onEnd_;

    // Holds the reader's exchange while it is open; closing it is the cancel.
    CancelGroup cancel_;

    // Parser state (reader thread only).
    std::string line_;
    juce::String eventName_;
    std::string data_;
    bool hasData_ = false;
    bool overLimit_ = false;
};

} // namespace oq::net
