#include "bridge.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "event_stream.h"
#include "loopback_server.h"
#include "net/json_limits.h"
#include "net/json_text.h"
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
    return "data: {\"eventId\":" + net::toJsonText(juce::String(eventId)) + ",\"payload\":" + payloadJson + "}\n\n";
}

std::string frameText(const juce::Identifier& eventId, const juce::var& payload) {
    return "data: {\"eventId\":" + net::toJsonText(eventId.toString()) + ",\"payload\":" + net::toJsonText(payload) +
           "}\n\n";
}

bool isHtml(const juce::String& mimeType) {
    return mimeType.trimStart().startsWithIgnoreCase("text/html");
}

// What answers other than pages may do when opened as a document (an image
// or a refusal): nothing at all.
constexpr const char* kNothingPolicy = "default-src 'none'; frame-ancestors 'none'; base-uri 'none'";

// A refusal says nothing: a status and an empty body.
void refuse(HttpResponse& res, int status) {
    res.status = status;
    res.body.clear();
    res.close = true;
}

ServerLimits serverLimits() {
    ServerLimits limits;
    limits.maxBodyBytes = static_cast<std::size_t>(oq::net::kMaxJsonBytes);
    return limits;
}

} // namespace

struct Bridge::Shared : std::enable_shared_from_this<Bridge::Shared> {
    Options options;
    PageStorage storage;
    MessageThread messageThread;
    RouteSecret secret = RouteSecret::generate();

    std::unique_ptr<LoopbackServer> server;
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
    bool admit(const HttpRequest& req, HttpResponse& res) {
        if (revoked) return refuse(res, 404), false;
        if (req.headerCount("Host") != 1 || !hostAllowed(req.header("Host"), port)) return refuse(res, 403), false;
        if (req.method != "GET" && req.method != "POST") return refuse(res, 405), false;
        const bool hasOrigin = req.hasHeader("Origin");
        if (req.method == "POST" && !hasOrigin) return refuse(res, 403), false;
        if (hasOrigin && (req.headerCount("Origin") != 1 || !originAllowed(req.header("Origin"), port)))
            return refuse(res, 403), false;
        // The secret is the first path segment of the raw target, compared
        // before anything else looks at the path.
        const std::string_view target = req.target;
        if (target.size() < 2 || target[0] != '/') return refuse(res, 404), false;
        const auto slash = target.find('/', 1);
        if (slash == std::string_view::npos || !secret.matches(target.substr(1, slash - 1)))
            return refuse(res, 404), false;
        return true;
    }

    // Whether a connection's first bytes show the secret: "GET /<secret>/"
    // or "POST /<secret>/". The secret is compared whole, once all of its
    // bytes are there, never piece by piece, so how the server treats a
    // connection tells nothing about part of a guess.
    Proof proofOf(std::string_view bytes) const {
        const auto space = bytes.find(' ');
        if (space == std::string_view::npos) {
            const bool method =
                std::string_view("GET").starts_with(bytes) || std::string_view("POST").starts_with(bytes);
            return method ? Proof::pending : Proof::wrong;
        }
        const auto method = bytes.substr(0, space);
        if (method != "GET" && method != "POST") return Proof::wrong;
        const auto target = bytes.substr(space + 1);
        const std::size_t length = secret.text().size() + 2; // "/" secret "/"
        if (!target.empty() && target[0] != '/') return Proof::wrong;
        if (target.size() < length) {
            // A line that ends before the secret could fit shows none.
            return target.find_first_of(" \r\n") == std::string_view::npos ? Proof::pending : Proof::wrong;
        }
        return target[length - 1] == '/' && secret.matches(target.substr(1, length - 2)) ? Proof::shown : Proof::wrong;
    }

    // Every request, before its body is read: only an admitted post to the
    // message route is left for its body.
    void onHead(const HttpRequest& req, HttpResponse& res) {
        if (!admit(req, res)) return;
        const auto rest = std::string_view(req.target).substr(secret.text().size() + 1);
        if (req.method == "POST") {
            if (rest != "/__juce__/message") refuse(res, 404);
            return;
        }
        if (rest == "/__juce__/events") return openStream(res);
        if (rest.starts_with("/__juce__/") || !resourcePathAllowed(rest)) return refuse(res, 404);
        serveResource(std::string(rest), res);
    }

    // Every answer: never cached, never sniffed, no referrer, and a policy
    // even where no page is served.
    static void onAnswer(HttpResponse& res) {
        res.setHeader("Cache-Control", "no-store");
        res.setHeader("X-Content-Type-Options", "nosniff");
        res.setHeader("Referrer-Policy", "no-referrer");
        if (!res.hasHeader("Content-Security-Policy")) res.setHeader("Content-Security-Policy", kNothingPolicy);
    }

