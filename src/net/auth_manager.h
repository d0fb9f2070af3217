// The owner of the user's sign-in in one plug-in process: configuration,
// sign-in state, access and refresh tokens, the user's profile, listeners and
// clients, the detached tasks that do the slow work, and the 5 s check of the
// shared stored refresh token through which the plug-ins follow each other's
// sign-ins and sign-outs.
//
// Threads:
//   message thread - addClient, removeClient, addListener, removeListener,
//                    stateVar, startDeviceSignIn, cancelSignIn, signOut, the
//                    timer; listener calls and sign-in callbacks arrive here.
//   worker threads - accessToken, loadUser (they block on the network).
// Locks: refreshMutex before stateMutex; stateMutex is never held across
// network requests, store calls, thread starts or listener calls. The
// cross-process refresh lock (refresh_lock.h) is taken after refreshMutex.
//
// One live refresh token per sign-in, across every process. The provider
// rotates the refresh token on every grant and revokes the whole sign-in when
// a spent one is presented again; all plug-ins share the one stored token.
// The rule that keeps them on the newest token:
//   - `keychainToken` is the stored token this process holds or has already
//     handled (loaded, written, adopted, read before a grant, or left behind
//     by a removal that failed): the 5 s check acts only on a stored token
//     that differs from it.
//   - `spentTokens` remembers the refresh tokens this process presented to
//     the provider or revoked. Such a token is never taken from the store: it
//     is there only because this process's own save or removal failed.
//   - A check that finds a new stored token while signed in ADOPTS it as the
//     refresh token: another process's grant spent the one held here. The
//     access token in memory belongs to the same sign-in and is kept.
//   - Before every grant, under the cross-process lock, the stored token is
//     presented instead of the held one whenever it is not a spent one; after
//     invalid_grant, a stored token other than the refused one that this
//     process never presented is tried once.
//   - Sign-out reads the store under the same lock: the live token is the
//     stored one when it differs from the held one and is not spent, else
//     the held one. The item is removed there, then the live token revoked.
// The check and the grant both hold the cross-process lock from reading the
// store to changing the tokens in memory, so neither acts on a store that a
// grant elsewhere is about to rotate.
//
// Sign-in generation: every sign-in start, cancel, sign-out and shut-down
// advances it. Work that began under one generation (a device sign-in, a
// token refresh, the adoption of another plug-in's sign-in) commits tokens,
// in memory and in the store, only while the generation is unchanged, so a
// sign-out can never be undone by an answer that arrives after it.
#pragma once

#include "auth_config.h"
#include "credential_store.h"
#include "http.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace oq::net {

class AuthManager : public juce::Timer {
  public:
    enum class State { SignedOut = 0, Pending = 1, SignedIn = 2 };

    // Shared with every spawned task and queued message, so they can tell
    // that the manager has closed without touching it.
    struct Lifetime {
        std::atomic<bool> closing{false};
        std::atomic<int> inFlight{0};
    };

    // Wall-clock milliseconds since 1970.
    using Clock = std::function<int64_t()>;
    // Runs a function on the message thread, later.
    using Poster = std::function<void(std::function<void()>)>;

    struct Options {
        bool watchKeychain = true;  // run the 5 s check of the stored token
        int keychainCheckMs = 5000; // its period (tests shorten it)
        juce::File refreshLockFile; // default: defaultRefreshLockFile()
        int refreshLockTimeoutMs = 120000;
        Poster post;                     // default: juce::MessageManager::callAsync
        std::function<void()> waitSlice; // one 100 ms wait of the device flow; default: sleep
    };

    static constexpr const char* kSignedOutMessage = "You were signed out. Sign in again to keep working.";
    static constexpr const char* kNotConfigured =
        "This build has no Orquilo sign-in app configured (ORQUILO_LOGTO_CLIENT_ID).";

    // Reads the store (blocking) and, when it holds a token, starts signed in
    // and spawns the start-up task. Tests build their own instances.
    AuthManager(AuthConfig config, CredentialStore& store, Clock clock, Options options);
    ~AuthManager() override;
    AuthManager(const AuthManager&) = delete;
    AuthManager& operator=(const AuthManager&) = delete;

    // The plug-in's instance: the process configuration, the Secret Service
    // and the system clock. Any thread; created on first use.
    static AuthManager& get();

    const AuthConfig config;

    void addClient();
    void removeClient(); // the last one shuts the manager down (blocks up to 4 s)
    int addListener(std::function<void(juce::var)> listener);
    void removeListener(int id);

    juce::var stateVar() const;
    State currentState() const;
    void setState(State state, const juce::var& info);
    void notify();
    // Runs `task` on a detached thread; false (task dropped) while closing.
    bool spawn(std::function<void()> task);
    void shutdown();
    void timerCallback() override;

    // Device authorisation sign-in.
    void startDeviceSignIn(std::function<void(juce::var)> callback);
    void cancelSignIn();

    // Tokens, profile and sign-out.
    juce::String accessToken(bool force);
    int refreshLocked(const juce::String& refreshToken); // 0 stored, 1 rejected, 2 other failure
    void loadUser();
    void signOut();

    // Inspection, for editors and tests.
    juce::var user() const;
    int signInGeneration() const { return signInGeneration_.load(); }
    int tasksInFlight() const { return lifetime_->inFlight.load(); }
    bool isClosing() const { return lifetime_->closing.load(); }

  private:
    int refreshLocked(const juce::String& refreshToken, int generation);
    void startupTask();
    void checkKeychain();
    void deviceSignInTask(int generation, std::function<void(juce::var)> callback);
    bool isStale(int generation) const { return signInGeneration_.load() != generation; }
    // Stores `state` only when the generation is still `generation`.
    bool setStateIf(int generation, State state, const juce::var& info);
    void postToMessageThread(std::function<void()> fn);
    // Like spawn, but also while closing (the removal of the stored token must
    // never be dropped).
    void spawnAlways(std::function<void()> task);
    void signOutLocally(int generation, const juce::String& message, bool removeItem);
    // Removes the item and revokes the live token of a sign-out (a task).
    void endSignIn(const juce::String& held);
    // Under stateMutex: whether this process presented or revoked `t`.
    bool isSpent(const juce::String& t) const;
    // Under stateMutex: records `t` as presented or revoked.
    void markSpent(const juce::String& t);
    void deliver();
    juce::String readKeychainToken() const;

    CredentialStore& store_;
    Clock clock_;
    Options options_;

    mutable std::mutex stateMutex;
    State state = State::SignedOut;
    juce::var pending;
    juce::var user_;
    juce::String message;
    juce::String token;
    int64_t tokenExpiryMs = 0;
    juce::String refreshToken;
    std::mutex refreshMutex;
    std::atomic<int> signInGeneration_{0};
    std::map<int, std::function<void(juce::var)>> listeners;
    int nextListenerId = 1;
    juce::String keychainToken;           // under stateMutex
    std::deque<juce::String> spentTokens; // under stateMutex; the newest last, a few kept
    std::shared_ptr<Lifetime> lifetime_ = std::make_shared<Lifetime>();
    std::mutex clientMutex;
    int clientCount = 0;
    bool watchKeychain;
    CancelGroup group;
    std::atomic<bool> checkRunning_{false};
};

// The profile object shown to pages and editors, built from the service's
// "user" object (outside input: texts are bounded, the image address is kept
// only when it is https).
juce::var makeAccountUser(const juce::var& profile);

// The PendingSignIn object of a device-authorisation answer; void when the
// verification address is not one the browser may open.
juce::var makePendingSignIn(const juce::var& answer);

} // namespace oq::net
