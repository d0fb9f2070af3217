// Access tokens, the user's profile and sign-out of the sign-in manager.
#include "auth_manager.h"

#include "json_limits.h"
#include "refresh_lock.h"

#include <algorithm>

namespace oq::net {

namespace {

constexpr int64_t kExpiryMarginMs = 60000;

// "expires_in" in seconds: 3600 when absent or not a sensible number.
int64_t expiresInSeconds(const juce::var& answer) {
    const auto value = answer.getProperty("expires_in", juce::var());
    if (!(value.isInt() || value.isInt64() || value.isDouble())) return 3600;
    const auto seconds = static_cast<double>(value);
    if (!(seconds > 0) || seconds > 365.0 * 24 * 3600) return 3600;
    return static_cast<int64_t>(seconds);
}

juce::String boundedText(const juce::var& v, int maxChars = 320) {
    if (v.isVoid() || v.isUndefined() || v.isObject() || v.isArray()) return {};
    return plainProviderText(v.toString(), maxChars);
}

} // namespace

juce::var makeAccountUser(const juce::var& profile) {
    auto* object = new juce::DynamicObject();
    juce::var out(object);
    const auto id = profile.getProperty("id", juce::var());
    object->setProperty("id", (id.isString() || id.isInt() || id.isInt64() || id.isDouble()) ? id : juce::var());

    const auto* p = profile.getDynamicObject();
    const bool hasName = p != nullptr && p->hasProperty("name");
    const auto rawName = boundedText(hasName ? profile.getProperty("name", {}) : profile.getProperty("username", {}));
    const auto email = boundedText(profile.getProperty("email", {}));
    auto name = rawName;
    if (name.isEmpty()) name = email.containsChar('@') ? email.upToFirstOccurrenceOf("@", false, false) : email;
    object->setProperty("name", name);
    object->setProperty("email", email);

    juce::String initial = "O";
    if (const auto n = rawName.trim(); n.isNotEmpty())
        initial = n.substring(0, 1).toUpperCase();
    else if (const auto e = email.trim(); e.isNotEmpty())
        initial = e.substring(0, 1).toUpperCase();
    object->setProperty("initial", initial);

    // Pages open and load only https addresses.
    const auto image = profile.getProperty("imageUrl", juce::var());
    const bool safeImage =
        image.isString() && image.toString().startsWithIgnoreCase("https://") && image.toString().length() <= 2048;
    object->setProperty("imageUrl", safeImage ? image : juce::var());
    return out;
}

juce::String AuthManager::readKeychainToken() const {
    std::lock_guard<std::mutex> lock(stateMutex);
    return keychainToken;
}

juce::String AuthManager::accessToken(bool force) {
    juce::String seen;
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        if (!force && token.isNotEmpty() && tokenExpiryMs - clock_() > kExpiryMarginMs) return token;
        seen = token;
    }

    std::lock_guard<std::mutex> refreshLock(refreshMutex);
    juce::String current;
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        // A refresh by another thread may have finished meanwhile; a forced
        // caller takes it only when it is not the token it was refused with.
        if (token.isNotEmpty() && tokenExpiryMs - clock_() > kExpiryMarginMs && (!force || token != seen)) return token;
        current = refreshToken;
    }
    if (current.isEmpty() || config.clientId.isEmpty()) return {};

    const int generation = signInGeneration_.load();
    RefreshLock lock(options_.refreshLockFile, options_.refreshLockTimeoutMs);
    if (!lock.mayProceed()) return {}; // another process holds the refresh too long: try later

    // Another plug-in may have rotated the token since this process last
    // looked: presenting the spent one would revoke the whole sign-in. The
    // stored token is presented unless this process spent it itself (its
    // save of the successor failed, so memory holds the newer token).
    const auto read = store_.load();
    if (read.status == CredentialStatus::ok && read.token.isNotEmpty()) {
        std::lock_guard<std::mutex> stateLock(stateMutex);
        if (isStale(generation) || refreshToken.isEmpty()) return {};
        if (read.token != refreshToken && !isSpent(read.token)) refreshToken = read.token;
        keychainToken = read.token;
        current = refreshToken;
    } else if (read.status == CredentialStatus::noItem && readKeychainToken().isNotEmpty()) {
        // The item this process saw was removed: another plug-in signed out.
        signOutLocally(generation, {}, false);
        {
            std::lock_guard<std::mutex> stateLock(stateMutex);
            keychainToken.clear();
        }
        return {};
    } else {
        std::lock_guard<std::mutex> stateLock(stateMutex);
        if (isStale(generation) || refreshToken.isEmpty()) return {};
        current = refreshToken; // a check may have adopted a newer one meanwhile
    }

    int result = refreshLocked(current, generation);
    if (result == 1) {
        // Rejected: another plug-in may have stored a newer token during the
        // grant. One this process never presented is tried once.
        const auto again = store_.load();
        bool retry = false;
        if (again.status == CredentialStatus::ok && again.token.isNotEmpty()) {
            std::lock_guard<std::mutex> stateLock(stateMutex);
            if (isStale(generation)) return {};
            retry = again.token != current && !isSpent(again.token);
            if (retry) refreshToken = again.token;
            keychainToken = again.token;
        }
        if (retry) result = refreshLocked(again.token, generation);
    }
    if (result == 0) {
        std::lock_guard<std::mutex> stateLock(stateMutex);
        return isStale(generation) ? juce::String() : token;
    }
    if (result == 1) signOutLocally(generation, kSignedOutMessage, true);
    return {};
}