    void openStream(HttpResponse& res) {
        std::shared_ptr<EventStream> fresh;
        {
            std::lock_guard<std::mutex> lock(streamMutex);
            // Checked under the lock that revoke() takes to close the
            // stream, so no stream opens after it and holds up the stop.
            if (revoked) return refuse(res, 404);
            // A new stream is a new page (a reload): the old one ends, and
            // answers still due to it are dropped rather than handed to a
            // page that never asked.
            if (stream != nullptr) stream->close();
            fresh = std::make_shared<EventStream>(nextPageId++);
            stream = fresh;
        }
        fresh->push(frameText("__oq_page", std::to_string(fresh->pageId())), EventStream::Kind::answer);
        res.status = 200;
        res.contentType = "text/event-stream";
        res.stream = [fresh](ChunkWriter& sink) {
            std::vector<std::string> frames;
            switch (fresh->take(frames, kKeepAlive)) {
            case EventStream::Take::closed:
                return false;
            case EventStream::Take::idle:
                if (sink.write(":\n\n")) return true;
                fresh->close();
                return false;
            case EventStream::Take::frames:
                for (const auto& frame : frames)
                    if (!sink.write(frame)) {
                        fresh->close();
                        return false;
                    }
                return true;
            }
            return false;
        };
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

    // The page's policy, its nonce filled in.
    std::string pagePolicy(const std::string& nonce) const {
        auto policy = options.getContentSecurityPolicy().isNotEmpty() ? options.getContentSecurityPolicy()
                                                                      : juce::String(kDefaultPolicy);
        return policy.replace("{nonce}", juce::String(nonce)).toStdString();
    }

    void serveResource(const std::string& path, HttpResponse& res) {
        auto resource = askProvider(path);
        if (!resource || revoked) return refuse(res, 404);
        const auto mime =
            resource->mimeType.isNotEmpty() ? resource->mimeType : juce::String("application/octet-stream");
        std::string body(reinterpret_cast<const char*>(resource->data.data()), resource->data.size());
        // A fresh nonce for every answer: only a page's own scripts carry it.
        const auto nonce = RouteSecret::generate().text();
        if (isHtml(mime)) {
            const auto script = bootstrapScript(rootPath() + "__juce__/", initialisationData(), storage.read());
            body = insertBootstrap(body, script, nonce);
        }
        // Other files get the page's policy too: a script run as a worker, or
        // an image opened on its own, is held to it.
        res.setHeader("Content-Security-Policy", pagePolicy(nonce));
        res.status = 200;
        res.contentType = mime.toStdString();
        res.body = std::move(body);
    }

    void handleMessage(const HttpRequest& req, HttpResponse& res) {
        std::lock_guard<std::mutex> one(messageMutex);
        if (revoked) return refuse(res, 404);
        // Only the page that holds the stream may talk; a page that lost
        // its stream (replaced by a reload) is stale.
        auto s = currentStream();
        const auto pageHeader = req.header("X-Oq-Page");
        if (s == nullptr || s->isClosed() || pageHeader != std::to_string(s->pageId())) return refuse(res, 409);
        const auto text =
            net::joinSurrogateEscapes(juce::String::fromUTF8(req.body.data(), static_cast<int>(req.body.size())));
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
        } else if (options.isNativeIntegrationEnabled() && eventId.toString().isNotEmpty() &&
                   options.findEventListener(eventId.toString()) != nullptr) {
            // In arrival order with the calls, on the message thread.
            std::weak_ptr<Shared> weak = weak_from_this();
            messageThread([weak, name = eventId.toString(), payload] {
                auto self = weak.lock();
                if (self == nullptr || self->revoked) return;
                if (const NativeEventListener* listener = self->options.findEventListener(name);
                    listener != nullptr && *listener)
                    (*listener)(payload);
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
            self->pushToPage(pageId, frameText("__juce__complete", net::toJsonText(juce::var(answer.release()))),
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
    Shared* raw = shared_.get();
    ServerRoutes routes;
    routes.onHead = [raw](const HttpRequest& req, HttpResponse& res) { raw->onHead(req, res); };
    routes.onRequest = [raw](const HttpRequest& req, HttpResponse& res) { raw->handleMessage(req, res); };
    routes.onAnswer = &Shared::onAnswer;
    routes.proof = [raw](std::string_view bytes) { return raw->proofOf(bytes); };
    auto& s = *shared_;
    s.server = std::make_unique<LoopbackServer>(serverLimits(), std::move(routes));
    if (s.server->start()) {
        s.port = s.server->port();
        s.serving = true;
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
    // Shuts every connection, whatever its client is doing; returns once
    // the server's threads have left the routes above.
    s.server->stop();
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
