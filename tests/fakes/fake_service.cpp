/*
 * Runs an httplib server on its own thread and funnels its requests through answer(), which logs
 * each one and then replies from the path's script queue or, failing that, from the first matching
 * route. The route table is filled before the server listens and is read without a lock; the log,
 * the scripts and the stop and release flags are shared with the test's thread and guarded by
 * mutex_. Scripted delays and stalls both sleep on wake_, so releasing stalls or destroying the
 * fake notifies that one condition variable, and each waiter checks its own condition again.
 */
#include "fakes/fake_service.h"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <sstream>

#include "fakes/fake_routes.h"
#include "fakes/library_fake.h"
#include "fakes/multipart_capture.h"

namespace oqtest {

namespace {

bool equalsIgnoreCase(const std::string& a, const std::string& b) {
    // The size check comes first because std::equal reads as many characters of b as a has. The
    // casts keep negative char values out of tolower, where they are undefined.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Decodes form encoding: "a+b%21" becomes "a b!". A % with fewer than two characters after it is
// kept as it stands.
std::string urlDecode(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '+') {
            out += ' ';
        } else if (s[i] == '%' && i + 2 < s.size()) {
            out += static_cast<char>(std::strtol(s.substr(i + 1, 2).c_str(), nullptr, 16));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

} // namespace

std::optional<std::string> LoggedRequest::header(const std::string& name) const {
    for (auto& [k, v] : headers)
        if (equalsIgnoreCase(k, name)) return v;
    return std::nullopt;
}

std::vector<std::string> LoggedRequest::multipartNames() const {
    std::vector<std::string> names;
    const std::string marker = "Content-Disposition: form-data; name=\"";
    // Each search resumes one character after the last hit, so the loop moves forward even when a
    // name is empty. A name without its closing quote ends the scan, keeping the names found so
    // far.
    for (size_t at = body.find(marker); at != std::string::npos; at = body.find(marker, at + 1)) {
        const auto start = at + marker.size();
        const auto end = body.find('"', start);
        if (end == std::string::npos) break;
        names.push_back(body.substr(start, end - start));
    }
    return names;
}

// Names are decoded before they are compared, and the first match wins. A pair without "=" counts
// as present with an empty value, which callers can tell from nullopt, an absent field.
std::optional<std::string> LoggedRequest::formField(const std::string& name) const {
    std::stringstream pairs(body);
    std::string pair;
    while (std::getline(pairs, pair, '&')) {
        const auto eq = pair.find('=');
        if (urlDecode(pair.substr(0, eq)) == name)
            return eq == std::string::npos ? std::string() : urlDecode(pair.substr(eq + 1));
    }
    return std::nullopt;
}

FakeService::FakeService() {
    start(std::make_unique<httplib::Server>());
}

FakeService::FakeService(const TlsFiles& tls) {
    tls_ = true;
    start(std::make_unique<httplib::SSLServer>(tls.certPath.c_str(), tls.keyPath.c_str()));
}

// The order matters: routes must be in place before the first request, and binding happens here
// rather than on the thread so that port_ is known when the constructor returns. The final loop
// waits until the server runs, so a test can connect at once.
void FakeService::start(std::unique_ptr<httplib::Server> server) {
    server_ = std::move(server);
    library_ = std::make_unique<FakeLibrary>();
    install();
    port_ = server_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeService::~FakeService() {
    {
        // The flag is set under the lock so that a waiter cannot miss it between checking its
        // condition and going to sleep. It has to be set before the server stops, because the join
        // would otherwise wait for handlers still sitting in a delay or a stall.
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    server_->stop();
    if (thread_.joinable()) thread_.join();
}

std::string FakeService::baseUrl() const {
    return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

bool FakeService::waitOrStop(int milliseconds) {
    std::unique_lock<std::mutex> lock(mutex_);
    // A call to releaseStalls() also wakes this wait, but the condition looks at stopping_ alone,
    // so a delay still runs its full time unless the fake stops.
    wake_.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return stopping_; });
    return !stopping_;
}

// The counter keeps tokens of one fake apart, and the port those of fakes running side by side:
// prefix "at", counter 3 and port 40123 give "at-3-40123". No lock is taken here and counter_ is
// not atomic, so calls must not overlap.
std::string FakeService::newToken(const char* prefix) {
    return std::string(prefix) + "-" + std::to_string(++counter_) + "-" + std::to_string(port_);
}

void FakeService::script(const std::string& path, std::vector<ScriptedReply> replies) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Replies are added behind those still waiting, so a second call for a path extends its script
    // instead of replacing it.
    auto& queue = scripts_[path];
    queue.insert(queue.end(), replies.begin(), replies.end());
}

void FakeService::releaseStalls() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The flag stays set, which is why later stalls pass straight through.
        released_ = true;
    }
    wake_.notify_all();
}

int FakeService::stalledCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return stalled_;
}

std::vector<LoggedRequest> FakeService::requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return log_;
}

std::vector<LoggedRequest> FakeService::requestsTo(const std::string& path) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<LoggedRequest> out;
    for (auto& r : log_)
        if (r.path == path) out.push_back(r);
    return out;
}

void FakeService::setPartKeepBytes(size_t bytes) {
    // Atomic rather than guarded by mutex_, because a request reads it once before its form is
    // read; a form already being read keeps the old limit.
    partKeepBytes_.store(bytes);
}

void FakeService::clearLog() {
    std::lock_guard<std::mutex> lock(mutex_);
    log_.clear();
}

