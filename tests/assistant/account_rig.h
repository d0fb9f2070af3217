// The assistant's bridge against the loopback account service: a window
// with a recording page (bridge_rig.h), a sign-in manager on the fake,
// signed in or not, and ways to call a native and wait for what the page
// receives. Waits are on conditions, with a hang guard.
#pragma once

#include "api_log_home.h"
#include "bridge_rig.h"

#include "job_pool.h"
#include "natives/api_log.h"

#include "support/auth_fixture.h"

#include <chrono>
#include <regex>
#include <thread>

namespace oqtest {

struct AccountRig {
    explicit AccountRig(bool signedIn = true, oq::BridgeServices services = {}) {
        if (signedIn) store.save(juce::String(fake.issueTokens().second));
        auth = fx.make(store);
        EXPECT_TRUE(fx.settle(*auth));
        fake.clearLog();
        rig = std::make_unique<BridgeRig>(auth.get(), juce::String(fake.baseUrl()), std::move(services));
        rig->open();
        rig->page->takeEvents();
    }
    ~AccountRig() {
        // Every job ends before the manager and the fake they use go.
        settle();
        rig->close();
        rig->processor.reset();
        fx.settle(*auth);
        rig.reset();
    }

    oq::Bridge& bridge() { return rig->bridge(); }

    // Runs the message threads (the bridge's and the manager's) until
    // `condition` holds; false after `guardMs` (a hang guard, not a timing
    // check).
    template <typename F> bool runUntil(F condition, int guardMs = 20000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(guardMs);
        for (;;) {
            fx.messages.drain();
            rig->messages.drain();
            if (condition()) return true;
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    // Until no job is queued or running and every message they posted ran.
    bool settle() {
        return runUntil([] {
                   const auto& pool = oq::JobPool::shared();
                   return pool.running() + pool.waiting() == 0;
               }) &&
               runUntil([] { return true; });
    }

    // Calls `native` with `args` and waits for its one answer.
    juce::var call(const char* native, juce::Array<juce::var> args) {
        rig->page->call(native, std::move(args));
        juce::var answer;
        bool answered = false;
        EXPECT_TRUE(runUntil([&] {
            for (auto& a : rig->page->takeAnswers()) {
                EXPECT_FALSE(answered) << native << " answered twice";
                answer = a;
                answered = true;
            }
            return answered;
        })) << native
            << " never answered";
        return answer;
    }

    // The answer of api_request for the call object `request`, once its job
    // (which logs after answering) has ended.
    juce::var request(const juce::var& request) {
        auto answer = call("api_request", {request});
        EXPECT_TRUE(settle());
        return answer;
    }

    // The page's events of that name so far (taken off the page).
    std::vector<juce::var> take(const char* name) {
        for (auto& e : rig->page->takeEvents()) seen.push_back(std::move(e));
        std::vector<juce::var> matching;
        std::vector<Event> rest;
        for (auto& e : seen) {
            if (e.first == name)
                matching.push_back(e.second);
            else
                rest.push_back(std::move(e));
        }
        seen = std::move(rest);
        return matching;
    }

    FakeService fake;
    AuthFixture fx{fake};
    oq::net::MemoryCredentialStore store;
    std::unique_ptr<oq::net::AuthManager> auth;
    std::unique_ptr<BridgeRig> rig;
    std::vector<Event> seen;
};

// The lines api.log gained since this object was made, without their time.
class ApiLogTail {
  public:
    ApiLogTail() : start_(oq::apiLogFile().getFile().getSize()) {}
    juce::StringArray lines() const {
        juce::FileInputStream in(oq::apiLogFile().getFile());
        juce::StringArray out;
        if (in.failedToOpen()) return out;
        in.setPosition(start_);
        juce::StringArray raw;
        raw.addLines(in.readEntireStreamAsString());
        for (const auto& line : raw) {
            if (line.isEmpty() || line.startsWith("-----")) continue;
            EXPECT_TRUE(std::regex_match(line.substring(0, 9).toStdString(), std::regex("\\d\\d:\\d\\d:\\d\\d ")))
                << "the local time first: " << line;
            out.add(line.substring(9));
        }
        return out;
    }

  private:
    juce::int64 start_;
};

// A call object for api_request.
inline juce::var apiCall(const char* method, const juce::String& path, juce::var body = {},
                         const juce::String& requestId = {}) {
    auto call = oq::obj({{"path", path}});
    if (method != nullptr) call.getDynamicObject()->setProperty("method", method);
    if (!body.isVoid()) call.getDynamicObject()->setProperty("body", body);
    if (requestId.isNotEmpty()) call.getDynamicObject()->setProperty("requestId", requestId);
    return call;
}

} // namespace oqtest