bool AuthManager::isSpent(const juce::String& t) const {
    return std::find(spentTokens.begin(), spentTokens.end(), t) != spentTokens.end();
}

void AuthManager::markSpent(const juce::String& t) {
    // A token rotates at most once per grant: a handful covers every token
    // this process could still find in the store.
    constexpr size_t kKept = 16;
    if (t.isEmpty() || isSpent(t)) return;
    spentTokens.push_back(t);
    while (spentTokens.size() > kKept) spentTokens.pop_front();
}

int AuthManager::refreshLocked(const juce::String& sentToken) {
    return refreshLocked(sentToken, signInGeneration_.load());
}

int AuthManager::refreshLocked(const juce::String& sentToken, int generation) {
    juce::StringPairArray fields(true);
    fields.set("grant_type", "refresh_token");
    fields.set("refresh_token", sentToken);
    fields.set("client_id", config.clientId);
    fields.set("resource", config.resource);
    {
        // Spent from the moment it is sent, whatever the answer: a grant
        // whose answer is lost may still have rotated it.
        std::lock_guard<std::mutex> lock(stateMutex);
        markSpent(sentToken);
    }
    // Back-off waits end when the manager closes, so a shut-down or the
    // destructor does not wait out a provider's Retry-After.
    auto lifetime = lifetime_;
    const auto response = sendWithRetry(formPost(config.issuer + "/token", fields, nullptr), {},
                                        [lifetime] { return lifetime->closing.load(); });
    const auto answer = parseBoundedJson(response.body);

    const auto* object = answer.getDynamicObject();
    if (isSuccess(response.status) && object != nullptr && object->hasProperty("access_token")) {
        const auto access = answer.getProperty("access_token", {}).toString();
        const auto rotated = answer.getProperty("refresh_token", {}).toString();
        juce::String inUse;
        {
            std::lock_guard<std::mutex> lock(stateMutex);
            // A sign-out since the grant started: the answer must not sign
            // the user back in, here or (through the store) anywhere else.
            if (isStale(generation)) return 2;
            token = access;
            tokenExpiryMs = clock_() + expiresInSeconds(answer) * 1000;
            if (rotated.isNotEmpty()) refreshToken = rotated;
            inUse = refreshToken;
        }
        if (inUse.isNotEmpty() && inUse != sentToken && store_.save(inUse) == CredentialStatus::ok) {
            std::lock_guard<std::mutex> lock(stateMutex);
            keychainToken = inUse;
        }
        return 0;
    }
    const auto error = answer.getProperty("error", {}).toString();
    if ((response.status == 400 || response.status == 401) &&
        (error == "invalid_grant" || error == "invalid_client" || error == "unauthorized_client"))
        return 1;
    return 2;
}

void AuthManager::loadUser() {
    const int generation = signInGeneration_.load();
    const auto t = accessToken(false);
    if (t.isEmpty()) return;
    Request r;
    r.method = "GET";
    r.url = juce::URL(config.apiBase + "/api/account");
    r.headers.add("Authorization: Bearer " + t);
    r.headers.add("Accept: application/json");
    r.timeoutMs = 30000;
    r.group = &group;
    const auto response = sendWithRetry(r, {}, {});
    if (!isSuccess(response.status)) return;
    const auto answer = parseBoundedJson(response.body);
    const auto profile = makeAccountUser(answer.getProperty("user", juce::var()));
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        if (isStale(generation)) return;
        user_ = profile;
    }
    notify();
}

void AuthManager::endSignIn(const juce::String& held) {
    juce::String live = held;
    {
        // Under the refresh lock: a grant in another thread or process that
        // already passed its generation check stores first, and its token is
        // the one read, revoked and removed here.
        RefreshLock lock(options_.refreshLockFile, std::min(options_.refreshLockTimeoutMs, 15000));
        const auto read = store_.load();
        const auto stored = read.status == CredentialStatus::ok ? read.token : juce::String();
        {
            // The token held here may be stale: another plug-in's grant
            // spent it and stored its successor, which is the live one.
            std::lock_guard<std::mutex> stateLock(stateMutex);
            if (held.isNotEmpty() && stored.isNotEmpty() && stored != held && !isSpent(stored)) live = stored;
            markSpent(live);
        }
        const auto removed = store_.remove();
        std::lock_guard<std::mutex> stateLock(stateMutex);
        // An item the store could not remove is still this sign-in's token,
        // not another plug-in's new one: the 5 s check must not adopt it.
        if (removed == CredentialStatus::unavailable) {
            if (stored.isNotEmpty()) keychainToken = stored;
        } else {
            keychainToken.clear();
        }
    }
    if (live.isEmpty()) return;
    // Revoked after the removal: other plug-ins find the item gone at their
    // next check and sign out quietly, and no network wait holds the lock.
    juce::StringPairArray fields(true);
    fields.set("token", live);
    fields.set("token_type_hint", "refresh_token");
    fields.set("client_id", config.clientId);
    send(formPost(config.issuer + "/token/revocation", fields, &group));
}

void AuthManager::signOut() {
    juce::String held;
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        signInGeneration_.fetch_add(1);
        held = refreshToken;
        refreshToken.clear();
        token.clear();
        tokenExpiryMs = 0;
        user_ = juce::var();
    }
    // The store may block (D-Bus, the refresh lock): never on the message
    // thread. Always run, even while closing: the item must go.
    spawnAlways([this, held] { endSignIn(held); });
    setState(State::SignedOut, {});
}

} // namespace oq::net
