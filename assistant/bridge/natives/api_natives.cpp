// The page's api_* natives: api_request, one call of the account service's
// API on the user's behalf, its "retry" events and the parking of large
// answers; and the event streams of api_stream and api_streamClose.
//
// The page names a method, a path under /api/ and what to send; the bridge
// adds the user's token (which never reaches the page), sends the call on
// the job pool with the account client's retry policy and one forced token
// refresh after a 401 (net/api_call.h), tells the page before each wait of
// a retry, writes one line to api.log and answers an ApiResult
// (api_result.h). Refused at once, with nothing sent or logged: a method or
// a path the rules of api_rules.h do not allow (the same path rules hold for
// streams).
//
// Each event stream is read on a thread of its own ("Orquilo SSE", net/sse_stream.h) and handed
// to the page frame by frame as the event "stream".
//
// A stream id passes through: accepted (answered at once; its set-up, which
// may wait for a token refresh, queued on the job pool) -> started (reader
// thread running, in bridge.streams) -> ended (one "end" frame sent, the
// reader destroyed). A close before the start turns the start into a silent
// discard: no thread, no frames. So does a start whose window has closed
// (or been replaced) since the page asked: closing a window cancels its
// streams, and one still being set up must not outlive it unseen.
//
// Frames, keys in order: {id, event, data} for each event (keepalive
// comments included, with empty data), then once {id, event: "end", status,
// error}. At most kMaxOpenStreams are open or being set up per bridge.
//
// Threads: the natives, the start, every emission and the removal of ended
// readers run on the message thread, so the bridge's stream state needs no
// lock; a reader's callbacks only log and post.
#include "natives.h"

#include "api_log.h"
#include "api_result.h"
#include "api_rules.h"
#include "bridge.h"

#include "net/api_call.h"
#include "net/auth_manager.h"

#include <memory>
#include <set>

namespace oq {

namespace {

constexpr int kMaxOpenStreams = 8;
constexpr const char* kTooManyStreams = "Too many event streams are open.";

// The streams' own state on one bridge (message thread only).
struct StreamBook {
    std::set<int> settingUp; // accepted, not yet started or discarded
};

std::unique_ptr<oq::net::SseStream> makeReader(BridgeLink link, int id, oq::net::Request request) {
    auto onEvent = [link, id](const juce::String& event, const juce::String& data) {
        if (event != "keepalive") apiLog(streamEventLogText(id, event, data));
        link.emit("stream", obj({{"id", id}, {"event", event}, {"data", data}}));
    };
    auto onEnd = [link, id](int status, const juce::String& error) {
        apiLog(streamEndLogText(id, status, error));
        link.post([id, status, error](Bridge& bridge) {
            bridge.emit("stream", obj({{"id", id}, {"event", "end"}, {"status", status}, {"error", error}}));
            // The reader's thread is past its last callback: destroying it
            // waits only for the thread to return.
            bridge.streams.erase(id);
        });
    };
    return std::make_unique<oq::net::SseStream>(std::move(request), std::move(onEvent), std::move(onEnd));
}

// Message thread, once the set-up job has the request ready.
void start(Bridge& bridge, StreamBook& book, int id, int generation, oq::net::Request request) {
    book.settingUp.erase(id);
    if (bridge.closedEarly.erase(id) > 0) return;
    if (bridge.generation() != generation) return;
    auto reader = makeReader(bridge.link(), id, std::move(request));
    reader->startThread();
    bridge.streams[id] = std::move(reader);
}

struct ApiJob {
    oq::net::AuthManager* auth;
    ParkedBodies* bodies;
    BridgeLink link;
    oq::net::ApiCall call;
    juce::String requestId;

    // Pool thread.
    void run(const Bridge::Reply& reply) const {
        const auto onRetry = [link = link, requestId = requestId](int seconds, int status) {
            link.emit("retry", obj({{"requestId", requestId}, {"seconds", seconds}, {"status", status}}));
        };
        const auto response = oq::net::callApi(*auth, call, onRetry, nullptr);
        // The answer does not wait for the log's line to reach the disk.
        reply(responseVar(response, *bodies));
        apiLog(requestLogText(call.method, call.path, response));
    }
};

} // namespace

void registerApiNatives(Bridge& bridge) {
    bridge.add("api_request", [&bridge](const Bridge::Args& args, Bridge::Reply reply) {
        const auto& request = arg(args, 0);
        const auto path = request["path"].toString();
        if (const auto refusal = apiPathRefusal(path); refusal.isNotEmpty()) return reply(errorVar(refusal));
        const auto method = apiMethod(request["method"]);
        if (method.isEmpty()) return reply(errorVar(kUnsupportedRequest));

        ApiJob job{&bridge.auth(), &bridge.bodies(), bridge.link(), {}, request["requestId"].toString()};
        job.call.method = method;
        job.call.path = path;
        job.call.query = request["query"];
        job.call.body = request["body"];
        job.call.timeoutMs = apiTimeoutMs(request["timeoutMs"]);
        // The page's time-out bounds each attempt in all, not only its
        // connection, so a server that trickles cannot hold a job (one of
        // the pool's three threads) for longer than the page allowed.
        job.call.deadlineMs = job.call.timeoutMs;
        Bridge::runInBackground([job = std::move(job), reply = std::move(reply)] { job.run(reply); });
    });

    auto book = std::make_shared<StreamBook>();

    bridge.add("api_stream", [&bridge, book](const Bridge::Args& args, Bridge::Reply reply) {
        const auto& request = arg(args, 0);
        const auto path = request["path"].toString();
        if (const auto refusal = apiPathRefusal(path); refusal.isNotEmpty()) return reply(errorVar(refusal));
        // Each open stream holds a thread and a connection.
        if (bridge.streams.size() + book->settingUp.size() >= static_cast<size_t>(kMaxOpenStreams))
            return reply(errorVar(kTooManyStreams));

        const int id = bridge.nextStreamId++;
        book->settingUp.insert(id);
        reply(obj({{"id", id}}));
        apiLog(streamOpenLogText(id, path));

        Bridge::runInBackground([auth = &bridge.auth(), link = bridge.link(), book, id,
                                 generation = bridge.generation(), path, query = request["query"],
                                 connectMs = bridge.services().streamConnectTimeoutMs] {
            // May wait for a token refresh. Signed out, the request goes with
            // an empty token and the service's refusal ends the stream.
            const auto token = auth->accessToken(false);
            oq::net::Request r;
            r.url = oq::net::apiUrl(auth->config.apiBase, path, query);
            r.timeoutMs = connectMs;
            r.headers.add("Authorization: Bearer " + token);
            r.headers.add("X-Orquilo-Client: plugin");
            link.post([book, id, generation, r = std::move(r)](Bridge& b) { start(b, *book, id, generation, r); });
        });
    });

    bridge.add("api_streamClose", [&bridge, book](const Bridge::Args& args, Bridge::Reply reply) {
        const int id = arg(args, 0);
        if (const auto open = bridge.streams.find(id); open != bridge.streams.end())
            open->second->cancel(); // its end frame follows, then it leaves the map
        else if (book->settingUp.count(id) > 0)
            bridge.closedEarly.insert(id);
        reply(okVar());
    });
}

} // namespace oq
