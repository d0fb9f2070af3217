// One plug-in process of the shared sign-in tests: a sign-in manager on the
// Secret Service of the test's D-Bus session, with its store check running
// on JUCE's message thread (this process's main thread), driven by commands
// that the test writes as files.
//
// Arguments: issuer apiBase service lockFile folder checkMs
// The test writes "<folder>/cmd-<n>" (n = 1, 2, ...) and this process answers
// in "<folder>/out-<n>", each file written whole and then renamed into place.
// Commands:
//   state            "signed-out", "pending" or "signed-in"
//   wait <state>     "ok" once the state is reached, "timeout <state>" after 20 s
//   signin           starts the device flow: "pending" or the error sentence
//   expire           moves this process's clock on by an hour (the access
//                    token is due for a refresh): "ok"
//   api              GET /api/account as the signed-in user: the status
//   rounds <ms>      for that long: expire, then GET /api/account, a short
//                    random pause, again; stops early when signed out.
//                    "<rounds> <failed calls> <state>"
//   signout          signs out on the message thread and waits for its tasks: "ok"
//   quit             "ok", then the process ends
#include "net/api_call.h"
#include "net/auth_manager.h"
#include "net/credential_store.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <random>
#include <thread>

namespace {

using oq::net::AuthManager;

const char* stateName(AuthManager::State s) {
    switch (s) {
    case AuthManager::State::Pending:
        return "pending";
    case AuthManager::State::SignedIn:
        return "signed-in";
    case AuthManager::State::SignedOut:
        break;
    }
    return "signed-out";
}

// Runs `fn` on the message thread and waits for it.
void onMessageThread(std::function<void()> fn) {
    std::promise<void> done;
    auto finished = done.get_future();
    juce::MessageManager::callAsync([&] {
        fn();
        done.set_value();
    });
    finished.wait();
}

class Commands {
  public:
    Commands(char** argv) : folder_(juce::String(argv[5])), store_(juce::String(argv[3])) {
        oq::net::AuthConfig config;
        config.issuer = argv[1];
        config.resource = "https://api.orquilo.test";
        config.apiBase = argv[2];
        config.clientId = "k7tmwz2rdh5nacf3xlu9j";
        config.scopes = "openid profile email offline_access";
        AuthManager::Options options;
        options.refreshLockFile = juce::File(juce::String(argv[4]));
        options.keychainCheckMs = juce::String(argv[6]).getIntValue();
        manager_ = std::make_unique<AuthManager>(
            config, store_, [this] { return juce::Time::currentTimeMillis() + offsetMs_.load(); }, options);
    }

    // Answers commands until "quit"; the manager is destroyed on the message
    // thread, where its timer runs.
    void run() {
        for (int n = 1;; ++n) {
            const auto command = next(n);
            const auto answer = perform(command);
            const auto out = folder_.getChildFile("out-" + juce::String(n));
            const auto temp = out.getSiblingFile(out.getFileName() + ".tmp");
            temp.replaceWithText(answer);
            temp.moveFileTo(out);
            if (command == "quit") break;
        }
        onMessageThread([this] { manager_.reset(); });
    }

  private:
    juce::String next(int n) const {
        const auto file = folder_.getChildFile("cmd-" + juce::String(n));
        while (!file.existsAsFile()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return file.loadFileAsString().trim();
    }

    juce::String perform(const juce::String& command) {
        auto& m = *manager_;
        const auto verb = command.upToFirstOccurrenceOf(" ", false, false);
        const auto argument = command.fromFirstOccurrenceOf(" ", false, false);
        if (verb == "state") return stateName(m.currentState());
        if (verb == "wait") {
            for (int i = 0; i < 4000; ++i) {
                if (argument == stateName(m.currentState())) return "ok";
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            return juce::String("timeout ") + stateName(m.currentState());
        }
        if (verb == "signin") {
            std::promise<juce::var> answered;
            auto answer = answered.get_future();
            auto shared = std::make_shared<std::promise<juce::var>>(std::move(answered));
            onMessageThread([&m, shared] { m.startDeviceSignIn([shared](juce::var v) { shared->set_value(v); }); });
            if (answer.wait_for(std::chrono::seconds(20)) != std::future_status::ready) return "no answer";
            const auto v = answer.get();
            return v.hasProperty("code") ? juce::String("pending") : v["error"].toString();
        }
        if (verb == "expire") {
            offsetMs_.fetch_add(3600 * 1000);
            return "ok";
        }
        if (verb == "api") return juce::String(callAccount());
        if (verb == "rounds") return rounds(argument.getIntValue());
        if (verb == "signout") {
            onMessageThread([&m] { m.signOut(); });
            // The removal and the revocation run on a task; the store check's
            // tasks come and go, so wait for a moment with none.
            for (int i = 0; i < 4000 && m.tasksInFlight() > 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            return "ok";
        }
        if (verb == "quit") return "ok";
        return "unknown command";
    }

    int callAccount() {
        oq::net::ApiCall call;
        call.method = "GET";
        call.path = "/api/account";
        return oq::net::callApi(*manager_, call, {}, nullptr).status;
    }

    juce::String rounds(int milliseconds) {
        std::mt19937 random(static_cast<unsigned>(juce::Time::getHighResolutionTicks()));
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        int count = 0;
        int failed = 0;
        while (std::chrono::steady_clock::now() < end && manager_->currentState() == AuthManager::State::SignedIn) {
            offsetMs_.fetch_add(3600 * 1000);
            if (callAccount() != 200) ++failed;
            ++count;
            std::this_thread::sleep_for(std::chrono::milliseconds(random() % 20));
        }
        return juce::String(count) + " " + juce::String(failed) + " " + stateName(manager_->currentState());
    }

    juce::File folder_;
    oq::net::SecretServiceStore store_;
    std::atomic<int64_t> offsetMs_{0};
    std::unique_ptr<AuthManager> manager_;
};

} // namespace

int main(int argc, char** argv) {
    if (argc != 7) return 2;
    auto* messages = juce::MessageManager::getInstance();
    messages->setCurrentThreadAsMessageThread();
    std::thread worker([argv, messages] {
        {
            Commands commands(argv);
            commands.run();
        }
        messages->stopDispatchLoop();
    });
    messages->runDispatchLoop();
    worker.join();
    juce::MessageManager::deleteInstance();
    return 0;
}
