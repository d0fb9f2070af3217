#include "bridge.h"

#include <httplib.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "event_stream.h"
#include "json_text.h"
#include "net/json_limits.h"
#include "page_bootstrap.h"
#include "request_rules.h"
#include "route_secret.h"

namespace oq::webview {

namespace {

// The CSP of a page whose Options name none: its own files only, inline
// scripts by nonce, inline styles, images and fonts also from data:.
constexpr const char* kDefaultPolicy =
    "default-src 'self'; script-src 'self' 'nonce-{nonce}'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data:; font-src 'self' data:; frame-src 'none'; object-src 'none'; base-uri 'none'";

// How long a resource request waits for the message thread before giving
// up; a blocked message thread must not hold server threads for ever.
constexpr auto kProviderWait = std::chrono::seconds(30);
// Comment frames keep an idle stream's connection known to be alive.
constexpr auto kKeepAlive = std::chrono::seconds(15);

std::string frameText(const char* eventId, const std::string& payloadJson) {
    return "data: {\"eventId\":" + toJsonText(juce::String(eventId)) + ",\"payload\":" + payloadJson + "}\n\n";
}

std::string frameText(const juce::Identifier& eventId, const juce::var& payload) {
    return "data: {\"eventId\":" + toJsonText(eventId.toString()) + ",\"payload\":" + toJsonText(payload) + "}\n\n";
}

bool isHtml(const juce::String& mimeType) {
    return mimeType.trimStart().startsWithIgnoreCase("text/html");
}

// A refusal says nothing: a status and an empty body.
void refuse(httplib::Response& res, int status) {
    res.status = status;
    res.body.clear();
    res.set_header("Connection", "close");
}

} // namespace

struct Bridge::Shared : std::enable_shared_from_this<Bridge::Shared> {
    Options options;
    PageStorage storage;
    MessageThread messageThread;
    RouteSecret secret = RouteSecret::generate();

    httplib::Server server;
    std::thread listener;
    int port = 0;
    bool serving = false;

    std::atomic<bool> revoked{false};
    std::atomic<bool> visible{true};

    std::mutex streamMutex;
    std::shared_ptr<EventStream> stream; // the current page's, or null
    int nextPageId = 1;

    // Incoming messages are taken one at a time.
    std::mutex messageMutex;

    // Resource requests waiting for the message thread.
    std::mutex waitMutex;
    std::condition_variable waitWake;

    Shared(Options o, PageStorage s, MessageThread m)
        : options(std::move(o)), storage(std::move(s)), messageThread(std::move(m)) {}

    std::string rootPath() const { return "/" + secret.text() + "/"; }

    std::shared_ptr<EventStream> currentStream() {
        std::lock_guard<std::mutex> lock(streamMutex);
        return stream;
    }

    void pushToPage(int pageId, std::string frame, EventStream::Kind kind) {
        auto s = currentStream();
        if (s != nullptr && s->pageId() == pageId) s->push(std::move(frame), kind);
    }

    // Checks that hold for every request; false when refused (answered).
    bool admit(const httplib::Request& req, httplib::Response& res) {
        if (revoked) return refuse(res, 404), false;
        if (!hostAllowed(req.get_header_value("Host"), port)) return refuse(res, 403), false;
        if (req.method != "GET" && req.method != "POST") return refuse(res, 405), false;
        const bool hasOrigin = req.has_header("Origin");
        if (req.method == "POST" && !hasOrigin) return refuse(res, 403), false;
        if (hasOrigin && !originAllowed(req.get_header_value("Origin"), port)) return refuse(res, 403), false;
        // The secret is the first path segment of the raw target, compared
        // before anything else looks at the path.
        const std::string_view target = req.target;
        if (target.size() < 2 || target[0] != '/') return refuse(res, 404), false;
        const auto slash = target.find('/', 1);
        if (slash == std::string_view::npos || !secret.matches(target.substr(1, slash - 1)))
            return refuse(res, 404), false;
        return true;
    }

    httplib::Server::HandlerResponse preRoute(const httplib::Request& req, httplib::Response& res) {
        using R = httplib::Server::HandlerResponse;
        if (!admit(req, res)) return R::Handled;
        const auto rest = std::string_view(req.target).substr(secret.text().size() + 1);
        if (req.method == "POST") {
            // The body is read after this, by the message route.
            if (rest != "/__juce__/message") return refuse(res, 404), R::Handled;
            return R::Unhandled;
        }
        if (rest == "/__juce__/events") {
            openStream(res);
            return R::Handled;
        }
        if (rest.starts_with("/__juce__/") || !resourcePathAllowed(rest)) return refuse(res, 404), R::Handled;
        serveResource(std::string(rest), res);
        return R::Handled;
    }

