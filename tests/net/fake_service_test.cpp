// The loopback fake behaves like the services the client talks to: the
// identity provider's grants with rotation and reuse detection, the account
// endpoint, uploads, ranged downloads and event streams.
#include "fakes/fake_service.h"
#include "net/http.h"

#include <gtest/gtest.h>

namespace {

using oqtest::FakeService;

// Posts a url-encoded form to the fake and blocks until the answer is in. The path is appended to
// the base URL as it stands, so callers start it with a slash. The response comes back whole,
// because the tests check both the status and the JSON error in the body.
oq::net::Response postForm(const FakeService& fake, const std::string& path, juce::StringPairArray fields) {
    oq::net::Request r;
    r.method = "POST";
    r.url = juce::URL(juce::String(fake.baseUrl() + path));
    r.body = oq::net::formEncode(fields);
    r.contentType = "application/x-www-form-urlencoded";
    return oq::net::send(r);
}

// Lets a test write its form inline. StringPairArray::set replaces the value of a name already
// present, and by default compares names without regard to case, so a repeated name keeps its last
// value instead of being sent twice.
juce::StringPairArray fields(std::initializer_list<std::pair<const char*, juce::String>> list) {
    juce::StringPairArray pairs;
    for (auto& [k, v] : list) pairs.set(k, v);
    return pairs;
}

// Walks one device code through its whole life in a fixed order: pending, told to slow down,
// approved, exchanged for tokens, refused. Each step depends on the state the one before left in
// the fake.
TEST(FakeService, DeviceFlow) {
    FakeService fake;
    const auto start = postForm(fake, "/oidc/device/auth",
                                fields({{"client_id", "c"}, {"scope", "openid offline_access"}, {"resource", "r"}}));
    ASSERT_EQ(start.status, 200);
    const auto answer = juce::JSON::parse(start.body);
    const auto device = answer["device_code"].toString();
    ASSERT_TRUE(device.isNotEmpty());
    EXPECT_TRUE(answer["verification_uri_complete"].toString().contains(answer["user_code"].toString()));
    // The log gives back the decoded field: the space went out as %20 and is compared here as a
    // space.
    EXPECT_EQ(fake.requestsTo("/oidc/device/auth").at(0).formField("scope"), "openid offline_access");

    // Each call sends a new token request with the same device code, so the differing answers
    // below come from the state of the fake, not from the request.
    auto poll = [&] {
        return postForm(
            fake, "/oidc/token",
            fields({{"grant_type", "urn:ietf:params:oauth:grant-type:device_code"}, {"device_code", device}}));
    };
    EXPECT_EQ(juce::JSON::parse(poll().body)["error"].toString(), "authorization_pending");
    // Holds for one poll: the next one gets slow_down, and the one after the approval already gets
    // its tokens.
    fake.slowDownOnce();
    EXPECT_EQ(juce::JSON::parse(poll().body)["error"].toString(), "slow_down");
    fake.approveDevice();
    const auto tokens = poll();
    ASSERT_EQ(tokens.status, 200);
    const auto access = juce::JSON::parse(tokens.body)["access_token"].toString();
    EXPECT_TRUE(fake.isAccessTokenValid(access.toStdString()));
    EXPECT_EQ(poll().status, 400) << "a device code is used once";
}

TEST(FakeService, DeniedAndExpiredCodes) {
    // Round 0 expires the code and round 1 denies it. Each round has its own fake, so the first
    // outcome can't leak into the second.
    for (int denied = 0; denied < 2; ++denied) {
        FakeService fake;
        const auto device = juce::JSON::parse(postForm(fake, "/oidc/device/auth", {}).body)["device_code"].toString();
        // Has to come before the poll below, since a code that is still undecided answers
        // authorization_pending instead.
        denied ? fake.denyDevice() : fake.expireDevice();
        const auto r =
            postForm(fake, "/oidc/token",
                     fields({{"grant_type", "urn:ietf:params:oauth:grant-type:device_code"}, {"device_code", device}}));
        EXPECT_EQ(r.status, 400);
        EXPECT_EQ(juce::JSON::parse(r.body)["error"].toString(), denied ? "access_denied" : "expired_token");
    }
}

TEST(FakeService, RefreshRotatesAndReuseRevokesTheSignIn) {
    FakeService fake;
    // The pair holds the access token first and the refresh token second.
    const auto [access, first] = fake.issueTokens();
    auto refresh = [&](const std::string& token) {
        return postForm(fake, "/oidc/token",
                        fields({{"grant_type", "refresh_token"}, {"refresh_token", juce::String(token)}}));
    };
    const auto r1 = refresh(first);
    ASSERT_EQ(r1.status, 200);
    const auto second = juce::JSON::parse(r1.body)["refresh_token"].toString().toStdString();
    EXPECT_NE(second, first);
    EXPECT_FALSE(fake.isRefreshTokenActive(first));
    EXPECT_TRUE(fake.isRefreshTokenActive(second));

    // The first token was spent by the refresh above. Presenting it again has to fail and also end
    // the tokens that came from it.
    const auto reuse = refresh(first);
    EXPECT_EQ(reuse.status, 400);
    EXPECT_EQ(juce::JSON::parse(reuse.body)["error"].toString(), "invalid_grant");
    EXPECT_FALSE(fake.isRefreshTokenActive(second)) << "reuse revokes the whole sign-in";
    EXPECT_FALSE(fake.isAccessTokenValid(access));
    // The second token was never spent, yet it is refused, because the reuse of the first one
    // ended the sign-in both belong to.
    EXPECT_EQ(refresh(second).status, 400);
}

TEST(FakeService, RevocationAndAccount) {
    FakeService fake;
    const auto [access, refreshToken] = fake.issueTokens();
    // This request is sent twice unchanged, with 200 before the revocation and 401 after it, so
    // the change in the answer comes from the revocation alone.
    oq::net::Request account;
    account.url = juce::URL(juce::String(fake.baseUrl() + "/api/account"));
    account.headers.add(juce::String("Authorization: Bearer ") + juce::String(access));
    const auto me = oq::net::send(account);
    ASSERT_EQ(me.status, 200);
    EXPECT_EQ(juce::JSON::parse(me.body)["user"]["email"].toString(), "ada@example.com");

    // Only the refresh token is named here; the 401 below shows that the access token issued with
    // it stops working too.
    EXPECT_EQ(postForm(fake, "/oidc/token/revocation",
                       fields({{"token", juce::String(refreshToken)}, {"token_type_hint", "refresh_token"}}))
                  .status,
              200);
    EXPECT_EQ(fake.revokedRefreshTokens(), std::vector<std::string>{refreshToken});
    EXPECT_EQ(oq::net::send(account).status, 401);
}

TEST(FakeService, RangedDownloadsOfSyntheticContent) {
    FakeService fake;
    oq::net::Request r;
    r.url = juce::URL(juce::String(fake.baseUrl() + "/files/5000"));
    // Both ends of a byte range are inclusive, so 1000-1009 asks for ten bytes. The total of 5000
    // in Content-Range is the number in the path.
    r.headers.add("Range: bytes=1000-1009");
    const auto part = oq::net::send(r);
    ASSERT_EQ(part.status, 206);
    EXPECT_EQ(part.headers["Content-Range"], "bytes 1000-1009/5000");
    // The body is binary; compare through the log-free route: a whole download.
    fake.setDownloadBehaviour({true, 1, -1, 0});
    EXPECT_EQ(oq::net::send(r).status, 500) << "first request fails";
    // The request still carries its Range header; a 200 in place of the earlier 206 shows that the
    // fake now answers with the whole content.
    const auto whole = oq::net::send(r);
    EXPECT_EQ(whole.status, 200) << "Range ignored";
}

TEST(FakeService, EventStreamFromAScript) {
    FakeService fake;
    fake.setEventScript("job", {{0, ": keepalive\n\n"}, {10, "event: progress\ndata: 50\n\n"}, {10, "data: done\n\n"}},
                        false);
    oq::net::Request r;
    r.url = juce::URL(juce::String(fake.baseUrl() + "/events/job"));
    // Returns once the stream has ended, with the three scripted texts joined in order. The
    // keepalive comment is still in the body, as send passes the stream on without parsing its
    // events.
    const auto response = oq::net::send(r);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, ": keepalive\n\nevent: progress\ndata: 50\n\ndata: done\n\n");
}

} // namespace
