// The assistant's processor with its bridge and window, driven without a
// browser: a recording page in place of the web view (the same face seam the
// host window's tests use), a queued message thread the test drains, a
// sign-in manager of the test's own, private folders and settings, and a
// clock moved by hand. JUCE's message manager is this test thread
// (juce_environment.cpp); nothing dispatches JUCE's own queue.
#pragma once

#include "bridge.h"
#include "orquilo_editor.h"
#include "orquilo_processor.h"
#include "parked_bodies.h"

#include "files/prepared_files.h"
#include "files/settings.h"
#include "net/auth_manager.h"
#include "net/credential_store.h"
#include "support/manual_message_thread.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace oqtest {

using Event = std::pair<juce::String, juce::var>;

// What the page would see: events while the face is visible (the bridge
// drops them otherwise, as the real face does), and the answers of the calls
// it made through the natives it was given.
class RecordingPage : public oq::webview::PageFace {
  public:
    explicit RecordingPage(oq::webview::Options o = {}) : options(std::move(o)) { setVisible(true); }
    void goToResourceRoot() override { ++navigations; }
    void emitEventIfBrowserIsVisible(const juce::Identifier& id, const juce::var& payload) override {
        if (isVisible()) events.emplace_back(id.toString(), payload);
    }

    // Calls a native as the page would; its answers land in `answers`
    // (the transport's completion, which may be called from any thread).
    void call(const juce::String& name, juce::Array<juce::var> args = {}) {
        const auto* native = options.findNativeFunction(name);
        ASSERT_NE(native, nullptr) << name;
        (*native)(args, [answers = answers](juce::var v) {
            const std::lock_guard<std::mutex> lock(answers->mutex);
            answers->values.push_back(std::move(v));
        });
    }
    std::vector<juce::var> takeAnswers() {
        const std::lock_guard<std::mutex> lock(answers->mutex);
        return std::exchange(answers->values, {});
    }
    std::vector<Event> takeEvents() { return std::exchange(events, {}); }

    struct Answers {
        std::mutex mutex;
        std::vector<juce::var> values;
    };
    oq::webview::Options options;
    std::shared_ptr<Answers> answers = std::make_shared<Answers>();
    std::vector<Event> events;
    int navigations = 0;
};

// The names of events, in order.
inline juce::StringArray namesOf(const std::vector<Event>& events) {
    juce::StringArray names;
    for (const auto& e : events) names.add(e.first);
    return names;
}

// The keys of an answer object, in order.
inline juce::StringArray keysOf(const juce::var& v) {
    juce::StringArray keys;
    if (auto* object = v.getDynamicObject())
        for (const auto& p : object->getProperties()) keys.add(p.name.toString());
    return keys;
}

inline juce::String jsonOf(const juce::var& v) {
    return juce::JSON::toString(v, true);
}

// The hand-moved clock of the processor (previews' host silence) and of the
// window's drag throttle.
inline std::atomic<std::int64_t> gRigNow{1'000'000};
inline std::int64_t rigNow() noexcept {
    return gRigNow.load();
}

// A sign-in manager whose service answers nothing, with a throwaway store:
// the bridge needs one to register with, most tests only its state.
inline std::unique_ptr<oq::net::AuthManager> offlineAuth(oq::net::CredentialStore& store, ManualMessageThread& messages,
                                                         const juce::File& folder,
                                                         const juce::String& clientId = "rig-client",
                                                         const juce::String& apiBase = "http://127.0.0.1:9") {
    oq::net::AuthConfig config;
    config.issuer = "http://127.0.0.1:9/oidc";
    config.resource = "https://api.orquilo.test";
    config.apiBase = apiBase;
    config.clientId = clientId;
    config.scopes = "openid";
    oq::net::AuthManager::Options options;
    options.watchKeychain = false;
    options.refreshLockFile = folder.getChildFile("refresh.lock");
    options.post = messages.poster();
    return std::make_unique<oq::net::AuthManager>(
        config, store, [] { return juce::Time::currentTimeMillis(); }, options);
}

class BridgeRig {
  public:
    // `auth` null: an offline manager of the rig's own, whose service is at
    // `apiBase` (downloads may reach that origin on this machine).
    explicit BridgeRig(oq::net::AuthManager* auth = nullptr, const juce::String& apiBase = "http://127.0.0.1:9") {
        if (auth == nullptr) {
            ownAuth = offlineAuth(store, messages, home.root(), "rig-client", apiBase);
            auth = ownAuth.get();
        }
        bridgeServices.auth = auth;
        bridgeServices.post = messages.poster();
        bridgeServices.bodies = &bodies;
        bridgeServices.openInBrowser = [this](const juce::String& address) {
            opened.add(address);
            return true;
        };
        bridgeServices.editor.makeFace =
            [this](const oq::webview::Options& options) -> std::unique_ptr<oq::webview::PageFace> {
            if (!withFace) return nullptr;
            auto made = std::make_unique<RecordingPage>(options);
            page = made.get();
            return made;
        };
        bridgeServices.editor.whyNoFace = [this] { return noFaceBecause.value_or(oq::noPageWithoutFace()); };
        bridgeServices.editor.nowMs = [] { return rigNow(); };
        // Drags out of the window are recorded, never handed to the system.
        bridgeServices.prepared = &prepared;
        bridgeServices.dragFiles = [this](const juce::StringArray& files, juce::Component&,
                                          std::function<void()> ended) {
            drags.push_back({files, std::move(ended)});
            return dragStarts;
        };
        oq::ProcessorServices services;
        services.settings = &settings;
        services.fallback.clock = rigNow;
        services.makeBridge = [this](oq::OrquiloProcessor& p) {
            return std::make_unique<oq::Bridge>(p, bridgeServices);
        };
        processor = std::make_unique<oq::OrquiloProcessor>(std::move(services));
    }
    ~BridgeRig() {
        editor.reset();
        processor.reset();
        messages.drain();
    }

    oq::Bridge& bridge() { return *static_cast<oq::Bridge*>(processor->bridge()); }

    oq::OrquiloEditor& open() {
        editor.reset(static_cast<oq::OrquiloEditor*>(processor->createEditor()));
        return *editor;
    }
    void close() {
        editor.reset();
        page = nullptr;
    }

    // One tick of the window's timer; the events it sent.
    std::vector<Event> tick() {
        page->events.clear();
        editor->timerCallback();
        return page->takeEvents();
    }

    TempHome home;
    oq::Settings settings{home.root().getChildFile("settings.json")};
    oq::PreparedFiles prepared{home.root().getChildFile("prepared.json")};
    // File drags the page started: the files and the drag's end, to call.
    struct Drag {
        juce::StringArray files;
        std::function<void()> ended;
    };
    std::vector<Drag> drags;
    bool dragStarts = true;
    ManualMessageThread messages;
    oq::net::MemoryCredentialStore store;
    std::unique_ptr<oq::net::AuthManager> ownAuth;
    oq::ParkedBodies bodies;
    oq::BridgeServices bridgeServices;
    juce::StringArray opened;
    bool withFace = true; // false: this machine "cannot show a web view"
    // Why, when there is no face; none: the machine's own answer.
    std::optional<oq::NoPage> noFaceBecause;
    RecordingPage* page = nullptr;
    std::unique_ptr<oq::OrquiloProcessor> processor;
    std::unique_ptr<oq::OrquiloEditor> editor;
};

} // namespace oqtest
