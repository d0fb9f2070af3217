#include "fakes/fake_service.h"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <sstream>

#include "fakes/byte_range.h"
#include "fakes/library_fake.h"

namespace oqtest {

namespace {

bool equalsIgnoreCase(const std::string& a, const std::string& b)
{
    return a.size() == b.size()
        && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::string urlDecode(const std::string& s)
{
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

std::string jsonString(const std::string& s)
{
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

std::string bearerOf(const httplib::Request& req)
{
    const auto auth = req.get_header_value("Authorization");
    const std::string prefix = "Bearer ";
    return auth.rfind(prefix, 0) == 0 ? auth.substr(prefix.size()) : std::string();
}

void json(httplib::Response& res, int status, const std::string& body)
{
    res.status = status;
    res.set_content(body, "application/json");
}

}  // namespace

std::optional<std::string> LoggedRequest::header(const std::string& name) const
{
    for (auto& [k, v] : headers)
        if (equalsIgnoreCase(k, name))
            return v;
    return std::nullopt;
}

std::vector<std::string> LoggedRequest::multipartNames() const
{
    std::vector<std::string> names;
    const std::string marker = "Content-Disposition: form-data; name=\"";
    for (size_t at = body.find(marker); at != std::string::npos; at = body.find(marker, at + 1)) {
        const auto start = at + marker.size();
        const auto end = body.find('"', start);
        if (end == std::string::npos)
            break;
        names.push_back(body.substr(start, end - start));
    }
    return names;
}

std::optional<std::string> LoggedRequest::formField(const std::string& name) const
{
    std::stringstream pairs(body);
    std::string pair;
    while (std::getline(pairs, pair, '&')) {
        const auto eq = pair.find('=');
        if (urlDecode(pair.substr(0, eq)) == name)
            return eq == std::string::npos ? std::string() : urlDecode(pair.substr(eq + 1));
    }
    return std::nullopt;
}

FakeService::FakeService()
{
    start(std::make_unique<httplib::Server>());
}

FakeService::FakeService(const TlsFiles& tls)
{
    tls_ = true;
    start(std::make_unique<httplib::SSLServer>(tls.certPath.c_str(), tls.keyPath.c_str()));
}

void FakeService::start(std::unique_ptr<httplib::Server> server)
{
    server_ = std::move(server);
    library_ = std::make_unique<FakeLibrary>();
    install();
    port_ = server_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeService::~FakeService()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    server_->stop();
    if (thread_.joinable())
        thread_.join();
}

std::string FakeService::baseUrl() const
{
    return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

bool FakeService::waitOrStop(int milliseconds)
{
    std::unique_lock<std::mutex> lock(mutex_);
    wake_.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return stopping_; });
    return !stopping_;
}

std::string FakeService::newToken(const char* prefix)
{
    return std::string(prefix) + "-" + std::to_string(++counter_) + "-" + std::to_string(port_);
}

void FakeService::script(const std::string& path, std::vector<ScriptedReply> replies)
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto& queue = scripts_[path];
    queue.insert(queue.end(), replies.begin(), replies.end());
}

void FakeService::releaseStalls()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        released_ = true;
    }
    wake_.notify_all();
}

int FakeService::stalledCount() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return stalled_;
}

std::vector<LoggedRequest> FakeService::requests() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return log_;
}

std::vector<LoggedRequest> FakeService::requestsTo(const std::string& path) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<LoggedRequest> out;
    for (auto& r : log_)
        if (r.path == path)
            out.push_back(r);
    return out;
}

void FakeService::clearLog()
{
    std::lock_guard<std::mutex> lock(mutex_);
    log_.clear();
}

void FakeService::approveDevice()
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& [code, d] : deviceCodes_)
        if (d.state == DeviceCode::State::pending)
            d.state = DeviceCode::State::approved;
}

