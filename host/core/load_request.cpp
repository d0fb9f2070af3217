// The host's answer to a slot load request: the package from the library,
// after a sync of the library from the user's account when it is missing.
#include "host/core/host.h"

#include "host/library/library.h"
#include "host/library/sync_service.h"
#include "net/auth_manager.h"

namespace oqhost {
namespace {

juce::String utf8(const char* text) {
    return juce::String(juce::CharPointer_UTF8(text));
}

} // namespace

juce::String Host::loadFromLibrary(const juce::String& id, const juce::String& version, const juce::String& name) {
    const juce::File file = libraryFileFor(isInstrument, id, version);
    if (!file.existsAsFile())
        return utf8("\xe2\x80\x9c") + (name.isEmpty() ? id : name) +
               utf8("\xe2\x80\x9d isn\xe2\x80\x99t in this computer\xe2\x80\x99s Library yet");
    const juce::String error = loadPluginFile(file);
    if (error.isEmpty() && beacon != nullptr) beacon->markDirty();
    return error;
}

void Host::loadRequested(const juce::var& request, std::function<void(juce::String)> reply) {
    const juce::String id = request["pluginId"].toString();
    const juce::String version = request["version"].toString();
    const juce::String name = request["name"].toString();
    if (id.isEmpty()) return reply("No plugin named");

    if (libraryFileFor(isInstrument, id, version).existsAsFile()) return reply(loadFromLibrary(id, version, name));
    if (libraryFileFor(!isInstrument, id, version).existsAsFile())
        return reply(isInstrument ? utf8("That\xe2\x80\x99s an effect: send it to a Orquilo FX")
                                  : utf8("That\xe2\x80\x99s an instrument: send it to a Orquilo Instrument"));

    oq::net::AuthManager& auth = account.auth ? account.auth() : oq::net::AuthManager::get();
    auth.addClient();
    if (auth.currentState() != oq::net::AuthManager::State::SignedIn) {
        auth.removeClient();
        // A package that turned up meanwhile and loaded needs no sign-in.
        juce::String result = loadFromLibrary(id, version, name);
        if (result.isNotEmpty()) result += ". Sign in to Orquilo to sync it.";
        return reply(result);
    }

    SyncService& sync = account.sync ? account.sync() : SyncService::get();
    auto post =
        account.post ? account.post : [](std::function<void()> fn) { juce::MessageManager::callAsync(std::move(fn)); };
    sync.addUser();
    auto listenerId = std::make_shared<int>(0);
    *listenerId = sync.addListener(
        [this, &sync, &auth, post, listenerId, hostAlive = alive, id, version, name, reply](const SyncReport& report) {
            sync.removeListener(*listenerId);
            // Not from inside the service's own dispatch: the last user
            // leaving joins the sync thread.
            post([&sync, &auth] {
                sync.removeUser();
                auth.removeClient();
            });
            if (!*hostAlive) return;
            juce::String result = loadFromLibrary(id, version, name);
            if (result.isNotEmpty() && report.signedOut) result = "Sign in to Orquilo in this plugin to sync it";
            reply(result);
        });
    // A run already going serves as well: its report is awaited.
    sync.start(0);
    if (!sync.isRunning()) {
        sync.removeListener(*listenerId);
        reply(loadFromLibrary(id, version, name));
        sync.removeUser();
        auth.removeClient();
    }
}

} // namespace oqhost
