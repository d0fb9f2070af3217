// Sign-in: thin layers over the process's sign-in manager. Every later
// change of the sign-in state reaches the page as the "auth" event (the
// bridge's listener), carrying the same object auth_state answers.
#include "bridge.h"
#include "natives.h"

#include "net/auth_manager.h"

namespace oq {

namespace {

bool hasError(const juce::var& result) {
    const auto* object = result.getDynamicObject();
    return object == nullptr || object->hasProperty("error");
}

} // namespace

void registerAuthNatives(Bridge& bridge) {
    bridge.add("auth_state", [&bridge](const Bridge::Args&, Bridge::Reply reply) { reply(bridge.auth().stateVar()); });

    // The options argument is accepted and never read. The answer is the
    // pending sign-in or {error}; a sign-in superseded before the identity
    // provider answered is never answered at all.
    bridge.add("auth_signInBrowser", [&bridge](const Bridge::Args&, Bridge::Reply reply) {
        auto& auth = bridge.auth();
        if (auth.config.clientId.isEmpty()) {
            reply(obj({{"error", oq::net::AuthManager::kNotConfigured}}));
            return;
        }
        // The manager answers on the message thread, perhaps after this
        // bridge is gone: the callback holds only the opener and the guarded
        // reply, never the bridge.
        auth.startDeviceSignIn([open = bridge.browserOpener(), reply](juce::var result) {
            if (!hasError(result)) {
                auto address = result.getProperty("completeUrl", {}).toString();
                if (address.isEmpty()) address = result.getProperty("url", {}).toString();
                // Opened even when the answer is then dropped (its window
                // closed): the user asked for the page.
                if (address.startsWithIgnoreCase("https://")) open(address);
            }
            reply(result);
        });
    });

    bridge.add("auth_cancel", [&bridge](const Bridge::Args&, Bridge::Reply reply) {
        bridge.auth().cancelSignIn();
        reply(okVar());
    });

    bridge.add("auth_signOut", [&bridge](const Bridge::Args&, Bridge::Reply reply) {
        bridge.auth().signOut();
        reply(okVar());
    });
}

} // namespace oq