void FakeService::denyDevice()
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& [code, d] : deviceCodes_)
        if (d.state == DeviceCode::State::pending)
            d.state = DeviceCode::State::denied;
}

void FakeService::expireDevice()
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& [code, d] : deviceCodes_)
        if (d.state == DeviceCode::State::pending)
            d.state = DeviceCode::State::expired;
}

void FakeService::slowDownOnce()
{
    std::lock_guard<std::mutex> lock(mutex_);
    slowDown_ = true;
}

void FakeService::setRotateRefreshTokens(bool rotate)
{
    std::lock_guard<std::mutex> lock(mutex_);
    rotate_ = rotate;
}

std::pair<std::string, std::string> FakeService::issueTokens()
{
    std::lock_guard<std::mutex> lock(mutex_);
    const int family = static_cast<int>(families_.size());
    families_.push_back({});
    auto access = newToken("at");
    auto refresh = newToken("rt");
    accessTokens_[access] = family;
    refreshTokens_[refresh] = {family, false};
    return {access, refresh};
}

bool FakeService::isAccessTokenValid(const std::string& token) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = accessTokens_.find(token);
    return it != accessTokens_.end() && !families_[static_cast<size_t>(it->second)].revoked;
}

bool FakeService::isRefreshTokenActive(const std::string& token) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = refreshTokens_.find(token);
    return it != refreshTokens_.end() && !it->second.spent
        && !families_[static_cast<size_t>(it->second.family)].revoked;
}

std::vector<std::string> FakeService::revokedRefreshTokens() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return revoked_;
}

std::vector<std::string> FakeService::reusedRefreshTokens() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return reused_;
}

int FakeService::refusedRefreshGrants() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return refusedGrants_;
}

int FakeService::activeRefreshTokenCount() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    int count = 0;
    for (auto& [token, r] : refreshTokens_)
        if (!r.spent && !families_[static_cast<size_t>(r.family)].revoked)
            ++count;
    return count;
}

void FakeService::setDownloadBehaviour(const DownloadBehaviour& behaviour)
{
    std::lock_guard<std::mutex> lock(mutex_);
    download_ = behaviour;
    downloadFailuresLeft_ = behaviour.failFirstRequests;
}

void FakeService::setEventScript(const std::string& name, std::vector<EventStep> steps, bool holdOpen)
{
    std::lock_guard<std::mutex> lock(mutex_);
    events_[name] = {std::move(steps), holdOpen};
}

unsigned char FakeService::contentByte(int64_t index)
{
    const auto x = static_cast<uint64_t>(index);
    return static_cast<unsigned char>((x * 2654435761u + (x >> 8) * 40503u + 7u) >> 3);
}

