// Storage of the signed-in user's refresh token, shared by every Orquilo
// plug-in of the user. The interface lets the sign-in manager run against the
// Secret Service in the plug-ins and against memory in tests.
//
// A read tells "no item" apart from "store unavailable": an unavailable store
// must never be taken for a sign-out. A save replaces the item in one step, so
// another plug-in never reads "signed out" in between.
//
// Threads: calls block (the Secret Service is a D-Bus round trip, bounded by
// a time-out); call them off the message thread and without holding locks of
// your own. Implementations are safe to call from any thread.
#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <mutex>
#include <optional>

namespace oq::net {

enum class CredentialStatus {
    ok,          // done (load: token holds the stored value)
    noItem,      // load/remove: nothing is stored
    unavailable, // the store could not be reached or refused the call
};

struct CredentialRead {
    CredentialStatus status = CredentialStatus::unavailable;
    juce::String token; // the stored token when status is ok
};

class CredentialStore {
  public:
    virtual ~CredentialStore() = default;
    virtual CredentialRead load() = 0;
    // Stores `token` (non-empty) in place of any stored one.
    virtual CredentialStatus save(const juce::String& token) = 0;
    // ok when an item was removed, noItem when there was none.
    virtual CredentialStatus remove() = 0;
};

// In memory, for tests; `setAvailable(false)` makes every call answer
// unavailable without changing the stored value.
class MemoryCredentialStore final : public CredentialStore {
  public:
    CredentialRead load() override;
    CredentialStatus save(const juce::String& token) override;
    CredentialStatus remove() override;
    void setAvailable(bool available);

  private:
    std::mutex mutex_;
    std::optional<juce::String> token_;
    bool available_ = true;
};

// The Secret Service (libsecret): one item with the attributes
// service = `service` and account = "refresh_token". Calls run one at a time
// per process and give up after `timeoutMs` (reported as unavailable).
class SecretServiceStore final : public CredentialStore {
  public:
    static constexpr const char* kDefaultService = "com.orquilo.plugin";
    static constexpr const char* kAccount = "refresh_token";
    static constexpr const char* kLabel = "Orquilo Plugin";

    explicit SecretServiceStore(juce::String service = kDefaultService, int timeoutMs = 10000);

    CredentialRead load() override;
    CredentialStatus save(const juce::String& token) override;
    CredentialStatus remove() override;

  private:
    juce::String service_;
    int timeoutMs_;
};

namespace credentials {

// The plug-ins' store: the Secret Service under the product's service name.
CredentialStore& defaultStore();

inline CredentialRead load() {
    return defaultStore().load();
}
inline CredentialStatus save(const juce::String& refreshToken) {
    return defaultStore().save(refreshToken);
}
inline CredentialStatus remove() {
    return defaultStore().remove();
}

} // namespace credentials

} // namespace oq::net
