// The bridge core through a recording page: which answers reach a page
// (generation, detach, re-attach, destruction: dropped without touching the
// bridge, which AddressSanitizer checks), events lost while no page is
// attached, the sign-in listener, the native table, the instance
// description, and the job pool.
#include "bridge_rig.h"

#include "fakes/fake_service.h"
#include "job_pool.h"
#include "net/http.h"

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace {

using oqtest::BridgeRig;
using oqtest::RecordingPage;

// A native that keeps its reply for the test to call later; the slot holds
// no part of the bridge.
struct KeptReply {
    std::mutex mutex;
    oq::Bridge::Reply reply;
    void answer(juce::var v) {
        oq::Bridge::Reply r;
        {
            const std::lock_guard<std::mutex> lock(mutex);
            r = std::exchange(reply, nullptr);
        }
        ASSERT_TRUE(r) << "the native was called";
        r(std::move(v));
    }
};

std::shared_ptr<KeptReply> addKeptNative(oq::Bridge& bridge) {
    auto kept = std::make_shared<KeptReply>();
    bridge.add("test_later", [kept](const oq::Bridge::Args&, oq::Bridge::Reply reply) {
        const std::lock_guard<std::mutex> lock(kept->mutex);
        kept->reply = std::move(reply);
    });
    return kept;
}

TEST(AssistantBridge, AnAnswerReachesOnlyThePageThatAsked) {
    enum class Then { nothing, detach, detachAndReattach, destroyBridge };
    struct Case {
        const char* name;
        Then then;
        bool fromJob; // answered on another thread
        bool delivered;
    };
    const Case cases[] = {
        {"at once", Then::nothing, false, true},
        {"from a job", Then::nothing, true, true},
        {"after the window closed", Then::detach, true, false},
        {"after the window closed, on the message thread", Then::detach, false, false},
        {"after another window opened", Then::detachAndReattach, true, false},
        {"after the plug-in was removed", Then::destroyBridge, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The bridge alone, not inside a processor, so that a case can
        // destroy it while its answer is still on the way.
        oq::OrquiloProcessor processor;
        BridgeRig rig; // services, sign-in manager and message thread
        auto bridge = std::make_unique<oq::Bridge>(processor, rig.bridgeServices);
        auto kept = addKeptNative(*bridge);
        RecordingPage first(bridge->addTo({}));
        RecordingPage second(bridge->addTo({}));
        bridge->attach(first, {});
        first.call("test_later");

        switch (c.then) {
        case Then::nothing:
            break;
        case Then::detach:
            bridge->detach();
            break;
        case Then::detachAndReattach:
            bridge->detach();
            bridge->attach(second, {});
            break;
        case Then::destroyBridge:
            bridge->detach();
            bridge.reset();
            break;
        }
        if (c.fromJob)
            std::thread([&] { kept->answer("done"); }).join();
        else
            kept->answer("done");
        rig.messages.drain();

        const auto answers = first.takeAnswers();
        EXPECT_EQ(answers.size(), c.delivered ? 1u : 0u);
        if (c.delivered && !answers.empty()) {
            EXPECT_EQ(answers[0].toString(), "done");
        }
        EXPECT_TRUE(second.takeAnswers().empty()) << "a newer window never gets an older page's answer";
    }
}

TEST(AssistantBridge, EventsWhileNoPageIsAttachedAreLost) {
    BridgeRig rig;
    auto& bridge = rig.bridge();
    RecordingPage page;
    bridge.emit("meter", oq::obj({{"peak", 0.5}}));
    bridge.link().emit("retry", oq::obj({{"seconds", 1}}));
    rig.messages.drain();

    bridge.attach(page, {});
    EXPECT_TRUE(page.takeEvents().empty()) << "nothing is replayed when a page attaches";
    bridge.emit("meter", oq::obj({{"peak", 0.25}}));
    std::thread([link = bridge.link()] { link.emit("retry", oq::obj({{"seconds", 2}})); }).join();
    rig.messages.drain();
    const auto events = page.takeEvents();
    ASSERT_EQ(oqtest::namesOf(events), juce::StringArray({"meter", "retry"}));
    EXPECT_EQ(static_cast<int>(events[1].second["seconds"]), 2) << "carried to the message thread";

    page.setVisible(false);
    bridge.emit("meter", oq::obj({{"peak", 0.1}}));
    page.setVisible(true);
    bridge.detach();
    bridge.emit("meter", oq::obj({{"peak", 0.1}}));
    bridge.attach(page, {});
    rig.messages.drain();
    EXPECT_TRUE(page.takeEvents().empty()) << "hidden or detached: lost, not queued";
}

TEST(AssistantBridge, TheSignInListenerEmitsAuthUntilTheBridgeGoes) {
    BridgeRig rig;
    auto& auth = *rig.ownAuth;
    RecordingPage page;
    rig.bridge().attach(page, {});
    auth.setState(oq::net::AuthManager::State::SignedOut, oq::obj({{"message", "Signed out elsewhere."}}));
    rig.messages.drain();
    auto events = page.takeEvents();
    ASSERT_EQ(oqtest::namesOf(events), juce::StringArray({"auth"}));
    EXPECT_EQ(oqtest::jsonOf(events[0].second), oqtest::jsonOf(auth.stateVar())) << "the manager's object, unchanged";
    EXPECT_EQ(events[0].second["message"].toString(), "Signed out elsewhere.");

    // Another user keeps the manager open after the bridge goes: its
    // listener must be gone with it.
    auth.addClient();
    rig.bridge().detach();
    rig.processor.reset();
    EXPECT_FALSE(auth.isClosing());
    auth.setState(oq::net::AuthManager::State::SignedOut, {});
    rig.messages.drain();
    EXPECT_TRUE(page.takeEvents().empty());
    auth.removeClient();
    EXPECT_TRUE(auth.isClosing()) << "the bridge was a client until it went";
}

TEST(AssistantBridge, TheLastBridgeShutsTheSignInManagerDown) {
    BridgeRig rig;
    EXPECT_FALSE(rig.ownAuth->isClosing());
    rig.processor.reset();
    EXPECT_TRUE(rig.ownAuth->isClosing());
}

// Closing the window ends its event streams: each is cancelled, then
// destroyed (which waits for its reader), and its end is reported.
TEST(AssistantBridge, DetachEndsTheOpenEventStreams) {
    oqtest::FakeService fake;
    fake.setEventScript("quiet", {{0, "data: first\n\n"}}, true); // then held open
    BridgeRig rig;
    auto& bridge = rig.bridge();
    RecordingPage page;
    bridge.attach(page, {});
    std::atomic<int> events{0}, ends{0};
    std::atomic<int> endStatus{-1};
    oq::net::Request request;
    request.url = juce::URL(juce::String(fake.baseUrl() + "/events/quiet"));
    auto stream = std::make_unique<oq::net::SseStream>(
        request, [&](const juce::String&, const juce::String&) { ++events; },
        [&](int status, const juce::String&) {
            endStatus = status;
            ++ends;
        });
    stream->startThread();
    bridge.streams[bridge.nextStreamId++] = std::move(stream);
    ASSERT_TRUE(rig.messages.runUntil([&] { return events.load() > 0; }));

    bridge.detach();
    EXPECT_TRUE(bridge.streams.empty());
    EXPECT_EQ(ends.load(), 1) << "the reader has ended by the time detach returns";
    EXPECT_EQ(endStatus.load(), 0) << "cancelled";
    EXPECT_EQ(bridge.nextStreamId, 2) << "ids keep counting";
}

// Which names there are is the page's business: the assistant's end-to-end
// page test compares them with the natives the page calls.
TEST(AssistantBridge, OffersEveryNativeOnceInByteOrder) {
    BridgeRig rig;
    const auto names = rig.bridge().nativeNames();
    ASSERT_FALSE(names.isEmpty());
    for (int i = 1; i < names.size(); ++i)
        EXPECT_LT(names[i - 1].toStdString(), names[i].toStdString()) << "one name each, in byte order";
    const auto options = rig.bridge().addTo(oq::webview::Options().withNativeIntegrationEnabled());
    juce::StringArray offered;
    for (const auto& [name, fn] : options.getNativeFunctions()) offered.add(name.toString());
    EXPECT_EQ(offered, names);
    EXPECT_EQ(options.findNativeFunction("no_such_native"), nullptr)
        << "a name no family registered is the transport's to answer (at once, with no value)";
    EXPECT_TRUE(options.isNativeIntegrationEnabled()) << "the window's own options are kept";

    // The window's page starts with the same names.
    auto& editor = rig.open();
    (void)editor;
    const auto given = rig.page->options.getInitialisationData()["oqNatives"];
    juce::StringArray started;
    for (const auto& name : *given.getArray()) started.add(name.toString());
    EXPECT_EQ(started, names);
}

// A second native of one name is refused at both ends, the first kept: in
// the bridge's table and in a web view's options.
TEST(AssistantBridge, ANameRegisteredTwiceIsRefused) {
    BridgeRig rig;
    auto& bridge = rig.bridge();
    EXPECT_THROW(bridge.add("app_info", [](const oq::Bridge::Args&, oq::Bridge::Reply reply) { reply("second"); }),
                 std::logic_error);
    bridge.add("test_once", [](const oq::Bridge::Args&, oq::Bridge::Reply reply) { reply("first"); });
    EXPECT_THROW(bridge.add("test_once", [](const oq::Bridge::Args&, oq::Bridge::Reply reply) { reply("second"); }),
                 std::logic_error);
    rig.open();
    rig.page->call("test_once");
    const auto answers = rig.page->takeAnswers();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].toString(), "first");
    rig.page->call("app_info");
    EXPECT_TRUE(rig.page->takeAnswers().at(0).hasProperty("instanceId")) << "the family's own native";

    const auto once = oq::webview::Options().withNativeFunction("x", [](const auto&, auto done) { done(1); });
    EXPECT_THROW((void)once.withNativeFunction("x", [](const auto&, auto done) { done(2); }), std::logic_error);
    ASSERT_EQ(once.getNativeFunctions().size(), 1u);
    EXPECT_NO_THROW((void)once.withoutNativeFunctions().withNativeFunction("x", [](const auto&, auto) {}));
}

