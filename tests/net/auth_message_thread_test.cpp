// The sign-in manager with JUCE's own message thread (no test seam): a
// dispatch loop runs on a thread of the test, and listener calls and sign-in
// callbacks must arrive on it.
#include "support/auth_fixture.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <future>

namespace {

using oq::net::AuthManager;
using oqtest::FakeService;

// Runs JUCE's message loop on a thread of its own for as long as the object lives. Declare it
// before anything that posts messages, so that it is destroyed after them.
class MessageThread {
  public:
    MessageThread() {
        std::promise<void> started;
        auto ready = started.get_future();
        thread_ = std::thread([&started] {
            // This registers the calling thread, so it has to run on the new thread and before the
            // loop starts.
            juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
            // Signalled before the loop, because runDispatchLoop() blocks until it is stopped. The
            // constructor waits for it, so the message thread is known once it returns.
            started.set_value();
            juce::MessageManager::getInstance()->runDispatchLoop();
        });
        ready.wait();
    }
    ~MessageThread() {
        // The order matters: ask the loop to stop, wait for its thread to leave it, and only then
        // delete the manager that the loop was using.
        juce::MessageManager::getInstance()->stopDispatchLoop();
        thread_.join();
        juce::MessageManager::deleteInstance();
    }

  private:
    std::thread thread_;
};

TEST(AuthMessageThread, ListenersAndCallbacksRunOnTheMessageThread) {
    MessageThread messageThread;
    FakeService fake;
    oqtest::AuthFixture fx(fake);
    oq::net::MemoryCredentialStore store;
    auto options = fx.options();
    options.post = nullptr; // JUCE's MessageManager::callAsync
    AuthManager m(oqtest::configFor(fake), store, fx.clock.clock(), options);

    // Guards the results below, which the message thread writes and the test thread reads.
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::pair<std::string, bool>> seen; // state, on the message thread
    bool callbackOnMessageThread = false;
    bool called = false;
    m.addListener([&](juce::var v) {
        std::lock_guard<std::mutex> lock(mutex);
        seen.emplace_back(v["state"].toString().toStdString(),
                          juce::MessageManager::getInstance()->isThisTheMessageThread());
        cv.notify_all();
    });
    m.startDeviceSignIn([&](juce::var v) {
        std::lock_guard<std::mutex> lock(mutex);
        // Only an answer with a device code counts. Without one the wait below runs into its 20 s
        // limit and fails.
        called = v.hasProperty("code");
        callbackOnMessageThread = juce::MessageManager::getInstance()->isThisTheMessageThread();
        cv.notify_all();
    });
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return called; }));
    }
    EXPECT_TRUE(callbackOnMessageThread);
    // Approval comes after the callback, when a device code is known to exist.
    fake.approveDevice();
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(20),
                                [&] { return !seen.empty() && seen.back().first == "signed-in"; }));
        // Every state recorded so far is checked, not just the final one.
        for (auto& [state, onMessageThread] : seen) EXPECT_TRUE(onMessageThread) << state;
    }
    while (m.tasksInFlight() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

} // namespace