    void openStream(httplib::Response& res) {
        std::shared_ptr<EventStream> fresh;
        {
            std::lock_guard<std::mutex> lock(streamMutex);
            // A new stream is a new page (a reload): the old one ends, and
            // answers still due to it are dropped rather than handed to a
            // page that never asked.
            if (stream != nullptr) stream->close();
            fresh = std::make_shared<EventStream>(nextPageId++);
            stream = fresh;
        }
        fresh->push(frameText("__oq_page", std::to_string(fresh->pageId())), EventStream::Kind::answer);
        res.status = 200;
        std::weak_ptr<Shared> weak = weak_from_this();
        // Exactly this type: the server compresses other text types, and a
        // compressor holds frames back until it has enough of them.
        res.set_chunked_content_provider("text/event-stream", [fresh, weak](std::size_t, httplib::DataSink& sink) {
            std::vector<std::string> frames;
            switch (fresh->take(frames, kKeepAlive)) {
            case EventStream::Take::closed:
                return false;
            case EventStream::Take::idle: {
                static constexpr char kComment[] = ":\n\n";
                return sink.write(kComment, sizeof kComment - 1);
            }
            case EventStream::Take::frames:
                for (const auto& frame : frames)
                    if (!sink.write(frame.data(), frame.size())) {
                        fresh->close();
                        return false;
                    }
                return true;
            }
            return false;
        });
    }

    // Calls the provider on the message thread and waits for it (or for
    // revocation).
    std::optional<Resource> askProvider(const std::string& path) {
        const auto& provider = options.getResourceProvider();
        if (!provider) return std::nullopt;
        struct Slot {
            bool done = false;
            std::optional<Resource> resource;
        };
        auto slot = std::make_shared<Slot>();
        std::weak_ptr<Shared> weak = weak_from_this();
        messageThread([weak, slot, path] {
            auto self = weak.lock();
            if (self == nullptr) return;
            std::optional<Resource> found;
            if (!self->revoked) found = self->options.getResourceProvider()(juce::String::fromUTF8(path.c_str()));
            {
                std::lock_guard<std::mutex> lock(self->waitMutex);
                slot->resource = std::move(found);
                slot->done = true;
            }
            self->waitWake.notify_all();
        });
        std::unique_lock<std::mutex> lock(waitMutex);
        waitWake.wait_for(lock, kProviderWait, [&] { return slot->done || revoked.load(); });
        if (!slot->done) return std::nullopt;
        return std::move(slot->resource);
    }

    juce::var initialisationData() const {
        auto object = std::make_unique<juce::DynamicObject>();
        object->setProperty("__juce__platform", juce::Array<juce::var>{juce::var("linux")});
        // Each value as a one-element list, the shape pages find elsewhere.
        for (const auto& item : options.getInitialisationData())
            object->setProperty(item.name, juce::Array<juce::var>{item.value});
        return juce::var(object.release());
    }

    void serveResource(const std::string& path, httplib::Response& res) {
        auto resource = askProvider(path);
        if (!resource || revoked) return refuse(res, 404);
        const auto mime =
            resource->mimeType.isNotEmpty() ? resource->mimeType : juce::String("application/octet-stream");
        std::string body(reinterpret_cast<const char*>(resource->data.data()), resource->data.size());
        if (isHtml(mime)) {
            const auto nonce = RouteSecret::generate().text();
            auto policy = options.getContentSecurityPolicy().isNotEmpty() ? options.getContentSecurityPolicy()
                                                                          : juce::String(kDefaultPolicy);
            policy = policy.replace("{nonce}", juce::String(nonce));
            const auto script = bootstrapScript(rootPath() + "__juce__/", initialisationData(), storage.read());
            body = insertBootstrap(body, script, nonce);
            res.set_header("Content-Security-Policy", policy.toStdString());
        }
        res.status = 200;
        res.set_content(std::move(body), mime.toStdString().c_str());
    }

    void handleMessage(const httplib::Request& req, httplib::Response& res) {
        std::lock_guard<std::mutex> one(messageMutex);
        if (revoked) return refuse(res, 404);
        // Only the page that holds the stream may talk; a page that lost
        // its stream (replaced by a reload) is stale.
        auto s = currentStream();
        const auto pageHeader = req.get_header_value("X-Oq-Page");
        if (s == nullptr || s->isClosed() || pageHeader != std::to_string(s->pageId())) return refuse(res, 409);
        const auto text =
            joinSurrogateEscapes(juce::String::fromUTF8(req.body.data(), static_cast<int>(req.body.size())));
        const auto message = oq::net::parseBoundedJson(text);
        const auto eventId = message.getProperty("eventId", {});
        if (!message.isObject() || !eventId.isString()) return refuse(res, 400);
        const auto payload = message.getProperty("payload", {});
        if (eventId.toString() == "__oq_storage") {
            applyStorage(payload);
        } else if (eventId.toString() == "__juce__invoke") {
            const int pageId = s->pageId();
            std::weak_ptr<Shared> weak = weak_from_this();
            messageThread([weak, payload, pageId] {
                if (auto self = weak.lock(); self != nullptr && !self->revoked) self->invoke(payload, pageId);
            });
        }
        // Other events from the page have no listener on this side.
        res.status = 204;
    }

