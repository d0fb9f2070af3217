// A scriptable stand-in for the account service and the identity provider on
// loopback, for tests. It listens on 127.0.0.1 on a port the OS chooses (plain
// HTTP, or TLS with a given certificate) and serves:
//
//   ANY  /echo                      200, the request body back; X-Echo-Method
//   ANY  /status/<name>             200 "ok" unless scripted
//   POST /oidc/device/auth          device authorisation (RFC 8628)
//   POST /oidc/token                device_code and refresh_token grants, with
//                                   refresh-token rotation and reuse detection
//   POST /oidc/token/revocation     revokes a refresh token's whole sign-in
//   GET  /api/account               the profile, for a valid bearer token
//   POST /api/library/upload        multipart upload, for a valid bearer token
//   GET  /files/<size>              synthetic content, Range aware
//   GET  /api/library/stream/<size> the same content
//   GET  /events/<name>             a scripted event stream
//   GET  /served/<name>             a file given by the test, Range aware
//   /api/library...                 the account library (library_fake.h)
//
// The routes are a table of {method, pattern, handler} rows, one source file
// per family of routes (fake_routes.h); a GET row answers HEAD as well, and a
// request no row takes gets 404. Any path can be given a sequence of scripted
// replies (status, headers, body, delay, a body cut or stalled half-way) that
// are used, in order, before its normal behaviour, whatever the method. Every request is logged before it is answered.
// Thread-safe: tests script and inspect it while requests run.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class Server;
struct Request;
struct Response;
} // namespace httplib

namespace oqtest {

class FakeLibrary;

// One part of a multipart form as the fake received it.
struct FormPart {
    std::string name;
    std::string filename;
    std::string contentType;
    std::string data;   // as received, cut at the fake's part keep limit
    uint64_t bytes = 0; // all bytes of the part's data received
};

struct LoggedRequest {
    std::string method;
    std::string path;
    std::string query; // raw query text, without "?"
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;            // multipart bodies: each part as its header lines, a blank line, the data, CR LF
    std::vector<FormPart> parts; // multipart bodies: the parts in the order received

    // Value of the first header of that name (any case); nullopt when absent.
    std::optional<std::string> header(const std::string& name) const;
    // Names of the multipart form-data parts of the body, in order.
    std::vector<std::string> multipartNames() const;
    // Value of a field of an application/x-www-form-urlencoded body.
    std::optional<std::string> formField(const std::string& name) const;
};

struct ScriptedReply {
    enum class Body { whole, cutHalfway, stallHalfway };
    int status = 200;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    int delayMs = 0;         // before answering (ends early when the fake stops)
    Body mode = Body::whole; // cutHalfway closes the connection after half the body;
                             // stallHalfway waits for releaseStalls() there
};

// A scripted reply with the given status, body and headers.
inline ScriptedReply reply(int status, std::string body = {},
                           std::vector<std::pair<std::string, std::string>> headers = {},
                           ScriptedReply::Body mode = ScriptedReply::Body::whole) {
    ScriptedReply r;
    r.status = status;
    r.body = std::move(body);
    r.headers = std::move(headers);
    r.mode = mode;
    return r;
}

struct DownloadBehaviour {
    bool ignoreRange = false;   // answer 200 with the whole content
    int failFirstRequests = 0;  // answer 500 to that many requests first
    int64_t cutAfterBytes = -1; // close the connection after that many bytes of a body
    int bytesPerSecond = 0;     // throttle (0: unthrottled)
};

struct EventStep {
    int delayMs = 0;
    std::string text; // raw bytes of the stream, sent as they stand
};

struct TlsFiles {
    std::string certPath;
    std::string keyPath;
};

class FakeService {
  public:
    FakeService();
    explicit FakeService(const TlsFiles& tls);
    ~FakeService();
    FakeService(const FakeService&) = delete;
    FakeService& operator=(const FakeService&) = delete;

    int port() const { return port_; }
    // "http://127.0.0.1:<port>" (https with TLS).
    std::string baseUrl() const;
    std::string issuer() const { return baseUrl() + "/oidc"; }

    // Replies used in order by the next requests to `path`, before its normal behaviour.
    void script(const std::string& path, std::vector<ScriptedReply> replies);
    // Releases every reply stalled half-way (and later ones at once).
    void releaseStalls();
    // Number of replies that are stalled half-way now.
    int stalledCount() const;

