// The assistant page's only way to the DAW, the user's files and the
// network: the table of native functions the page calls, the rule by which
// an answer reaches the page, the events pushed to it, the process-wide job
// pool and the link to the sign-in manager.
//
// One bridge per processor, built in the processor's constructor and deleted
// first in its destructor, so it outlives every window the DAW opens and
// closes in between. Each window attaches while it lives (attach / detach,
// strictly alternating); every attach and detach starts a new generation.
//
// Natives. Each family of natives lives in its own file under natives/ and
// registers its names from one registration function (natives/natives.h);
// registerAll calls each of them once, at construction. A family adds its
// names with add() and nothing else of the bridge's: the page reaches a
// native through the transport of the window (webview/bridge.h), whose
// options addTo fills. A name no family registered is answered at once by
// the transport with no value, so the page never waits for it.
//
// Answers. A native is called on the message thread with its arguments (a
// missing one reads as a void var: no properties, "", 0) and a reply that is
// already guarded: call it once, at once or later from any thread. It
// reaches the page only when the window attached at the time of the call is
// still attached (same generation) and the bridge still lives; otherwise it
// is dropped without touching anything. A native never rejects: refusals are
// errorVar answers (native_values.h).
//
// The transport's rule holds underneath: an answer reaches its page even
// while the page is hidden (a promise must never hang for a window that is
// merely out of sight), while events reach it only when visible.
//
// Events. emit() sends one at once, on the message thread, to the attached
// page while it is visible; with no window attached, or a hidden one, the
// event is lost, never queued. Work away from the message thread (jobs,
// stream readers, the sign-in manager's callbacks) goes through a Link,
// which carries it to the message thread and runs it there only while the
// bridge lives.
//
// Threads: everything on the message thread except guarded replies, Link
// calls and runInBackground, which any thread may use. The bridge has no
// lock: its members are touched on the message thread only, apart from the
// generation and the alive flag, which are atomics.
#pragma once

#include "bridge_seam.h"
#include "editor_services.h"
#include "file_chooser.h"
#include "native_values.h"

#include "net/sse_stream.h"
#include "webview/event_sink.h"
#include "webview/launch_limit.h"
#include "webview/web_view_options.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

namespace oq {

namespace net {
class AuthManager;
}

class OrquiloProcessor;
class ParkedBodies;
class PreparedFiles;
class Bridge;

// What a bridge uses beyond its processor. The plug-in takes the process's
// own; tests hand in theirs, so a bridge runs without a keyring, a browser
// or a running message loop.
struct BridgeServices {
    oq::net::AuthManager* auth = nullptr; // null: the process's sign-in manager
    // Runs a function on the message thread later. Empty: JUCE's message
    // manager (a function posted while it is missing or shutting down is
    // dropped).
    std::function<void(std::function<void()>)> post;
    // Whether the calling thread is the message thread. Empty: JUCE's.
    std::function<bool()> isMessageThread;
    // Opens a web address in the user's browser. Empty: the launcher
    // (webview/launcher.h, http and https). The bridge calls it at most
    // once a second (browserOpener).
    std::function<bool(const juce::String& address)> openInBrowser;
    // The store of large answers the page fetches under /__body/. Null: the
    // process's.
    ParkedBodies* bodies = nullptr;
    // Opens the file and folder choosers of the natives. Empty: JUCE's
    // (file_chooser.h).
    ChooserFactory openChooser;
    // What the bridge's windows are built with.
    EditorServices editor;
    // The prepared-files index. Null: the process's.
    PreparedFiles* prepared = nullptr;
    // Starts the system's drag of `files` out of `source` into another
    // application, as copies (never moved); `ended` runs on the message thread
    // when the drag is over. Answers whether the drag started. Empty: JUCE's
    // external file drag.
    std::function<bool(const juce::StringArray& files, juce::Component& source, std::function<void()> ended)> dragFiles;
    // How long an event stream may take to connect. Once open, a stream stays
    // open however long it is quiet; a test lowers this to show a stream
    // quiet for far longer than it is not cut.
    int streamConnectTimeoutMs = 60000;
};

// A handle on a bridge for work that may outlive it: copied freely and used
// from any thread. It touches the bridge only on the message thread and only
// while the bridge lives; after that its calls do nothing.
class BridgeLink {
  public:
    // Runs `fn` with the bridge on the message thread, later, while it lives.
    void post(std::function<void(Bridge&)> fn) const;
    // Emits an event from any thread: carried to the message thread and sent
    // there under the emission rule, while the bridge lives.
    void emit(const juce::Identifier& event, juce::var payload) const;
    bool alive() const;

  private:
    friend class Bridge;
    Bridge* bridge_ = nullptr;
    std::shared_ptr<std::atomic<bool>> alive_;
    std::function<void(std::function<void()>)> post_;
};

class Bridge final : public ProcessorBridge {
  public:
    using Args = juce::Array<juce::var>;
    using Reply = std::function<void(juce::var)>;
    using Native = std::function<void(const Args& args, Reply reply)>;

