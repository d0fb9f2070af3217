// One window's bridge between its web page and the native side, carried
// over a loopback HTTP server (the Linux web view can only navigate).
//
// Served at http://127.0.0.1:<port>/<secret>/ (the root): the port is the
// OS's choice, the secret 128 random bits; nothing answers outside the root,
// and everything stops answering once the bridge is revoked (destroyed).
//   GET  <root><path>             a resource from the Options' provider;
//                                 HTML gets the bootstrap and a CSP nonce
//   GET  <root>__juce__/events    the page's one event stream: answers to
//                                 native calls and events, as JSON frames
//   POST <root>__juce__/message   one message from the page: a native
//                                 call, a page storage change, or an event
//                                 for the Options' listener of its name
// Every request must carry the exact Host and, for POST, the exact Origin of
// the root; no cross-origin headers are ever sent; every answer carries a
// Content-Security-Policy. The server (loopback_server.h) bounds what any
// local process can make it hold: connections, heads, bodies and the time
// each may take.
//
// Threads: construct, destroy, setVisible on the message thread. Natives,
// event listeners and the resource provider are called on the message
// thread (through the `messageThread` seam). Native completions and
// emitEventIfBrowserIsVisible may be called on any thread.
#pragma once

#include <functional>
#include <memory>

#include "event_sink.h"
#include "page_storage.h"
#include "web_view_options.h"

namespace oq::webview {

class Bridge final : public EventSink {
  public:
    using MessageThread = std::function<void(std::function<void()>)>;

    struct Settings {
        // Where the page's `localStorage` lives (shared by every window).
        juce::File storageFile = defaultPageStorageFile();
        // Runs a function on the message thread later; empty means JUCE's
        // message manager. Tests pass their own queue.
        MessageThread messageThread;
    };

    explicit Bridge(Options options);
    Bridge(Options options, Settings settings);
    ~Bridge() override;

    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;

    // False when the server could not start (no root then).
    bool isServing() const;
    int port() const;
    // "http://127.0.0.1:<port>/<secret>/"; empty when not serving.
    juce::String getResourceProviderRoot() const;

    // Events reach the page only while visible; answers to its calls
    // always do, so a hidden page never waits for ever.
    void setVisible(bool visible);
    bool isVisible() const;

    void emitEventIfBrowserIsVisible(const juce::Identifier& eventId, const juce::var& payload) override;

    // Ends the page's stream, shuts every connection and stops answering;
    // the destructor does it. Never waits on a client (a slow, idle or
    // kept-alive one): the window closes at once. Idempotent. Message thread.
    void revoke();

  private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

} // namespace oq::webview
