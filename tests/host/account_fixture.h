// The loopback account service with a user signed in (or not), for the
// library sync and audio refresh tests, and a throwaway folder.
#pragma once

#include "fakes/library_fake.h"
#include "support/auth_fixture.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <iomanip>
#include <sstream>

namespace oqtest {

struct TempFolder {
    juce::File dir = juce::File::createTempFile("oq-host");
    TempFolder() { dir.createDirectory(); }
    ~TempFolder() { dir.deleteRecursively(); }
};

class Account {
  public:
    explicit Account(bool signedIn = true) {
        if (signedIn) store.save(juce::String(fake.issueTokens().second));
        auth = fx.make(store);
        EXPECT_TRUE(fx.settle(*auth));
        fake.clearLog();
    }

    // A sign-in manager whose API base is a loopback port nobody listens on.
    std::unique_ptr<oq::net::AuthManager> offline() {
        auto config = configFor(fake);
        config.apiBase = "http://127.0.0.1:" + juce::String(closedPort());
        return std::make_unique<oq::net::AuthManager>(config, store, fx.clock.clock(), fx.options());
    }

    FakeLibrary& library() { return fake.library(); }
    size_t listings() const { return fake.requestsTo("/api/library").size(); }

    FakeService fake;
    AuthFixture fx{fake};
    oq::net::MemoryCredentialStore store;
    std::unique_ptr<oq::net::AuthManager> auth;

  private:
    static int closedPort() {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        socklen_t length = sizeof addr;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length);
        ::close(fd);
        return ntohs(addr.sin_port);
    }
};

// Creation times that sort like their numbers.
inline std::string createdAt(int n) {
    std::ostringstream s;
    s << "2026-01-01T00:00:00." << std::setw(6) << std::setfill('0') << n << "Z";
    return s.str();
}

// An audio item of the account library, number n.
inline FakeLibrary::Json audioJson(int n, const std::string& title = {}) {
    return {{"id", "aud-" + std::to_string(n)},
            {"createdAt", createdAt(n)},
            {"blobHash", "ab-" + std::to_string(n)},
            {"mimeType", "audio/wav"},
            {"displayName", title.empty() ? "Track " + std::to_string(n) : title},
            {"tags", FakeLibrary::Json::array()}};
}

} // namespace oqtest
