// With no reachable Secret Service, the store reports "unavailable", which
// callers must not take for "signed out". This binary runs on its own so the
// process has never connected to a session bus.
#include "net/credential_store.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

TEST(SecretServiceStore, NoSessionBusIsUnavailable) {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/orquilo-test-bus", 1);
    ::unsetenv("DISPLAY");
    oq::net::SecretServiceStore store("com.orquilo.plugin.test-unavailable", 5000);
    const auto read = store.load();
    EXPECT_EQ(read.status, oq::net::CredentialStatus::unavailable);
    EXPECT_EQ(read.token, "");
    EXPECT_EQ(store.save("token"), oq::net::CredentialStatus::unavailable);
    EXPECT_EQ(store.remove(), oq::net::CredentialStatus::unavailable);
}

} // namespace
