// One plug-in process of the refresh race test: waits for the start signal,
// starts a sign-in manager on the shared store (its start-up task refreshes
// at once), asks for a token and prints it.
// Arguments: issuer apiBase storeFile lockFile readyFile goFile
#include "net/auth_manager.h"
#include "support/file_credential_store.h"

#include <chrono>
#include <cstdio>
#include <thread>

int main(int argc, char** argv) {
    if (argc != 7) return 2;
    oq::net::AuthConfig config;
    config.issuer = argv[1];
    config.resource = "https://api.orquilo.test";
    config.apiBase = argv[2];
    config.clientId = "k7tmwz2rdh5nacf3xlu9j";
    config.scopes = "openid profile email offline_access";
    oqtest::FileCredentialStore store{juce::File(argv[3])};

    juce::File(argv[5]).create();
    const juce::File go(argv[6]);
    for (int i = 0; i < 20000 && !go.exists(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));

    oq::net::AuthManager::Options options;
    options.watchKeychain = false;
    options.refreshLockFile = juce::File(argv[4]);
    options.post = [](std::function<void()>) {};
    juce::String token;
    {
        oq::net::AuthManager manager(config, store, {}, options);
        token = manager.accessToken(false);
        while (manager.tasksInFlight() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        token = manager.accessToken(false);
    }
    std::printf("%s\n", token.toRawUTF8());
    return token.isEmpty() ? 1 : 0;
}