    // Each multipart part keeps at most this much of its data in the log
    // (0, the default: all of it); its size counts every byte all the same.
    void setPartKeepBytes(size_t bytes);

    std::vector<LoggedRequest> requests() const;
    std::vector<LoggedRequest> requestsTo(const std::string& path) const;
    void clearLog();

    // Identity provider.
    void approveDevice(); // approves every pending device code
    void denyDevice();    // the user refuses every pending code
    void expireDevice();  // every pending code expires
    void slowDownOnce();  // the next pending poll answers slow_down
    void setRotateRefreshTokens(bool rotate);
    // Issues a sign-in directly: returns {access token, refresh token}.
    std::pair<std::string, std::string> issueTokens();
    bool isAccessTokenValid(const std::string& token) const;
    bool isRefreshTokenActive(const std::string& token) const;
    std::vector<std::string> revokedRefreshTokens() const;
    // Spent refresh tokens presented again (each revoked its whole sign-in).
    std::vector<std::string> reusedRefreshTokens() const;
    // Refresh-token grants answered with invalid_grant, for any reason.
    int refusedRefreshGrants() const;
    // Refresh tokens that a grant would still accept.
    int activeRefreshTokenCount() const;

    // Downloads and event streams.
    void setDownloadBehaviour(const DownloadBehaviour& behaviour);
    void setEventScript(const std::string& name, std::vector<EventStep> steps, bool holdOpen);
    static unsigned char contentByte(int64_t index);

    // The account library's items and blobs.
    FakeLibrary& library() { return *library_; }

    // Files served as they stand under GET /served/<name> (Range aware: a
    // "bytes=" range gives 206 with its Content-Range), for downloads of real
    // media. Replaces an earlier file of that name.
    void serveFile(const std::string& name, std::string bytes);

    // Writes a throwaway self-signed certificate for 127.0.0.1 into `folder`
    // (openssl command-line tool); false when that fails.
    static bool makeSelfSignedCertificate(const std::string& folder, TlsFiles& out);

  private:
    struct Family {
        bool revoked = false;
    };
    struct RefreshToken {
        int family = 0;
        bool spent = false;
    };
    struct DeviceCode {
        std::string userCode;
        enum class State { pending, approved, denied, expired, used } state = State::pending;
    };

    struct Call;
    struct Route;

    void start(std::unique_ptr<httplib::Server> server);
    void install();
    void answer(const httplib::Request& req, const std::string& rawBody, httplib::Response& res,
                std::vector<FormPart> parts = {});
    // The route families, one source file each (fake_*_routes.cpp).
    void addBasicRoutes(std::vector<Route>& routes);
    void addIdentityRoutes(std::vector<Route>& routes);
    void addAccountRoutes(std::vector<Route>& routes);
    void addLibraryRoutes(std::vector<Route>& routes);
    void addDownloadRoutes(std::vector<Route>& routes);
    void addEventRoutes(std::vector<Route>& routes);
    void addServedFileRoutes(std::vector<Route>& routes);

    bool waitOrStop(int milliseconds); // false when the fake stops
    std::string newToken(const char* prefix);

    std::vector<Route> routes_; // filled before the server starts, read-only after
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
    bool tls_ = false;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    bool released_ = false;
    int stalled_ = 0;
    std::vector<LoggedRequest> log_;
    std::atomic<size_t> partKeepBytes_{0};
    std::map<std::string, std::vector<ScriptedReply>> scripts_;
    std::map<std::string, DeviceCode> deviceCodes_;
    bool slowDown_ = false;
    bool rotate_ = true;
    std::map<std::string, RefreshToken> refreshTokens_;
    std::map<std::string, int> accessTokens_; // token -> family
    std::vector<Family> families_;
    std::vector<std::string> revoked_;
    std::vector<std::string> reused_;
    int refusedGrants_ = 0;
    DownloadBehaviour download_;
    int downloadFailuresLeft_ = 0;
    std::map<std::string, std::pair<std::vector<EventStep>, bool>> events_;
    uint64_t counter_ = 0;
    std::unique_ptr<FakeLibrary> library_;
    std::map<std::string, std::shared_ptr<const std::string>> served_; // /served/<name>
};

} // namespace oqtest