TEST(AssistantBridge, AppInfoDescribesTheInstance) {
    BridgeRig rig;
    rig.home.setEnv("XDG_CACHE_HOME", rig.home.root().getChildFile("cache").getFullPathName().toStdString());
    const auto dragOut = rig.home.root().getChildFile("drag out");
    rig.settings.set("dragOutFolder", dragOut.getFullPathName());
    ASSERT_EQ(rig.processor->keepUiState(oq::obj({{"localSessionId", "s-42"}})),
              oq::OrquiloProcessor::UiStateChange::stored);
    rig.open();
    rig.page->call("app_info");
    const auto answers = rig.page->takeAnswers();
    ASSERT_EQ(answers.size(), 1u);
    const auto& info = answers[0];
    EXPECT_EQ(oqtest::keysOf(info), juce::StringArray({"version", "uiVersion", "format", "host", "os", "instanceId",
                                                       "sessionId", "dragOutFolder", "cacheFolder", "apiBase"}));
    EXPECT_EQ(info["version"].toString(), "1.0.0");
    EXPECT_EQ(info["uiVersion"].toString(), "1.0.0");
    EXPECT_EQ(info["host"].toString(), rig.processor->context().host);
    EXPECT_EQ(info["format"].toString(), rig.processor->context().format);
    EXPECT_EQ(info["os"].toString(), oq::net::systemDescription());
    EXPECT_EQ(info["instanceId"].toString(), rig.processor->instanceId());
    EXPECT_EQ(info["sessionId"].toString(), "s-42");
    EXPECT_EQ(info["dragOutFolder"].toString(), dragOut.getFullPathName());
    EXPECT_EQ(info["cacheFolder"].toString(), rig.home.root().getChildFile("cache/Orquilo").getFullPathName());
    EXPECT_EQ(info["apiBase"].toString(), "http://127.0.0.1:9");

    rig.page->call("host_getContext");
    const auto context = rig.page->takeAnswers();
    ASSERT_EQ(context.size(), 1u);
    EXPECT_EQ(oqtest::jsonOf(context[0]), oqtest::jsonOf(rig.processor->context().toVar())) << "not wrapped in ok";
}

