#include "auth_manager.h"

#include "refresh_lock.h"

#include <chrono>
#include <cstdlib>
#include <thread>

namespace oq::net {

namespace {

const char* stateName(AuthManager::State s) {
    switch (s) {
    case AuthManager::State::Pending:
        return "pending";
    case AuthManager::State::SignedIn:
        return "signed-in";
    case AuthManager::State::SignedOut:
        break;
    }
    return "signed-out";
}

bool waitUntilIdle(const AuthManager::Lifetime& lifetime, int milliseconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (lifetime.inFlight.load() > 0) {
        if (milliseconds >= 0 && std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

} // namespace

AuthManager::AuthManager(AuthConfig cfg, CredentialStore& store, Clock clock, Options options)
    : config(std::move(cfg)), store_(store), clock_(std::move(clock)), options_(std::move(options)),
      watchKeychain(options_.watchKeychain) {
    if (options_.refreshLockFile == juce::File()) options_.refreshLockFile = defaultRefreshLockFile();
    if (!clock_) clock_ = [] { return juce::Time::currentTimeMillis(); };

    const auto read = store_.load();
    const auto stored = read.status == CredentialStatus::ok ? read.token : juce::String();
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        refreshToken = stored;
        // An unreadable store is not an empty one: the 5 s check adopts the
        // token once the store answers.
        keychainToken = stored;
    }
    if (watchKeychain) startTimer(options_.keychainCheckMs);
    if (stored.isNotEmpty()) {
        {
            std::lock_guard<std::mutex> lock(stateMutex);
            state = State::SignedIn;
        }
        spawn([this] { startupTask(); });
    }
}

AuthManager::~AuthManager() {
    shutdown();
    stopTimer();
    // Tasks hold `this`: none may outlive the manager. The group was
    // cancelled by shutdown(), so what is left is bounded by store calls.
    group.closeAndCancel();
    waitUntilIdle(*lifetime_, -1);
}

AuthManager& AuthManager::get() {
    static AuthManager instance(
        AuthConfig::shared(), credentials::defaultStore(), [] { return juce::Time::currentTimeMillis(); }, Options{});
    return instance;
}

void AuthManager::startupTask() {
    if (accessToken(false).isNotEmpty()) loadUser();
}

void AuthManager::addClient() {
    std::lock_guard<std::mutex> lock(clientMutex);
    if (clientCount++ == 0 && lifetime_->closing.load()) {
        group.closing.store(false);
        lifetime_->closing.store(false);
        if (watchKeychain) startTimer(options_.keychainCheckMs);
    }
}

void AuthManager::removeClient() {
    std::lock_guard<std::mutex> lock(clientMutex);
    if (clientCount == 0) return;
    if (--clientCount == 0) shutdown();
}

int AuthManager::addListener(std::function<void(juce::var)> listener) {
    std::lock_guard<std::mutex> lock(stateMutex);
    const int id = nextListenerId++;
    listeners[id] = std::move(listener);
    return id;
}

void AuthManager::removeListener(int id) {
    std::lock_guard<std::mutex> lock(stateMutex);
    listeners.erase(id);
}

juce::var AuthManager::stateVar() const {
    auto* object = new juce::DynamicObject();
    juce::var out(object);
    if (juce::SystemStats::getEnvironmentVariable("ORQUILO_DEV_UI", {}) == "1") {
        object->setProperty("state", "signed-in");
        auto* placeholder = new juce::DynamicObject();
        placeholder->setProperty("name", "Layout check");
        placeholder->setProperty("email", "layout@localhost");
        placeholder->setProperty("initial", "D");
        object->setProperty("user", juce::var(placeholder));
        object->setProperty("configured", true);
        return out;
    }
    std::lock_guard<std::mutex> lock(stateMutex);
    object->setProperty("state", stateName(state));
    if (state == State::Pending) {
        if (auto* p = pending.getDynamicObject())
            for (auto& property : p->getProperties()) object->setProperty(property.name, property.value);
    }
    if (state == State::SignedIn) object->setProperty("user", user_);
    if (message.isNotEmpty()) object->setProperty("message", message);
    object->setProperty("configured", config.clientId.isNotEmpty());
    return out;
}

AuthManager::State AuthManager::currentState() const {
    std::lock_guard<std::mutex> lock(stateMutex);
    return state;
}

juce::var AuthManager::user() const {
    std::lock_guard<std::mutex> lock(stateMutex);
    return user_;
}

void AuthManager::setState(State s, const juce::var& info) {
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        state = s;
        pending = s == State::Pending ? info : juce::var();
        message = info.getProperty("message", juce::var()).toString();
    }
    notify();
}

bool AuthManager::setStateIf(int generation, State s, const juce::var& info) {
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        if (isStale(generation)) return false;
        state = s;
        pending = s == State::Pending ? info : juce::var();
        message = info.getProperty("message", juce::var()).toString();
    }
    notify();
    return true;
}

void AuthManager::postToMessageThread(std::function<void()> fn) {
    if (options_.post)
        options_.post(std::move(fn));
    else
        juce::MessageManager::callAsync(std::move(fn));
}

void AuthManager::notify() {
    auto lifetime = lifetime_;
    postToMessageThread([this, lifetime] {
        if (lifetime->closing.load()) return;
        deliver();
    });
}

void AuthManager::deliver() {
    const auto snapshot = stateVar();
    std::map<int, std::function<void(juce::var)>> copy;
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        copy = listeners;
    }
    for (auto& [id, listener] : copy)
        if (listener) listener(snapshot);
}

