// api_request: one call of the account service's API on the user's behalf,
// its "retry" events and the parking of large answers.
//
// The page names a method, a path under /api/ and what to send; the bridge
// adds the user's token (which never reaches the page), sends the call on
// the job pool with the account client's retry policy and one forced token
// refresh after a 401 (net/api_call.h), tells the page before each wait of
// a retry, writes one line to api.log and answers an ApiResult
// (api_result.h). Refused at once, with nothing sent or logged: a method or
// a path the rules of api_rules.h do not allow.
#include "natives.h"

#include "api_log.h"
#include "api_result.h"
#include "api_rules.h"
#include "bridge.h"

#include "net/api_call.h"

namespace oq {

namespace {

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
}

} // namespace oq