    // Message thread, from the processor's constructor: fills the table
    // (registerAll), queues the removal of the partial drag-out files a
    // killed process left behind (files/partial_files.h), then becomes a
    // client and a listener of the sign-in manager; the listener re-emits
    // each new sign-in state as "auth".
    explicit Bridge(OrquiloProcessor& processor, BridgeServices services = {});
    // Message thread, from the processor's destructor, after the DAW closed
    // the window: the alive flag drops first (so no late job, message or
    // listener touches the bridge), then the sign-in listener goes, then the
    // open event streams (each ends its reader thread), then the bridge stops
    // being a client of the sign-in manager (the last client shuts it down),
    // then the rest; an open file chooser closes without answering.
    ~Bridge() override;

    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;

    // ---- Registration (construction only) ----

    // Adds one native under `name`. A name already registered is refused
    // with std::logic_error, the first native kept: two families answering
    // one name is a fault of the code, never a choice. Called by the family
    // registration functions; a test harness may add more between windows
    // (a window takes the natives there are when it opens).
    void add(const juce::String& name, Native native);
    // The options a window's web view is built with, plus one adapter per
    // native in the byte order of the names. An adapter calls its native
    // with a reply guarded for the generation current at the call.
    oq::webview::Options addTo(oq::webview::Options options);
    // The registered names in byte order.
    juce::StringArray nativeNames() const;

    // ---- The attached window (message thread) ----

    // `page` receives the events; `scaleCallback` resizes the window.
    void attach(oq::webview::EventSink& page, std::function<void(float)> scaleCallback);
    // No window any more: its answers and events are dropped from now on, an
    // open file chooser closes (its call is never answered) and every open
    // event stream is cancelled and destroyed.
    void detach();
    bool isAttached() const noexcept { return page_ != nullptr; }
    int generation() const noexcept { return generation_.load(); }
    // Resizes the attached window for the scale `s` (already clamped); does
    // nothing while no window is attached.
    void scaleWindow(float s);

    // ---- Answers, jobs and events ----

    // Wraps a transport reply for the generation current now. Any thread may
    // call the result, once.
    Reply guard(Reply reply);
    // Queues `job` on the process-wide pool "Orquilo jobs": three threads,
    // jobs started in the order queued. Any thread.
    static void runInBackground(std::function<void()> job);
    // Runs `work` on the pool and answers its value through `reply` (a
    // guarded reply, as natives receive it).
    static void answerInBackground(Reply reply, std::function<juce::var()> work);
    // Emits at once to the attached, visible page; lost otherwise. Message
    // thread.
    void emit(const juce::Identifier& event, const juce::var& payload);
    BridgeLink link();
    // Runs `fn` on the message thread later (the services' poster). Any
    // thread. It holds no guard: use link().post for work that touches the
    // bridge.
    void post(std::function<void()> fn) const;

    // The window's launches: at most one a second (webview/launch_limit.h),
    // whichever way its page asks: openExternal, a link, a new window, a
    // sign-in page. The clock is the editor services' (nowMs).
    oq::webview::LaunchLimit& launchLimit() const { return *launches_; }
    // The services' opener under that limit: false, having opened nothing,
    // when held back or when the opener failed. It may outlive the bridge;
    // any thread.
    std::function<bool(const juce::String& address)> browserOpener() const;

    // ---- Work of the families that the window calls (message thread) ----

    // One finished capture per call of the window's timer: takes the oldest
    // record off the processor's queue and announces it as "capture".
    void deliverFinishedCapture();
    // A file drag over the window, in page coordinates: "dragOver" at once.
    void handleDragOver(int x, int y, bool active);
    // Files dropped on the window, in page coordinates: imported, then
    // announced as "drop" with the items.
    void handleDrop(const juce::StringArray& files, int x, int y);
    // Imports `files` and answers the item list through `reply` on the
    // message thread.
    void importPaths(const juce::StringArray& files, Reply reply);

    // ---- What the families use ----

    // Opens a chooser through the services in place of the one open now
    // (which closes without answering); `done` runs on the message thread
    // unless the chooser is closed first (file_chooser.h).
    void openChooser(const ChooserRequest& request, ChooserDone done);

    OrquiloProcessor& processor;
    oq::net::AuthManager& auth() const { return auth_; }
    ParkedBodies& bodies() const { return bodies_; }
    PreparedFiles& prepared() const { return prepared_; }
    // The attached window's page view (a drag's source); null while none is
    // attached.
    juce::Component* pageView() const;
    const BridgeServices& services() const { return services_; }

    // State the families keep on the bridge (message thread only).
    std::map<int, std::unique_ptr<oq::net::SseStream>> streams; // open event streams by id
    int nextStreamId = 1;
    std::set<int> closedEarly;            // ids closed before their stream started
    std::unique_ptr<OpenChooser> chooser; // the chooser opened last

    // ProcessorBridge: the window for this processor.
    juce::AudioProcessorEditor* createEditor() override;

  private:
    void registerAll();
    void notePageCall(const std::string& name);

    BridgeServices services_;
    oq::net::AuthManager& auth_;
    ParkedBodies& bodies_;
    PreparedFiles& prepared_;
    // Ordered by the names' UTF-8 bytes; filled once by registerAll.
    std::map<std::string, Native> natives_;
    oq::webview::EventSink* page_ = nullptr;
    std::function<void(float)> scaleCallback_;
    std::atomic<int> generation_{0};
    int authListenerId_ = 0;
    bool pageCalled_ = false; // the attached window's page has called a native
    std::shared_ptr<oq::webview::LaunchLimit> launches_;
    std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
};

} // namespace oq