    // Page storage changes are applied in arrival order on the server
    // thread, keeping file work off the message thread.
    void applyStorage(const juce::var& payload) {
        const auto op = payload.getProperty("op", {}).toString();
        const auto key = payload.getProperty("key", {});
        if (op == "set" && key.isString()) storage.set(key.toString(), payload.getProperty("value", {}).toString());
        if (op == "remove" && key.isString()) storage.remove(key.toString());
        if (op == "clear") storage.clear();
    }

    // Message thread.
    void invoke(const juce::var& payload, int pageId) {
        const auto name = payload.getProperty("name", {}).toString();
        const auto resultId = payload.getProperty("resultId", {});
        juce::Array<juce::var> arguments;
        if (const auto* params = payload.getProperty("params", {}).getArray()) arguments = *params;

        auto once = std::make_shared<std::atomic<bool>>(false);
        std::weak_ptr<Shared> weak = weak_from_this();
        NativeFunctionCompletion complete = [weak, once, resultId, pageId](juce::var result) {
            if (once->exchange(true)) return;
            auto self = weak.lock();
            if (self == nullptr || self->revoked) return;
            auto answer = std::make_unique<juce::DynamicObject>();
            answer->setProperty("promiseId", resultId);
            // No value is left out: the page reads it as undefined.
            if (!result.isVoid() && !result.isUndefined()) answer->setProperty("result", result);
            self->pushToPage(pageId, frameText("__juce__complete", toJsonText(juce::var(answer.release()))),
                             EventStream::Kind::answer);
        };
        const NativeFunction* native =
            name.isNotEmpty() && options.isNativeIntegrationEnabled() ? options.findNativeFunction(name) : nullptr;
        if (native == nullptr || !*native) {
            complete({});
            return;
        }
        (*native)(arguments, complete);
    }
};

Bridge::Bridge(Options options) : Bridge(std::move(options), Settings{}) {}

Bridge::Bridge(Options options, Settings settings) {
    auto messageThread = settings.messageThread;
    if (!messageThread)
        messageThread = [](std::function<void()> fn) { juce::MessageManager::callAsync(std::move(fn)); };
    shared_ = std::make_shared<Shared>(std::move(options), PageStorage(settings.storageFile), std::move(messageThread));
    auto& s = *shared_;
    s.server.set_default_headers(
        {{"Cache-Control", "no-store"}, {"X-Content-Type-Options", "nosniff"}, {"Referrer-Policy", "no-referrer"}});
    // Small answers written in pieces would otherwise wait for delayed
    // acknowledgements (tens of milliseconds on loopback).
    s.server.set_tcp_nodelay(true);
    // The page posts one message after another on one connection.
    s.server.set_keep_alive_max_count(100000);
    s.server.set_payload_max_length(static_cast<std::size_t>(oq::net::kMaxJsonBytes));
    Shared* raw = shared_.get();
    s.server.set_pre_routing_handler(
        [raw](const httplib::Request& req, httplib::Response& res) { return raw->preRoute(req, res); });
    s.server.Post(".*", [raw](const httplib::Request& req, httplib::Response& res) { raw->handleMessage(req, res); });
    s.server.set_error_handler([](const httplib::Request&, httplib::Response& res) { res.body.clear(); });
    const int port = s.server.bind_to_any_port("127.0.0.1");
    if (port > 0) {
        s.port = port;
        s.serving = true;
        s.listener = std::thread([raw] { raw->server.listen_after_bind(); });
        // A stop asked for before the server loop runs would be missed and
        // the loop would never end; so the bridge is ready only once it runs.
        for (int i = 0; i < 5000 && !s.server.is_running(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

Bridge::~Bridge() {
    revoke();
}

void Bridge::revoke() {
    auto& s = *shared_;
    if (s.revoked.exchange(true)) return;
    {
        std::lock_guard<std::mutex> lock(s.streamMutex);
        if (s.stream != nullptr) s.stream->close();
        s.stream = nullptr;
    }
    { std::lock_guard<std::mutex> lock(s.waitMutex); }
    s.waitWake.notify_all();
    if (s.serving) {
        s.server.stop();
        if (s.listener.joinable()) s.listener.join();
    }
}

bool Bridge::isServing() const {
    return shared_->serving && !shared_->revoked;
}

int Bridge::port() const {
    return shared_->port;
}

juce::String Bridge::getResourceProviderRoot() const {
    if (!isServing()) return {};
    return "http://127.0.0.1:" + juce::String(shared_->port) + shared_->rootPath();
}

void Bridge::setVisible(bool visible) {
    shared_->visible = visible;
}

bool Bridge::isVisible() const {
    return shared_->visible;
}

void Bridge::emitEventIfBrowserIsVisible(const juce::Identifier& eventId, const juce::var& payload) {
    if (!shared_->visible || shared_->revoked) return;
    if (auto s = shared_->currentStream()) s->push(frameText(eventId, payload), EventStream::Kind::event);
}

} // namespace oq::webview
