// Device authorisation sign-in (OAuth 2.0 device grant) of the sign-in manager.
#include "auth_manager.h"

#include "json_limits.h"
#include "refresh_lock.h"

#include <chrono>
#include <thread>

namespace oq::net {

namespace {

// Reads a number of seconds from a provider's answer. A missing or non-numeric value, such as the
// string "600", gives the fallback. Numbers are limited to -1 up to `maximum` before the cast, so
// 1e30 cannot overflow it; -50 becomes -1, and callers must cope with zero and -1.
int64_t secondsOr(const juce::var& answer, const char* key, int64_t fallback, int64_t maximum) {
    const auto value = answer.getProperty(key, juce::var());
    if (!(value.isInt() || value.isInt64() || value.isDouble())) return fallback;
    const auto seconds = static_cast<double>(value);
    // True for NaN alone, which has no meaningful integer value.
    if (seconds != seconds) return fallback;
    return static_cast<int64_t>(juce::jlimit(-1.0, static_cast<double>(maximum), seconds));
}

juce::String detailOf(const juce::var& answer) {
    const auto description = answer.getProperty("error_description", juce::var());
    const auto* object = answer.getDynamicObject();
    // The description wins when it is present and not null, otherwise the short error code is
    // used. An object or array yields an empty string, which callers can test for.
    const auto chosen = (object != nullptr && object->hasProperty("error_description") && !description.isVoid())
                            ? description
                            : answer.getProperty("error", juce::var());
    if (chosen.isObject() || chosen.isArray() || chosen.isVoid()) return {};
    return plainProviderText(chosen.toString());
}

juce::var errorObject(const juce::String& sentence) {
    // DynamicObject is reference counted; the returned var takes ownership, so nothing deletes it
    // by hand.
    auto* object = new juce::DynamicObject();
    object->setProperty("error", sentence);
    return juce::var(object);
}

juce::var messageObject(const juce::String& sentence) {
    auto* object = new juce::DynamicObject();
    object->setProperty("message", sentence);
    return juce::var(object);
}

} // namespace

// Builds the object the page shows while the user confirms the code. Returns a void var when the
// main address is refused; an unusable complete address merely falls back to the main one.
juce::var makePendingSignIn(const juce::var& answer) {
    const auto url = answer.getProperty("verification_uri", juce::var()).toString().trim();
    auto complete = answer.getProperty("verification_uri_complete", juce::var()).toString().trim();
    // The page opens these in the browser: only https (loopback http for tests).
    if (!isSafeServiceAddress(url) || url.length() > 2048) return {};
    if (complete.isEmpty() || !isSafeServiceAddress(complete) || complete.length() > 2048) complete = url;
    auto* object = new juce::DynamicObject();
    object->setProperty("code", plainProviderText(answer.getProperty("user_code", juce::var()).toString(), 64));
    object->setProperty("url", url);
    object->setProperty("completeUrl", complete);
    object->setProperty("expiresIn", static_cast<int>(secondsOr(answer, "expires_in", 600, 86400)));
    return juce::var(object);
}

void AuthManager::startDeviceSignIn(std::function<void(juce::var)> callback) {
    // This callback runs at once on the caller's thread, unlike the later ones, which are posted
    // to the message thread.
    if (config.clientId.isEmpty()) {
        if (callback) callback(errorObject(kNotConfigured));
        return;
    }
    // fetch_add returns the old value, so adding 1 gives this attempt its own number. Raising the
    // counter also makes an earlier attempt stale.
    const int generation = signInGeneration_.fetch_add(1) + 1;
    spawn([this, generation, callback = std::move(callback)] { deviceSignInTask(generation, callback); });
}

void AuthManager::cancelSignIn() {
    // Raised before the state is read, so a running task finds itself stale at its next check. A
    // state other than Pending is left as it is; cancelling does not sign out a signed-in user.
    signInGeneration_.fetch_add(1);
    bool wasPending = false;
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        wasPending = state == State::Pending;
    }
    if (wasPending) setState(State::SignedOut, {});
}