bool AuthManager::spawn(std::function<void()> task) {
    if (lifetime_->closing.load()) return false;
    spawnAlways(std::move(task));
    return true;
}

void AuthManager::spawnAlways(std::function<void()> task) {
    auto lifetime = lifetime_;
    lifetime->inFlight.fetch_add(1);
    std::thread([lifetime, task = std::move(task)] {
        task();
        lifetime->inFlight.fetch_sub(1);
    }).detach();
}

void AuthManager::shutdown() {
    if (lifetime_->closing.exchange(true)) return;
    signInGeneration_.fetch_add(1);
    stopTimer();
    if (!waitUntilIdle(*lifetime_, 1000)) {
        group.closeAndCancel();
        waitUntilIdle(*lifetime_, 3000);
    }
    std::lock_guard<std::mutex> lock(stateMutex);
    if (state == State::Pending) {
        state = State::SignedOut;
        pending = juce::var();
    }
}

void AuthManager::timerCallback() {
    // One check at a time: a store that answers slowly must not pile up checks.
    if (checkRunning_.exchange(true)) return;
    const bool started = spawn([this] {
        checkKeychain();
        checkRunning_.store(false);
    });
    if (!started) checkRunning_.store(false);
}

void AuthManager::checkKeychain() {
    const int generation = signInGeneration_.load();
    juce::String stored;
    State current;
    {
        // Under the refresh lock no grant, here or elsewhere, is between
        // presenting a token and storing its successor: the stored token is
        // the live one, and adopting it cannot race this process's own grant.
        RefreshLock lock(options_.refreshLockFile, 2000);
        if (!lock.mayProceed()) return;
        const auto read = store_.load();
        if (read.status == CredentialStatus::unavailable) return; // an unreadable store says nothing about the sign-in
        stored = read.status == CredentialStatus::ok ? read.token : juce::String();

        std::lock_guard<std::mutex> stateLock(stateMutex);
        if (stored == keychainToken) return;
        if (isStale(generation)) return; // a sign-in or sign-out of this process is under way
        keychainToken = stored;
        current = state;
        if (stored.isNotEmpty() && isSpent(stored)) return; // left by this process's own failed save or removal
        if (stored.isNotEmpty() && current == State::SignedIn) {
            // Another plug-in's grant spent the token held here.
            refreshToken = stored;
            return;
        }
    }
    if (stored.isEmpty()) {
        if (current == State::SignedIn) signOutLocally(generation, {}, false);
        return;
    }
    // Another plug-in signed in: a pending device sign-in here is superseded.
    const int adopted = signInGeneration_.fetch_add(1) + 1;
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        refreshToken = stored;
        token.clear();
        tokenExpiryMs = 0;
    }
    if (accessToken(false).isEmpty()) {
        // The adoption made a pending device sign-in of this process stale:
        // its task polls no more, so its code must not stay on show.
        bool wasPending = false;
        {
            std::lock_guard<std::mutex> lock(stateMutex);
            wasPending = state == State::Pending && !isStale(adopted);
        }
        if (wasPending) setStateIf(adopted, State::SignedOut, {});
        return;
    }
    loadUser();
    setStateIf(adopted, State::SignedIn, {});
}

void AuthManager::signOutLocally(int generation, const juce::String& text, bool removeItem) {
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        if (isStale(generation)) return;
        signInGeneration_.fetch_add(1);
        refreshToken.clear();
        token.clear();
        tokenExpiryMs = 0;
        user_ = juce::var();
        state = State::SignedOut;
        pending = juce::var();
        message = text;
    }
    if (removeItem && store_.remove() != CredentialStatus::unavailable) {
        // (An item left in place keeps keychainToken: the check must not
        // take the rejected token for another plug-in's sign-in.)
        std::lock_guard<std::mutex> lock(stateMutex);
        keychainToken.clear();
    }
    notify();
}

} // namespace oq::net
