// The fake identity provider: device authorisation (RFC 8628), the token
// endpoint with the device_code and refresh_token grants (refresh tokens
// rotate, and a spent one presented again revokes its whole sign-in) and
// revocation; with the controls tests use to approve, deny or expire codes.
#include "fakes/fake_routes.h"

namespace oqtest {

// A sign-in is a "family", an index into families_ that its access and refresh tokens carry.
// Revoking sets one flag there, which ends all of that sign-in's tokens at once.
void FakeService::addIdentityRoutes(std::vector<Route>& routes) {
    routes.push_back({"POST", std::regex("/oidc/device/auth"), [this](const Call&, httplib::Response& res) {
                          // Held while newToken and baseUrl run, so neither may lock mutex_
                          // itself.
                          std::lock_guard<std::mutex> lock(mutex_);
                          const auto device = newToken("dc");
                          const auto user = "USER-" + std::to_string(counter_);
                          deviceCodes_[device] = {user};
                          fake::json(res, 200,
                                     "{\"device_code\":" + fake::jsonString(device) +
                                         ",\"user_code\":" + fake::jsonString(user) + ",\"verification_uri\":" +
                                         fake::jsonString(baseUrl() + "/device") + ",\"verification_uri_complete\":" +
                                         fake::jsonString(baseUrl() + "/device?user_code=" + user) +
                                         ",\"expires_in\":600,\"interval\":1}");
                      }});
    routes.push_back(
        {"POST", std::regex("/oidc/token"), [this](const Call& call, httplib::Response& res) {
             // One lock covers both the lookup and the change, so two requests with the same
             // refresh token cannot both find it unspent. Nothing called from here may lock mutex_
             // again, which rules out isAccessTokenValid.
             std::lock_guard<std::mutex> lock(mutex_);
             const auto grant = call.field("grant_type");
             auto issue = [&](int family) {
                 auto access = newToken("at");
                 auto refresh = newToken("rt");
                 accessTokens_[access] = family;
                 refreshTokens_[refresh] = {family, false};
                 return std::make_pair(access, refresh);
             };
             if (grant == "urn:ietf:params:oauth:grant-type:device_code") {
                 auto it = deviceCodes_.find(call.field("device_code"));
                 // A used code is refused like an unknown one, so each code yields tokens once.
                 if (it == deviceCodes_.end() || it->second.state == DeviceCode::State::used) {
                     fake::json(res, 400, "{\"error\":\"invalid_grant\"}");
                 } else if (it->second.state == DeviceCode::State::pending) {
                     fake::json(res, 400,
                                slowDown_ ? "{\"error\":\"slow_down\"}" : "{\"error\":\"authorization_pending\"}");
                     // Cleared by the first poll of a pending code; polls of codes in other states
                     // leave it set.
                     slowDown_ = false;
                 } else if (it->second.state == DeviceCode::State::denied) {
                     fake::json(res, 400, "{\"error\":\"access_denied\"}");
                 } else if (it->second.state == DeviceCode::State::expired) {
                     fake::json(res, 400, "{\"error\":\"expired_token\"}");
                 } else {
                     it->second.state = DeviceCode::State::used;
                     // The index is taken before the push: with two sign-ins present, the new one
                     // is number 2.
                     const int family = static_cast<int>(families_.size());
                     families_.push_back({});
                     auto [access, refresh] = issue(family);
                     fake::json(res, 200,
                                "{\"access_token\":" + fake::jsonString(access) + ",\"refresh_token\":" +
                                    fake::jsonString(refresh) + ",\"expires_in\":3600,\"token_type\":\"Bearer\"}");
                 }
             } else if (grant == "refresh_token") {
                 auto it = refreshTokens_.find(call.field("refresh_token"));
                 // Revocation is tested before reuse, so only the first replay counts as one.
                 // Presenting a spent token twice adds one entry to reused_ but two to
                 // refusedGrants_.
                 if (it == refreshTokens_.end() || families_[static_cast<size_t>(it->second.family)].revoked) {
                     ++refusedGrants_;
                     fake::json(res, 400, "{\"error\":\"invalid_grant\"}");
                 } else if (it->second.spent) {
                     // A spent token presented again: the whole sign-in is revoked.
                     families_[static_cast<size_t>(it->second.family)].revoked = true;
                     reused_.push_back(it->first);
                     ++refusedGrants_;
                     fake::json(res, 400,
                                "{\"error\":\"invalid_grant\",\"error_description\":\"refresh token reused\"}");
                 } else {
                     const int family = it->second.family;
                     // With rotation off, the same refresh token is returned and stays usable.
                     std::string refresh = it->first;
                     // Access tokens issued earlier stay valid; a refresh adds one and withdraws
                     // none.
                     auto access = newToken("at");
                     accessTokens_[access] = family;
                     if (rotate_) {
                         it->second.spent = true;
                         refresh = newToken("rt");
                         refreshTokens_[refresh] = {family, false};
                     }
                     fake::json(res, 200,
                                "{\"access_token\":" + fake::jsonString(access) + ",\"refresh_token\":" +
                                    fake::jsonString(refresh) + ",\"expires_in\":3600,\"token_type\":\"Bearer\"}");
                 }
             } else {
                 fake::json(res, 400, "{\"error\":\"unsupported_grant_type\"}");
             }
         }});
    routes.push_back({"POST", std::regex("/oidc/token/revocation"), [this](const Call& call, httplib::Response& res) {
                          std::lock_guard<std::mutex> lock(mutex_);
                          const auto token = call.field("token");
                          // Only refresh tokens are looked up here. An access token or an unknown
                          // one changes nothing and still gets 200, as RFC 7009 asks for invalid
                          // tokens.
                          if (auto it = refreshTokens_.find(token); it != refreshTokens_.end()) {
                              families_[static_cast<size_t>(it->second.family)].revoked = true;
                              revoked_.push_back(token);
                          }
                          res.status = 200;
                      }});
}

// Moves every code pending now; codes requested later start their own wait. As approve, deny and
// expire touch only pending codes, the first of them to reach a code decides it.
void FakeService::approveDevice() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& [code, d] : deviceCodes_)
        if (d.state == DeviceCode::State::pending) d.state = DeviceCode::State::approved;
}