void AuthManager::deviceSignInTask(int generation, std::function<void(juce::var)> callback) {
    auto lifetime = lifetime_;
    auto postCallback = [this, lifetime, callback](juce::var value) {
        if (!callback) return;
        // The message may run after this task has ended, so it captures no `this` and looks at the
        // closing flag before calling back.
        postToMessageThread([lifetime, callback, value] {
            if (!lifetime->closing.load()) callback(value);
        });
    };
    const auto stale = [this, generation] { return isStale(generation); };

    juce::StringPairArray fields(true);
    fields.set("client_id", config.clientId);
    fields.set("scope", config.scopes);
    fields.set("resource", config.resource);
    const auto response = sendWithRetry(formPost(config.issuer + "/device/auth", fields, &group), {}, stale);
    // An attempt that was cancelled or replaced ends here without calling its callback.
    if (stale()) return;
    const auto answer = parseBoundedJson(response.body);
    const auto* object = answer.getDynamicObject();
    if (!isSuccess(response.status) || object == nullptr || !object->hasProperty("device_code")) {
        if (response.error == kCancelled) return;
        const auto detail = detailOf(answer);
        // Status 0 means no answer came. Otherwise the provider's text is shown, or the bare
        // status if there is none, as in "Sign-in couldn't start: 400".
        postCallback(errorObject(response.status == 0
                                     ? juce::String(kNoConnection)
                                     : "Sign-in couldn't start: " +
                                           (detail.isNotEmpty() ? detail : juce::String(response.status))));
        return;
    }
    const auto pendingSignIn = makePendingSignIn(answer);
    if (pendingSignIn.isVoid()) {
        postCallback(errorObject("Sign-in couldn't start: the sign-in address is not secure."));
        return;
    }
    if (!setStateIf(generation, State::Pending, pendingSignIn)) return;
    // The callback's last use: from here on the outcome is told through the state, not through the
    // callback.
    postCallback(pendingSignIn);

    const auto deviceCode = answer.getProperty("device_code", juce::var()).toString();
    int64_t interval = std::max<int64_t>(1, secondsOr(answer, "interval", 5, 3600));
    // clock_ counts milliseconds: an expires_in of 600 puts the deadline 600,000 ms ahead. Zero or
    // less makes the first check below end the sign-in as expired.
    const int64_t deadline = clock_() + secondsOr(answer, "expires_in", 600, 86400) * 1000;
    const auto wait =
        options_.waitSlice ? options_.waitSlice : [] { std::this_thread::sleep_for(std::chrono::milliseconds(100)); };

    for (;;) {
        if (clock_() >= deadline) {
            setStateIf(generation, State::SignedOut, messageObject("expired"));
            return;
        }
        // Waits in ten slices per second, so 5 s is 50 slices of 100 ms, and a cancel is noticed
        // within about one slice instead of a whole interval.
        for (int64_t slice = 0; slice < std::max<int64_t>(1, interval * 10); ++slice) {
            if (stale()) return;
            wait();
        }
        if (stale()) return;

        juce::StringPairArray poll(true);
        poll.set("grant_type", "urn:ietf:params:oauth:grant-type:device_code");
        poll.set("device_code", deviceCode);
        poll.set("client_id", config.clientId);
        poll.set("resource", config.resource);
        const auto reply = send(formPost(config.issuer + "/token", poll, &group));
        if (stale()) return; // tokens of a stale sign-in are discarded
        const auto tokens = parseBoundedJson(reply.body);
        const auto* tokenObject = tokens.getDynamicObject();

        if (isSuccess(reply.status) && tokenObject != nullptr && tokenObject->hasProperty("access_token")) {
            auto expires = secondsOr(tokens, "expires_in", 3600, 365LL * 24 * 3600);
            // A lifetime of zero or less would store a token that has already expired, so it is
            // replaced by an hour.
            if (expires <= 0) expires = 3600;
            const auto rotated = tokens.getProperty("refresh_token", juce::var()).toString();
            {
                // Committed and stored under the refresh lock and only while
                // the generation holds: a sign-out after this point removes
                // the item after it is written.
                RefreshLock lock(options_.refreshLockFile, options_.refreshLockTimeoutMs);
                {
                    // The stale check and the token writes share one hold of stateMutex. It is
                    // released before the store is called, because save() can block for seconds,
                    // and is taken again afterwards. The refresh lock is the outer one throughout.
                    std::lock_guard<std::mutex> stateLock(stateMutex);
                    if (isStale(generation)) return;
                    token = tokens.getProperty("access_token", juce::var()).toString();
                    tokenExpiryMs = clock_() + expires * 1000;
                    refreshToken = rotated;
                }
                // A store that cannot save leaves this process signed in; the
                // 5 s check compares against what the store really holds.
                const bool saved = rotated.isNotEmpty() && store_.save(rotated) == CredentialStatus::ok;
                std::lock_guard<std::mutex> stateLock(stateMutex);
                // After a failed save keychainToken keeps its old value, since the new token did
                // not reach the store. An answer without a refresh token sets it to empty.
                if (saved || rotated.isEmpty()) keychainToken = rotated;
            }
            // Runs after the refresh lock is released, and before SignedIn is set, so the tokens
            // are in place by the time the state changes.
            loadUser();
            setStateIf(generation, State::SignedIn, {});
            return;
        }

        const auto error = tokens.getProperty("error", juce::var()).toString();
        if (error == "authorization_pending") continue;
        if (error == "slow_down") {
            // Each such reply adds 5 s for the rest of this sign-in, 5 to 10 to 15, up to an hour.
            interval = std::min<int64_t>(interval + 5, 3600);
            continue;
        }
        if (error == "access_denied") {
            setStateIf(generation, State::SignedOut, messageObject("Sign-in was cancelled in the browser"));
            return;
        }
        if (error == "expired_token") {
            setStateIf(generation, State::SignedOut, messageObject("expired"));
            return;
        }
        if (reply.status == 0) continue; // lost connection: the deadline ends the sign-in
        // Errors not handled above, such as invalid_grant, end the sign-in; polling again with the
        // same device code is not tried.
        setStateIf(generation, State::SignedOut, messageObject("Sign-in failed: " + detailOf(tokens)));
        return;
    }
}

} // namespace oq::net
