// One native of the assistant's bridge, called as its page calls it, in a
// process of its own: the real processor, bridge and natives, a window whose
// face records nothing, and a sign-in manager that reaches nobody (its store
// in memory). Tests that run the instrument or the effect in another process
// use it as the assistant on the same computer: the folders (library, slots,
// data) come from the environment, as they do for any plug-in.
//
//   usage: oq_assistant_native_call <native> [<arguments as a JSON array>]
//
// Prints the answer as one JSON line and exits with 0; exits with 1 when no
// answer came within 30 s, 2 on a usage error.
#include <cstdlib>
#include <iostream>

#include "bridge.h"
#include "orquilo_processor.h"

#include "net/auth_manager.h"
#include "net/credential_store.h"
#include "net/json_text.h"

namespace {

// The window's face: it only keeps the natives the window offers.
class SilentFace : public oq::webview::PageFace {
  public:
    explicit SilentFace(oq::webview::Options o) : options(std::move(o)) {}
    void goToResourceRoot() override {}
    void emitEventIfBrowserIsVisible(const juce::Identifier&, const juce::var&) override {}
    oq::webview::Options options;
};

// The account service and the identity provider at a port nobody listens on.
oq::net::AuthConfig offlineConfig() {
    oq::net::AuthConfig config = oq::net::AuthConfig::current();
    config.apiBase = "http://127.0.0.1:9";
    config.issuer = "http://127.0.0.1:9/oidc";
    return config;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::cerr << "usage: oq_assistant_native_call <native> [<arguments as a JSON array>]\n";
        return 2;
    }
    const juce::String name = juce::String::fromUTF8(argv[1]);
    const juce::var args =
        argc == 3 ? juce::JSON::parse(juce::String::fromUTF8(argv[2])) : juce::var(juce::Array<juce::var>());
    if (!args.isArray()) {
        std::cerr << "the arguments are no JSON array\n";
        return 2;
    }

    const juce::ScopedJuceInitialiser_GUI gui;
    int status = 1;
    {
        oq::net::MemoryCredentialStore store;
        oq::net::AuthManager::Options authOptions;
        authOptions.watchKeychain = false;
        authOptions.refreshLockFile = juce::File::createTempFile("native-call.lock");
        oq::net::AuthManager auth(
            offlineConfig(), store, [] { return juce::Time::currentTimeMillis(); }, authOptions);

        SilentFace* face = nullptr;
        oq::BridgeServices services;
        services.auth = &auth;
        services.openInBrowser = [](const juce::String&) { return false; };
        services.editor.makeFace = [&face](const oq::webview::Options& o) {
            auto made = std::make_unique<SilentFace>(o);
            face = made.get();
            return made;
        };
        oq::ProcessorServices processorServices;
        processorServices.makeBridge = [services](oq::OrquiloProcessor& p) {
            return std::make_unique<oq::Bridge>(p, services);
        };
        auto processor = std::make_unique<oq::OrquiloProcessor>(std::move(processorServices));
        std::unique_ptr<juce::AudioProcessorEditor> editor(processor->createEditor());

        const oq::webview::NativeFunction* native = face != nullptr ? face->options.findNativeFunction(name) : nullptr;
        if (native == nullptr) {
            std::cerr << "no native " << name << "\n";
        } else {
            (*native)(*args.getArray(), [&status](juce::var answer) {
                std::cout << oq::net::toJsonText(answer) << std::endl;
                status = 0;
                juce::MessageManager::getInstance()->stopDispatchLoop();
            });
            if (status != 0) {
                // A hang guard, not a timing: the answer of a job comes later.
                juce::Timer::callAfterDelay(30000, [] { juce::MessageManager::getInstance()->stopDispatchLoop(); });
                juce::MessageManager::getInstance()->runDispatchLoop();
            }
        }
        editor.reset();
        processor.reset();
    }
    return status;
}