bool FakeService::makeSelfSignedCertificate(const std::string& folder, TlsFiles& out)
{
    out.certPath = folder + "/cert.pem";
    out.keyPath = folder + "/key.pem";
    const std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1"
                                " -addext subjectAltName=IP:127.0.0.1 -keyout '"
        + out.keyPath + "' -out '" + out.certPath + "' >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

void FakeService::install()
{
    auto handler = [this](const httplib::Request& constReq, const std::string& rawBody, httplib::Response& res) {
        // Ranges are answered by the routes themselves (a route may ignore them).
        auto& req = const_cast<httplib::Request&>(constReq);
        req.ranges.clear();

        std::optional<ScriptedReply> scripted;
        LoggedRequest form;  // this request, for its form fields
        auto field = [&form](const std::string& name) { return form.formField(name).value_or(std::string()); };
        {
            std::lock_guard<std::mutex> lock(mutex_);
            LoggedRequest entry;
            entry.method = req.method;
            entry.path = req.path;
            const auto q = req.target.find('?');
            entry.query = q == std::string::npos ? std::string() : req.target.substr(q + 1);
            for (auto& [k, v] : req.headers)
                entry.headers.emplace_back(k, v);
            entry.body = rawBody;
            log_.push_back(entry);
            form = entry;
            if (auto it = scripts_.find(req.path); it != scripts_.end() && !it->second.empty()) {
                scripted = it->second.front();
                it->second.erase(it->second.begin());
            }
        }

        if (scripted) {
            if (scripted->delayMs > 0 && !waitOrStop(scripted->delayMs))
                return;
            res.status = scripted->status;
            for (auto& [k, v] : scripted->headers)
                res.set_header(k, v);
            if (scripted->mode == ScriptedReply::Body::whole) {
                res.set_content(scripted->body, "text/plain");
                return;
            }
            auto body = std::make_shared<std::string>(scripted->body);
            const auto mode = scripted->mode;
            res.set_content_provider(body->size(), "text/plain",
                [this, body, mode](size_t offset, size_t, httplib::DataSink& sink) {
                    const size_t half = body->size() / 2;
                    if (offset < half)
                        return sink.write(body->data(), half);
                    if (mode == ScriptedReply::Body::cutHalfway)
                        return false;
                    {
                        std::unique_lock<std::mutex> lock(mutex_);
                        ++stalled_;
                        wake_.wait(lock, [this] { return released_ || stopping_; });
                        --stalled_;
                        if (stopping_)
                            return false;
                    }
                    return sink.write(body->data() + offset, body->size() - offset);
                });
            return;
        }

        if (FakeLibrary::handles(req.path))
            return library_->serve(req, rawBody, res, isAccessTokenValid(bearerOf(req)));
        const auto& path = req.path;
        if (path == "/echo") {
            res.set_header("X-Echo-Method", req.method);
            res.set_content(rawBody, "text/plain");
        } else if (path.rfind("/status/", 0) == 0) {
            res.set_content("ok", "text/plain");
        } else if (path == "/oidc/device/auth") {
            std::lock_guard<std::mutex> lock(mutex_);
            const auto device = newToken("dc");
            const auto user = "USER-" + std::to_string(counter_);
            deviceCodes_[device] = {user};
            json(res, 200,
                 "{\"device_code\":" + jsonString(device) + ",\"user_code\":" + jsonString(user)
                     + ",\"verification_uri\":" + jsonString(baseUrl() + "/device")
                     + ",\"verification_uri_complete\":" + jsonString(baseUrl() + "/device?user_code=" + user)
                     + ",\"expires_in\":600,\"interval\":1}");
        } else if (path == "/oidc/token") {
            std::lock_guard<std::mutex> lock(mutex_);
            const auto grant = field("grant_type");
            auto issue = [&](int family) {
                auto access = newToken("at");
                auto refresh = newToken("rt");
                accessTokens_[access] = family;
                refreshTokens_[refresh] = {family, false};
                return std::make_pair(access, refresh);
            };
            if (grant == "urn:ietf:params:oauth:grant-type:device_code") {
                auto it = deviceCodes_.find(field("device_code"));
                if (it == deviceCodes_.end() || it->second.state == DeviceCode::State::used) {
                    json(res, 400, "{\"error\":\"invalid_grant\"}");
                } else if (it->second.state == DeviceCode::State::pending) {
                    json(res, 400, slowDown_ ? "{\"error\":\"slow_down\"}" : "{\"error\":\"authorization_pending\"}");
                    slowDown_ = false;
                } else if (it->second.state == DeviceCode::State::denied) {
                    json(res, 400, "{\"error\":\"access_denied\"}");
                } else if (it->second.state == DeviceCode::State::expired) {
                    json(res, 400, "{\"error\":\"expired_token\"}");
                } else {
                    it->second.state = DeviceCode::State::used;
                    const int family = static_cast<int>(families_.size());
                    families_.push_back({});
                    auto [access, refresh] = issue(family);
                    json(res, 200,
                         "{\"access_token\":" + jsonString(access) + ",\"refresh_token\":" + jsonString(refresh)
                             + ",\"expires_in\":3600,\"token_type\":\"Bearer\"}");
                }
            } else if (grant == "refresh_token") {
                auto it = refreshTokens_.find(field("refresh_token"));
                if (it == refreshTokens_.end() || families_[static_cast<size_t>(it->second.family)].revoked) {
                    ++refusedGrants_;
                    json(res, 400, "{\"error\":\"invalid_grant\"}");
                } else if (it->second.spent) {
                    // A spent token presented again: the whole sign-in is revoked.
                    families_[static_cast<size_t>(it->second.family)].revoked = true;
                    reused_.push_back(it->first);
                    ++refusedGrants_;
                    json(res, 400, "{\"error\":\"invalid_grant\",\"error_description\":\"refresh token reused\"}");
                } else {
                    const int family = it->second.family;
                    std::string refresh = it->first;
                    auto access = newToken("at");
                    accessTokens_[access] = family;
                    if (rotate_) {
                        it->second.spent = true;
                        refresh = newToken("rt");
                        refreshTokens_[refresh] = {family, false};
                    }
                    json(res, 200,
                         "{\"access_token\":" + jsonString(access) + ",\"refresh_token\":" + jsonString(refresh)
                             + ",\"expires_in\":3600,\"token_type\":\"Bearer\"}");
                }
            } else {
                json(res, 400, "{\"error\":\"unsupported_grant_type\"}");
            }
        } else if (path == "/oidc/token/revocation") {
            std::lock_guard<std::mutex> lock(mutex_);
            const auto token = field("token");
            if (auto it = refreshTokens_.find(token); it != refreshTokens_.end()) {
                families_[static_cast<size_t>(it->second.family)].revoked = true;
                revoked_.push_back(token);
            }
            res.status = 200;
        } else if (path == "/api/account") {
            const auto token = bearerOf(req);
            if (!isAccessTokenValid(token)) {
                json(res, 401, "{\"error\":\"unauthenticated\"}");
            } else {
                json(res, 200,
                     "{\"user\":{\"id\":\"u-1\",\"email\":\"ada@example.com\",\"name\":\"Ada\",\"plan\":\"pro\"}}");
            }
        } else if (path == "/api/library/upload") {
            if (!isAccessTokenValid(bearerOf(req))) {
                json(res, 401, "{\"error\":\"unauthenticated\"}");
            } else {
                json(res, 200, "{\"id\":\"item-1\",\"bytes\":" + std::to_string(rawBody.size()) + "}");
            }
        } else if (path.rfind("/files/", 0) == 0 || path.rfind("/api/library/stream/", 0) == 0) {
            const auto sizeText = path.substr(path.find_last_of('/') + 1);
            const int64_t total = std::atoll(sizeText.c_str());
            DownloadBehaviour behaviour;
            bool fail = false;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                behaviour = download_;
                if (downloadFailuresLeft_ > 0) {
                    --downloadFailuresLeft_;
                    fail = true;
                }
            }
            if (fail) {
                res.status = 500;
                res.set_content("failure", "text/plain");
                return;
            }
            int64_t first = 0;
            int64_t last = total - 1;
            const auto range = req.get_header_value("Range");
            ByteRange asked;
            if (!behaviour.ignoreRange && total > 0 && parseByteRange(range, total, asked)) {
                first = asked.first;
                last = asked.last;
                if (first > last) {
                    res.status = 416;
                    res.set_header("Content-Range", "bytes */" + std::to_string(total));
                    return;
                }
                res.status = 206;
                res.set_header("Content-Range",
                               "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(total));
            } else {
                res.status = 200;
            }
            res.set_header("Accept-Ranges", "bytes");
            const auto length = static_cast<size_t>(std::max<int64_t>(0, last - first + 1));
            res.set_content_provider(length, "application/octet-stream",
                [this, first, behaviour](size_t offset, size_t want, httplib::DataSink& sink) {
                    if (behaviour.cutAfterBytes >= 0 && static_cast<int64_t>(offset) >= behaviour.cutAfterBytes)
                        return false;
                    size_t n = std::min<size_t>(want, 65536);
                    if (behaviour.bytesPerSecond > 0)
                        n = std::min<size_t>(n, static_cast<size_t>(std::max(1, behaviour.bytesPerSecond / 10)));
                    if (behaviour.cutAfterBytes >= 0)
                        n = std::min<size_t>(n, static_cast<size_t>(behaviour.cutAfterBytes) - offset);
                    std::vector<char> chunk(n);
                    for (size_t i = 0; i < n; ++i)
                        chunk[i] = static_cast<char>(contentByte(first + static_cast<int64_t>(offset + i)));
                    if (!sink.write(chunk.data(), n))
                        return false;
                    if (behaviour.bytesPerSecond > 0 && !waitOrStop(100))
                        return false;
                    return true;
                });
        } else if (path.rfind("/events/", 0) == 0) {
            std::pair<std::vector<EventStep>, bool> script;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                auto it = events_.find(path.substr(8));
                if (it == events_.end()) {
                    res.status = 404;
                    return;
                }
                script = it->second;
            }
            auto steps = std::make_shared<std::pair<std::vector<EventStep>, bool>>(std::move(script));
            auto next = std::make_shared<size_t>(0);
            res.status = 200;
            res.set_header("Cache-Control", "no-cache");
            res.set_chunked_content_provider("text/event-stream",
                [this, steps, next](size_t, httplib::DataSink& sink) {
                    if (*next < steps->first.size()) {
                        const auto& step = steps->first[(*next)++];
                        if (step.delayMs > 0 && !waitOrStop(step.delayMs))
                            return false;
                        return sink.write(step.text.data(), step.text.size());
                    }
                    if (steps->second) {
                        std::unique_lock<std::mutex> lock(mutex_);
                        wake_.wait(lock, [this] { return stopping_; });
                        return false;
                    }
                    sink.done();
                    return true;
                });
        } else {
            res.status = 404;
            res.set_content("not found", "text/plain");
        }
    };
    // Bodies are read raw, so that multipart uploads can be checked byte by byte.
    auto withBody = [handler](const httplib::Request& req, httplib::Response& res,
                              const httplib::ContentReader& reader) {
        std::string body;
        if (req.is_multipart_form_data()) {
            // The parts are logged one after the other, without the boundary.
            reader(
                [&body](const httplib::MultipartFormData& part) {
                    body += "Content-Disposition: form-data; name=\"" + part.name + "\"";
                    if (!part.filename.empty())
                        body += "; filename=\"" + part.filename + "\"";
                    if (!part.content_type.empty())
                        body += "\r\nContent-Type: " + part.content_type;
                    body += "\r\n\r\n";
                    return true;
                },
                [&body](const char* data, size_t n) {
                    body.append(data, n);
                    return true;
                });
            // Each part's data ends where the next part's header starts.
            std::string withEnds;
            const std::string marker = "Content-Disposition: form-data; name=";
            for (size_t at = 0; at < body.size();) {
                const auto next = body.find(marker, at + 1);
                const auto end = next == std::string::npos ? body.size() : next;
                withEnds += body.substr(at, end - at) + "\r\n";
                at = end;
            }
            body = withEnds;
        } else {
            reader([&body](const char* data, size_t n) {
                body.append(data, n);
                return true;
            });
        }
        handler(req, body, res);
    };
    auto withoutBody = [handler](const httplib::Request& req, httplib::Response& res) {
        handler(req, req.body, res);
    };
    server_->Get(".*", withoutBody);
    server_->Delete(".*", withoutBody);
    server_->Options(".*", withoutBody);
    server_->Post(".*", withBody);
    server_->Put(".*", withBody);
    server_->Patch(".*", withBody);
}

}  // namespace oqtest