void FakeService::denyDevice() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& [code, d] : deviceCodes_)
        if (d.state == DeviceCode::State::pending) d.state = DeviceCode::State::denied;
}

void FakeService::expireDevice() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& [code, d] : deviceCodes_)
        if (d.state == DeviceCode::State::pending) d.state = DeviceCode::State::expired;
}

// A flag, not a count: two calls before the next pending poll give one slow_down.
void FakeService::slowDownOnce() {
    std::lock_guard<std::mutex> lock(mutex_);
    slowDown_ = true;
}

void FakeService::setRotateRefreshTokens(bool rotate) {
    std::lock_guard<std::mutex> lock(mutex_);
    rotate_ = rotate;
}

// Signs in without the device flow and returns the access token first, then the refresh token.
// Each call starts a new family, so revoking one sign-in leaves the others working.
std::pair<std::string, std::string> FakeService::issueTokens() {
    std::lock_guard<std::mutex> lock(mutex_);
    const int family = static_cast<int>(families_.size());
    families_.push_back({});
    auto access = newToken("at");
    auto refresh = newToken("rt");
    accessTokens_[access] = family;
    refreshTokens_[refresh] = {family, false};
    return {access, refresh};
}

// Time plays no part: the 3600 seconds told to clients are not enforced, and only revoking the
// sign-in ends a token.
bool FakeService::isAccessTokenValid(const std::string& token) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = accessTokens_.find(token);
    return it != accessTokens_.end() && !families_[static_cast<size_t>(it->second)].revoked;
}

// False for a token that is unknown, already exchanged under rotation, or part of a revoked
// sign-in.
bool FakeService::isRefreshTokenActive(const std::string& token) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = refreshTokens_.find(token);
    return it != refreshTokens_.end() && !it->second.spent &&
           !families_[static_cast<size_t>(it->second.family)].revoked;
}

// Holds tokens sent to the revocation endpoint, in order and with repeats; sign-ins revoked
// through reuse are listed by reusedRefreshTokens instead.
std::vector<std::string> FakeService::revokedRefreshTokens() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return revoked_;
}

std::vector<std::string> FakeService::reusedRefreshTokens() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return reused_;
}

// Counts refused refresh_token grants, whether unknown, revoked or reused; refused device codes
// are left out.
int FakeService::refusedRefreshGrants() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return refusedGrants_;
}

// Rotation spends one token for each it adds, so a sign-in counts once however often it was
// refreshed, and not at all once revoked.
int FakeService::activeRefreshTokenCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    int count = 0;
    for (auto& [token, r] : refreshTokens_)
        if (!r.spent && !families_[static_cast<size_t>(r.family)].revoked) ++count;
    return count;
}

} // namespace oqtest
