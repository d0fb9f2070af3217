#include "host/editor/account_actions.h"

#include "host/editor/account_panel.h"

namespace oqhost {

AccountActions::AccountActions(oq::net::AuthManager& auth, Poster post, Callbacks callbacks, Opener open)
    : auth_(auth), post_(std::move(post)), callbacks_(std::move(callbacks)), open_(std::move(open)) {}

AccountActions::~AccountActions() {
    alive_.reset();
}

void AccountActions::onAccountClicked() {
    switch (auth_.currentState()) {
    case oq::net::AuthManager::State::SignedIn:
        if (callbacks_.startSync) callbacks_.startSync(0);
        break;
    case oq::net::AuthManager::State::Pending:
        // Advances the sign-in generation, so the polling sign-in stops at
        // its next check, and leaves the pending state.
        auth_.cancelSignIn();
        break;
    case oq::net::AuthManager::State::SignedOut: {
        std::weak_ptr<AccountActions*> weak = alive_;
        auto post = post_;
        // Posted once more, so that an error shows after this click's refresh.
        auto callback = [weak, post](juce::var result) {
            post([weak, result] {
                if (const auto self = weak.lock()) (*self)->signInAnswered(result);
            });
        };
        // The manager answers a build without a client identifier at once
        // with its configuration text.
        auth_.startDeviceSignIn(std::move(callback));
        break;
    }
    }
    update();
}

void AccountActions::authStateChanged(const juce::var& authState) {
    update();
    if (authStateStartsSync(authState) && callbacks_.startSync) callbacks_.startSync(kSignedInSyncIntervalMs);
}

void AccountActions::signInAnswered(const juce::var& result) {
    if (result.hasProperty("error")) {
        if (callbacks_.showAccountError) callbacks_.showAccountError(result["error"].toString());
        return;
    }
    auto address = result.getProperty("completeUrl", juce::var()).toString();
    if (address.isEmpty()) address = result.getProperty("url", juce::var()).toString();
    if (address.isNotEmpty() && open_) open_(address);
    update();
}

} // namespace oqhost
