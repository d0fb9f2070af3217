/*
 * Keeps one token in memory or in the desktop's Secret Service, and answers with a status that
 * keeps a missing item apart from a store that did not answer. The libsecret calls share one path:
 * take the process-wide mutex, start a timer thread that cancels the call at the deadline, run the
 * blocking call, then turn its error and result into a status. An error, a cancel by the timer
 * included, becomes unavailable.
 */
#include "credential_store.h"

#include <libsecret/secret.h>

#include <chrono>
#include <condition_variable>
#include <thread>

namespace oq::net {

CredentialRead MemoryCredentialStore::load() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!available_) return {CredentialStatus::unavailable, {}};
    if (!token_) return {CredentialStatus::noItem, {}};
    return {CredentialStatus::ok, *token_};
}

CredentialStatus MemoryCredentialStore::save(const juce::String& token) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!available_) return CredentialStatus::unavailable;
    token_ = token;
    return CredentialStatus::ok;
}

CredentialStatus MemoryCredentialStore::remove() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!available_) return CredentialStatus::unavailable;
    // Removing twice gives ok and then noItem. Availability is tested before this, so an
    // unreachable store is not mistaken for an empty one.
    if (!token_) return CredentialStatus::noItem;
    token_.reset();
    return CredentialStatus::ok;
}

void MemoryCredentialStore::setAvailable(bool available) {
    std::lock_guard<std::mutex> lock(mutex_);
    available_ = available;
}

namespace {

const SecretSchema* schema() {
    // Items are matched by their attributes only, so the item stays the same
    // whatever schema name another tool would give it.
    static const SecretSchema s = {
        "com.orquilo.plugin.RefreshToken",
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
    };
    return &s;
}

// One Secret Service call at a time per process.
std::mutex& callMutex() {
    static std::mutex m;
    return m;
}

// Runs `call` with a cancellable that is cancelled after `timeoutMs`, so a
// Secret Service that never answers (for example one waiting on an unlock
// prompt nobody can see) cannot block the caller for long.
template <typename Call> auto withDeadline(int timeoutMs, Call&& call) {
    GCancellable* cancellable = g_cancellable_new();
    std::mutex m;
    std::condition_variable cv;
    // Guarded by m. The timer waits on this value and not on the bare signal, so a call that ends
    // before the timer starts waiting is still noticed.
    bool done = false;
    std::thread timer([&] {
        std::unique_lock<std::mutex> lock(m);
        if (!cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return done; }))
            g_cancellable_cancel(cancellable);
    });
    auto result = call(cancellable);
    {
        std::lock_guard<std::mutex> lock(m);
        done = true;
    }
    cv.notify_one();
    // The timer uses cancellable, m, cv and done from this frame, so it must have ended before the
    // object is released and the frame goes.
    timer.join();
    g_object_unref(cancellable);
    return result;
}

} // namespace

SecretServiceStore::SecretServiceStore(juce::String service, int timeoutMs)
    : service_(std::move(service)), timeoutMs_(timeoutMs) {}

CredentialRead SecretServiceStore::load() {
    // The deadline starts once this mutex is held. With 10,000 ms, a caller queued behind a call
    // that times out can wait about 10 s here and then up to 10 s for its own.
    std::lock_guard<std::mutex> lock(callMutex());
    return withDeadline(timeoutMs_, [&](GCancellable* cancellable) {
        GError* error = nullptr;
        gchar* secret = secret_password_lookup_sync(schema(), cancellable, &error, "service", service_.toRawUTF8(),
                                                    "account", kAccount, nullptr);
        CredentialRead read;
        // The secret is null after an error as well as for a missing item, so the error is tested
        // first; otherwise a time-out would read as noItem.
        if (error != nullptr) {
            g_error_free(error);
            read.status = CredentialStatus::unavailable;
        } else if (secret == nullptr) {
            read.status = CredentialStatus::noItem;
        } else {
            read.status = CredentialStatus::ok;
            read.token = juce::String::fromUTF8(secret);
        }
        // libsecret allocated the password, so its own free function must release it, which also
        // clears the memory. The token was copied into a juce::String before this.
        if (secret != nullptr) secret_password_free(secret);
        return read;
    });
}

CredentialStatus SecretServiceStore::save(const juce::String& token) {
    std::lock_guard<std::mutex> lock(callMutex());
    return withDeadline(timeoutMs_, [&](GCancellable* cancellable) {
        GError* error = nullptr;
        // Storing with the same attributes replaces the existing item's
        // secret in one step: readers see the old token or the new one.
        const gboolean stored =
            secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, kLabel, token.toRawUTF8(), cancellable,
                                       &error, "service", service_.toRawUTF8(), "account", kAccount, nullptr);
        if (error != nullptr) {
            g_error_free(error);
            return CredentialStatus::unavailable;
        }
        return stored ? CredentialStatus::ok : CredentialStatus::unavailable;
    });
}

CredentialStatus SecretServiceStore::remove() {
    std::lock_guard<std::mutex> lock(callMutex());
    return withDeadline(timeoutMs_, [&](GCancellable* cancellable) {
        GError* error = nullptr;
        // FALSE without an error means that nothing matched the attributes, hence noItem below. In
        // save() the same result counts as unavailable.
        const gboolean removed = secret_password_clear_sync(schema(), cancellable, &error, "service",
                                                            service_.toRawUTF8(), "account", kAccount, nullptr);
        if (error != nullptr) {
            g_error_free(error);
            return CredentialStatus::unavailable;
        }
        return removed ? CredentialStatus::ok : CredentialStatus::noItem;
    });
}

namespace credentials {

CredentialStore& defaultStore() {
    static SecretServiceStore store;
    return store;
}

} // namespace credentials

} // namespace oq::net
