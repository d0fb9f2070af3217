// The account panel's one action and the sign-in manager's notifications,
// for the native button and the page's `oqAccountAction` alike: signed out,
// it starts a device sign-in and opens the verification page; pending, it
// cancels the sign-in; signed in, it starts a sync at once.
//
// The editor owns one and gives it its panel refresh (`updateAccount`) and
// the way to show a sign-in error in the account line. The sign-in answer is
// posted to the message thread once more and does nothing once the owner is
// gone.
//
// Threads: the message thread only.
#pragma once

#include "net/auth_manager.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>

namespace oqhost {

class AccountActions {
  public:
    using Poster = std::function<void(std::function<void()>)>;
    // Opens a verification address in the browser (webview/launcher.h).
    using Opener = std::function<bool(const juce::String& address)>;

    struct Callbacks {
        std::function<void()> updateAccount;
        std::function<void(const juce::String& text)> showAccountError; // until the next refresh
        std::function<void(int minIntervalMs)> startSync;               // SyncService::start
    };

    AccountActions(oq::net::AuthManager& auth, Poster post, Callbacks callbacks, Opener open);
    ~AccountActions();
    AccountActions(const AccountActions&) = delete;
    AccountActions& operator=(const AccountActions&) = delete;

    // The button and `oqAccountAction`; refreshes the panel before returning.
    void onAccountClicked();
    // The sign-in manager's listener: a new state refreshes the panel, and a
    // sign-in (here or in another plug-in) starts a sync unless one ended
    // in the last 30 s.
    void authStateChanged(const juce::var& authState);

  private:
    void signInAnswered(const juce::var& result);
    void update() const {
        if (callbacks_.updateAccount) callbacks_.updateAccount();
    }

    oq::net::AuthManager& auth_;
    Poster post_;
    Callbacks callbacks_;
    Opener open_;
    std::shared_ptr<AccountActions*> alive_ = std::make_shared<AccountActions*>(this);
};

} // namespace oqhost
