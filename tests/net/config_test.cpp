// Service configuration from the environment.
#include "net/auth_config.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

using oq::net::AuthConfig;

// Holds the variables of one case and collects what fromEnvironment reports. build() passes two
// callbacks, a lookup in values and a sink that appends to warnings, so a test never depends on
// variables set in the real process.
struct Env {
    std::map<std::string, std::string> values;
    std::vector<juce::String> warnings;

    AuthConfig build() {
        return AuthConfig::fromEnvironment(
            [this](const char* name) {
                auto it = values.find(name);
                // A name that is absent and a name set to "" both arrive as an empty juce::String,
                // so fromEnvironment can't tell them apart through this lookup.
                return it == values.end() ? juce::String() : juce::String::fromUTF8(it->second.c_str());
            },
            [this](const juce::String& w) { warnings.push_back(w); });
    }
};

TEST(AuthConfig, DefaultsHaveTheirShape) {
    const auto d = AuthConfig::defaults();
    EXPECT_TRUE(d.issuer.startsWith("https://"));
    EXPECT_TRUE(d.issuer.endsWith("/oidc"));
    EXPECT_TRUE(d.resource.startsWith("https://"));
    EXPECT_FALSE(d.resource.fromFirstOccurrenceOf("://", false, false).containsChar('/'));
    EXPECT_TRUE(d.apiBase.startsWith("https://"));
    EXPECT_FALSE(d.apiBase.fromFirstOccurrenceOf("://", false, false).containsChar('/'));
    EXPECT_NE(d.apiBase, d.resource);
    EXPECT_EQ(d.clientId, "k7tmwz2rdh5nacf3xlu9j");
    EXPECT_EQ(d.scopes, "openid profile email offline_access");
}

TEST(AuthConfig, EnvironmentTable) {
    const auto d = AuthConfig::defaults();
    // The expected configuration is filled by position: issuer, resource, apiBase, clientId,
    // scopes. They are all strings, so two swapped values would still compile.
    struct Case {
        const char* name;
        std::map<std::string, std::string> env;
        AuthConfig expected;
        // One warning covers a whole build: the row "http elsewhere refused" has two refused
        // values and still expects a single entry.
        bool warns;
    };
    const Case cases[] = {
        {"nothing set", {}, d, false},
        {"empty values keep defaults",
         {{"ORQUILO_LOGTO_CLIENT_ID", ""},
          {"ORQUILO_LOGTO_ISSUER", ""},
          {"ORQUILO_API_RESOURCE", ""},
          {"ORQUILO_API_BASE", ""}},
         d,
         false},
        {"every variable",
         {{"ORQUILO_LOGTO_CLIENT_ID", "abc"},
          {"ORQUILO_LOGTO_ISSUER", "https://id.test/oidc/"},
          {"ORQUILO_API_RESOURCE", "https://api.test"},
          {"ORQUILO_API_BASE", "https://www.test/base///"}},
         {"https://id.test/oidc/", "https://api.test", "https://www.test/base", "abc", d.scopes},
         false},
        {"loopback http accepted",
         {{"ORQUILO_LOGTO_ISSUER", "http://127.0.0.1:8123/oidc"}, {"ORQUILO_API_BASE", "http://localhost:9000/"}},
         {"http://127.0.0.1:8123/oidc", d.resource, "http://localhost:9000", d.clientId, d.scopes},
         false},
        {"ipv6 loopback accepted",
         {{"ORQUILO_API_BASE", "http://[::1]:9000"}},
         {d.issuer, d.resource, "http://[::1]:9000", d.clientId, d.scopes},
         false},
        {"http elsewhere refused",
         {{"ORQUILO_LOGTO_ISSUER", "http://id.test/oidc"}, {"ORQUILO_API_BASE", "http://www.test"}},
         d,
         true},
        {"loopback look-alikes refused",
         {{"ORQUILO_LOGTO_ISSUER", "http://127.0.0.1.evil.test/oidc"},
          {"ORQUILO_API_BASE", "http://localhost@evil.test"}},
         d,
         true},
        {"other schemes refused", {{"ORQUILO_API_BASE", "ftp://www.test"}}, d, true},
        {"only the unsafe value refused",
         {{"ORQUILO_LOGTO_ISSUER", "http://id.test/oidc"}, {"ORQUILO_API_BASE", "https://www.test"}},
         {d.issuer, d.resource, "https://www.test", d.clientId, d.scopes},
         true},
    };
    for (const auto& c : cases) {
        // A fresh Env for each row keeps warnings from adding up across rows.
        Env env{c.env, {}};
        const auto got = env.build();
        EXPECT_EQ(got.issuer, c.expected.issuer) << c.name;
        EXPECT_EQ(got.resource, c.expected.resource) << c.name;
        EXPECT_EQ(got.apiBase, c.expected.apiBase) << c.name;
        EXPECT_EQ(got.clientId, c.expected.clientId) << c.name;
        EXPECT_EQ(got.scopes, c.expected.scopes) << c.name;
        EXPECT_EQ(env.warnings.size(), c.warns ? 1u : 0u) << c.name;
    }
}

TEST(AuthConfig, WarningNamesTheVariablesOnly) {
    Env env{{{"ORQUILO_LOGTO_ISSUER", "http://id.test/secret-path"}, {"ORQUILO_API_BASE", "http://www.test"}}, {}};
    env.build();
    // Must be fatal, because the lines below index the first warning.
    ASSERT_EQ(env.warnings.size(), 1u);
    EXPECT_TRUE(env.warnings[0].contains("ORQUILO_LOGTO_ISSUER"));
    EXPECT_TRUE(env.warnings[0].contains("ORQUILO_API_BASE"));
    EXPECT_FALSE(env.warnings[0].contains("secret-path"));
}

TEST(AuthConfig, ScopesCannotBeChanged) {
    // Neither name may have an effect: the scopes are fixed and not read from the environment.
    Env env{{{"ORQUILO_SCOPES", "admin"}, {"ORQUILO_LOGTO_SCOPES", "admin"}}, {}};
    EXPECT_EQ(env.build().scopes, "openid profile email offline_access");
}

} // namespace