bool FakeService::makeSelfSignedCertificate(const std::string& folder, TlsFiles& out) {
    // The paths are filled in before the tool runs, so they are set even when the result is false.
    out.certPath = folder + "/cert.pem";
    out.keyPath = folder + "/key.pem";
    // The address is given as a subjectAltName too, since TLS clients check an IP address there
    // rather than in the common name.
    const std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1"
                                " -addext subjectAltName=IP:127.0.0.1 -keyout '" +
                                out.keyPath + "' -out '" + out.certPath + "' >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

namespace fake {

std::string jsonString(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

void json(httplib::Response& res, int status, const std::string& body) {
    res.status = status;
    res.set_content(body, "application/json");
}

} // namespace fake

std::string FakeService::Call::bearer() const {
    const auto auth = req.get_header_value("Authorization");
    const std::string prefix = "Bearer ";
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // It is case-sensitive: "Bearer abc" gives "abc", while "bearer abc" gives an empty string.
    return auth.rfind(prefix, 0) == 0 ? auth.substr(prefix.size()) : std::string();
}

void FakeService::answer(const httplib::Request& constReq, const std::string& rawBody, httplib::Response& res,
                         std::vector<FormPart> parts) {
    // Ranges are answered by the routes themselves (a route may ignore them).
    auto& req = const_cast<httplib::Request&>(constReq);
    // httplib parses the Range header before routing and would apply it to the finished body,
    // cutting a second time what a route has already cut. The header itself stays readable for the
    // routes.
    req.ranges.clear();

    std::optional<ScriptedReply> scripted;
    LoggedRequest entry;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        entry.method = req.method;
        entry.path = req.path;
        const auto q = req.target.find('?');
        entry.query = q == std::string::npos ? std::string() : req.target.substr(q + 1);
        for (auto& [k, v] : req.headers) entry.headers.emplace_back(k, v);
        entry.body = rawBody;
        entry.parts = std::move(parts);
        // The log gets a copy. The local entry is what the handler sees through Call, so
        // clearLog() during a request cannot pull it away.
        log_.push_back(entry);
        if (auto it = scripts_.find(req.path); it != scripts_.end() && !it->second.empty()) {
            // Taking the reply under the same lock as logging means that two simultaneous requests
            // cannot get the same one, and that replies are used in the order of the log.
            scripted = it->second.front();
            it->second.erase(it->second.begin());
        }
    }

    if (scripted) {
        if (scripted->delayMs > 0 && !waitOrStop(scripted->delayMs)) return;
        res.status = scripted->status;
        for (auto& [k, v] : scripted->headers) res.set_header(k, v);
        if (scripted->mode == ScriptedReply::Body::whole) {
            res.set_content(scripted->body, "text/plain");
            return;
        }
        // httplib calls the provider after this function has returned, so the body must be owned
        // by the lambda and not by the local reply.
        auto body = std::make_shared<std::string>(scripted->body);
        const auto mode = scripted->mode;
        // The full length is declared even when only half will be sent; that is how the client can
        // tell that a cut body is incomplete.
        res.set_content_provider(body->size(), "text/plain",
                                 [this, body, mode](size_t offset, size_t, httplib::DataSink& sink) {
                                     // For 11 bytes, the first call sends 5; the next comes with
                                     // offset 5 and either fails, which closes the connection, or
                                     // waits and then sends the other 6.
                                     const size_t half = body->size() / 2;
                                     if (offset < half) return sink.write(body->data(), half);
                                     if (mode == ScriptedReply::Body::cutHalfway) return false;
                                     {
                                         std::unique_lock<std::mutex> lock(mutex_);
                                         // Counted under the lock just before the wait, so once
                                         // stalledCount() shows this reply, it is already waiting
                                         // or about to.
                                         ++stalled_;
                                         wake_.wait(lock, [this] { return released_ || stopping_; });
                                         --stalled_;
                                         if (stopping_) return false;
                                     }
                                     return sink.write(body->data() + offset, body->size() - offset);
                                 });
        return;
    }

    for (const auto& route : routes_) {
        if (route.method != "*" && route.method != req.method && !(route.method == "GET" && req.method == "HEAD"))
            continue;
        // The match holds iterators into req.path, so it is valid only as long as the request.
        Call call{req, rawBody, entry, {}};
        if (std::regex_match(req.path, call.match, route.pattern)) {
            route.handler(call, res);
            return;
        }
    }
    res.status = 404;
    res.set_content("not found", "text/plain");
}

void FakeService::install() {
    addBasicRoutes(routes_);
    addIdentityRoutes(routes_);
    addAccountRoutes(routes_);
    addLibraryRoutes(routes_);
    addDownloadRoutes(routes_);
    addEventRoutes(routes_);
    addServedFileRoutes(routes_);

    // Bodies are read raw, so that multipart uploads can be checked byte by byte.
    auto withBody = [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
        if (req.is_multipart_form_data()) {
            MultipartCapture form(partKeepBytes_.load());
            form.readAll(reader);
            return answer(req, form.loggedBody(), res, form.parts());
        }
        std::string body;
        reader([&body](const char* data, size_t n) {
            body.append(data, n);
            return true;
        });
        answer(req, body, res);
    };
    auto withoutBody = [this](const httplib::Request& req, httplib::Response& res) { answer(req, req.body, res); };
    // httplib sends HEAD requests to the Get handlers as well, so they reach answer() with their
    // own method name.
    server_->Get(".*", withoutBody);
    server_->Delete(".*", withoutBody);
    server_->Options(".*", withoutBody);
    server_->Post(".*", withBody);
    server_->Put(".*", withBody);
    server_->Patch(".*", withBody);
}

} // namespace oqtest
