// Builds sign-in managers against the loopback fake for tests: a
// configuration naming the fake, a store, a clock the test moves, a queued
// message thread and a private refresh-lock file.
#pragma once

#include "fakes/fake_service.h"
#include "net/auth_manager.h"
#include "support/manual_message_thread.h"

#include <atomic>
#include <memory>

namespace oqtest {

struct TestClock {
    std::atomic<int64_t> now{1'700'000'000'000};
    oq::net::AuthManager::Clock clock() {
        return [this] { return now.load(); };
    }
    void advanceSeconds(int64_t s) { now.fetch_add(s * 1000); }
};

// `r` answered after `ms` milliseconds.
inline ScriptedReply delayed(ScriptedReply r, int ms) {
    r.delayMs = ms;
    return r;
}

inline oq::net::AuthConfig configFor(const FakeService& fake) {
    oq::net::AuthConfig c;
    c.issuer = fake.issuer();
    c.resource = "https://api.orquilo.test";
    c.apiBase = fake.baseUrl();
    c.clientId = "k7tmwz2rdh5nacf3xlu9j";
    c.scopes = "openid profile email offline_access";
    return c;
}

class AuthFixture {
  public:
    explicit AuthFixture(FakeService& fake) : fake_(fake), folder_(juce::File::createTempFile("oq-auth")) {
        folder_.createDirectory();
    }
    ~AuthFixture() { folder_.deleteRecursively(); }

    oq::net::AuthManager::Options options() {
        oq::net::AuthManager::Options o;
        o.watchKeychain = false;
        o.refreshLockFile = folder_.getChildFile("refresh.lock");
        o.post = messages.poster();
        o.waitSlice = [this] {
            while (holdSlices.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            slices.fetch_add(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        };
        return o;
    }

    std::unique_ptr<oq::net::AuthManager> make(oq::net::CredentialStore& store) {
        return std::make_unique<oq::net::AuthManager>(configFor(fake_), store, clock.clock(), options());
    }

    // Waits for every task of `m` to end, running messages meanwhile.
    bool settle(oq::net::AuthManager& m) {
        return messages.runUntil([&] { return m.tasksInFlight() == 0; }) && messages.drain() >= 0;
    }

    juce::File folder() const { return folder_; }

    ManualMessageThread messages;
    TestClock clock;
    std::atomic<int> slices{0};          // device-flow waits made
    std::atomic<bool> holdSlices{false}; // while set, the device flow waits before polling

  private:
    FakeService& fake_;
    juce::File folder_;
};

} // namespace oqtest