// Jobs run on three threads named "Orquilo jobs", in the order queued.
TEST(AssistantBridge, FourJobsThreeRunTheFourthWaits) {
    auto& pool = oq::JobPool::shared();
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<int> started;
    std::vector<std::string> names;
    std::vector<bool> release(4, false);
    const auto waitFor = [&](auto condition) {
        std::unique_lock<std::mutex> lock(mutex);
        // A hang guard, not a timing check.
        return changed.wait_for(lock, std::chrono::seconds(20), condition);
    };
    for (int i = 0; i < 4; ++i)
        oq::Bridge::runInBackground([&, i] {
            char name[16] = {};
            ::pthread_getname_np(::pthread_self(), name, sizeof name);
            std::unique_lock<std::mutex> lock(mutex);
            started.push_back(i);
            names.emplace_back(name);
            changed.notify_all();
            changed.wait(lock, [&] { return release[static_cast<std::size_t>(i)]; });
        });

    ASSERT_TRUE(waitFor([&] { return started.size() == 3; }));
    // Every thread is held by a job: the fourth can only be in the queue.
    EXPECT_EQ(pool.waiting(), 1);
    EXPECT_EQ(pool.running(), 3);
    {
        const std::lock_guard<std::mutex> lock(mutex);
        // Three threads take the first three off the queue at once; which
        // of them reports first is the scheduler's business.
        auto firstThree = started;
        std::sort(firstThree.begin(), firstThree.end());
        EXPECT_EQ(firstThree, (std::vector<int>{0, 1, 2})) << "the first three queued";
        release[1] = true;
    }
    changed.notify_all();
    ASSERT_TRUE(waitFor([&] { return started.size() == 4; }));
    {
        const std::lock_guard<std::mutex> lock(mutex);
        EXPECT_EQ(started.back(), 3);
        for (const auto& name : names) EXPECT_EQ(name, "Orquilo jobs");
        release = {true, true, true, true};
    }
    changed.notify_all();
    // A hang guard, not a timing check.
    for (int i = 0; i < 4000 && (pool.running() > 0 || pool.waiting() > 0); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(pool.running(), 0);
}

TEST(AssistantBridge, AJobThatThrowsLeavesThePoolWorking) {
    oq::JobPool pool(1, "test jobs");
    std::atomic<bool> ran{false};
    pool.add([] { throw std::runtime_error("job failed"); });
    pool.add([&] { ran = true; });
    for (int i = 0; i < 4000 && !ran; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(ran);
}

// A job answering after the bridge went runs to its end and drops its answer.
TEST(AssistantBridge, AJobOutlivingTheBridgeDropsItsAnswer) {
    auto rig = std::make_unique<BridgeRig>();
    auto kept = addKeptNative(rig->bridge());
    rig->open();
    rig->page->call("test_later");
    std::atomic<bool> go{false}, finished{false};
    oq::Bridge::Reply reply;
    {
        const std::lock_guard<std::mutex> lock(kept->mutex);
        reply = kept->reply;
    }
    oq::Bridge::answerInBackground(reply, [&] {
        while (!go) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        finished = true;
        return juce::var("late");
    });
    auto answers = rig->page->answers;
    rig->close();
    rig->processor.reset();
    go = true;
    for (int i = 0; i < 4000 && !finished; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(finished);
    // Its posted delivery runs and finds the bridge gone.
    ASSERT_TRUE(rig->messages.runUntil([&] { return oq::JobPool::shared().running() == 0; }));
    rig->messages.drain();
    const std::lock_guard<std::mutex> lock(answers->mutex);
    EXPECT_TRUE(answers->values.empty());
}

} // namespace
