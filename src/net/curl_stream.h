// One HTTP exchange over libcurl, its answer read as a stream: the transport
// of send() and download(). It takes the place of JUCE 7's stream over curl,
// which sleeps 100 ms at the start of every exchange (it waits on curl
// before curl has a socket to wait on): a sync of 2,000 packages, three
// exchanges each, spent ten minutes asleep. This one waits in curl's own
// poll, which a cancel wakes at once.
//
// Settings as that stream had them, so callers see the same exchanges: the
// connection time-out (whole seconds) also ends a transfer that moves fewer
// than 100 bytes a second for as long; redirects followed up to a number
// given (0: none, the 3xx answer is the answer); http and https only; TLS
// peer and host verified.
//
// Threads: one thread uses a stream; cancel() may come from any other.
#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace oq::net::detail {

class CurlStream {
  public:
    struct Exchange {
        juce::String address;
        juce::String method = "GET"; // as sent on the wire
        juce::StringArray headers;   // whole lines
        bool hasBody = false;        // POST-style body below (may be empty)
        juce::MemoryBlock body;
        int timeoutMs = 30000;
        int maxRedirects = 0;
    };

    explicit CurlStream(Exchange exchange);
    ~CurlStream();
    CurlStream(const CurlStream&) = delete;
    CurlStream& operator=(const CurlStream&) = delete;

    // Sends the request and waits for the answer's head and first bytes (or
    // its end). False when no answer came: no connection, a time-out, a
    // cancel.
    bool connect();

    int statusCode() const { return status_; }
    // The final answer's headers; a name given twice has its values joined
    // with ",".
    const juce::StringPairArray& responseHeaders() const { return headers_; }
    // The declared length of the body; -1 when not declared.
    int64_t totalLength() const { return length_; }

    // Up to `bytes` bytes of the body, waiting for them; 0 at its end, on an
    // error or once cancelled.
    int read(void* destination, int bytes);
    bool isExhausted() const;
    // The transfer ended in an error (a cut body, a time-out, a cancel).
    bool isError() const;

    // Ends the exchange; a blocked connect or read returns at once. Any thread.
    void cancel();

  private:
    struct Handles;

    void step();
    void headerLine(const char* data, std::size_t size);

    Exchange exchange_;
    std::unique_ptr<Handles> handles_;
    std::string received_; // body bytes not yet read
    std::size_t readAt_ = 0;
    juce::StringPairArray headers_{true};
    std::string pendingHeader_;
    int status_ = 0;
    int64_t length_ = -1;
    bool started_ = false;
    bool finished_ = false;
    bool failed_ = false;
    std::atomic<bool> cancelled_{false};
};

} // namespace oq::net::detail
