// A host editor on a real instrument processor, with the services a test
// controls: the loopback account service (signed in or not), a sync service
// on a queued message thread, a scratch library and a face that records the
// events the page would receive and hands the test the natives it was given.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

#include "account_fixture.h"
#include "host/editor/host_editor.h"
#include "host/library/audio_index.h"
#include "host/library/sync_service.h"
#include "host_fixture.h"

namespace oqhosttest {

// The JUCE message manager, made once: the test's thread is the message
// thread. No display is needed; nothing is put on the desktop. It ends with
// the test program's environment, before static objects are destroyed.
class GuiEnvironment : public ::testing::Environment {
  public:
    void TearDown() override { gui_.reset(); }
    void ensure() {
        if (!gui_) gui_ = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
    }

  private:
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> gui_;
};

inline void ensureMessageManager() {
    static GuiEnvironment* environment =
        static_cast<GuiEnvironment*>(::testing::AddGlobalTestEnvironment(new GuiEnvironment));
    environment->ensure();
}

// What the page would see. Events sent while the face is hidden are dropped,
// as the bridge drops them.
class RecordingFace : public oqhost::HostFace {
  public:
    explicit RecordingFace(oq::webview::Options o) : options(std::move(o)) {}
    void goToResourceRoot() override { ++navigations; }
    void emitEventIfBrowserIsVisible(const juce::Identifier& id, const juce::var& payload) override {
        if (isVisible()) events.emplace_back(id.toString(), payload);
    }
    oq::webview::Options options;
    std::vector<std::pair<juce::String, juce::var>> events;
    int navigations = 0;
};

struct EditorRig {
    explicit EditorRig(bool signedIn = false, bool withFace = true, bool instrument = true)
        : account((ensureMessageManager(), signedIn)) {
        processor = preparedProcessor();
        if (!instrument) keyboard = false;
        sync = std::make_unique<oqhost::SyncService>(
            *account.auth, library.plugins(), [this] { return index.get(); }, messages.poster());
        services.auth = account.auth.get();
        services.sync = sync.get();
        services.audioIndex = [this] { return index.get(); };
        services.post = messages.poster();
        services.audioDownload.pause = [](int) {};
        if (withFace)
            services.makeFace = [this](const oq::webview::Options& o) {
                auto made = std::make_unique<RecordingFace>(o);
                face = made.get();
                return made;
            };
        services.openInBrowser = [this](const juce::String& a) {
            opened.add(a);
            return true;
        };
        services.revealFolder = [this](const juce::File& f) {
            revealed.add(f.getFullPathName());
            return true;
        };
        services.nowMs = [this] { return nowMs.load(); };
        services.choosePackage = [this](const juce::File& start, std::function<void(const juce::File&)> chosen) {
            chooserStart = start;
            choose = std::move(chosen);
        };
    }
    ~EditorRig() {
        editor.reset();
        sync.reset();
    }

    oqhost::Host& host() { return processor->host(); }
    oqhost::HostEditor& open() {
        editor = std::make_unique<oqhost::HostEditor>(*processor, host(),
                                                      keyboard ? &processor->keyboardState() : nullptr, services);
        return *editor;
    }

    // Calls a native of the page; the answer must come exactly once.
    juce::var call(const char* name, std::vector<juce::var> list = {}) {
        juce::Array<juce::var> args;
        for (auto& v : list) args.add(v);
        const auto* fn = face->options.findNativeFunction(name);
        EXPECT_NE(fn, nullptr) << name;
        if (fn == nullptr) return {};
        int answers = 0;
        juce::var answer;
        (*fn)(args, [&](juce::var v) {
            ++answers;
            answer = std::move(v);
        });
        EXPECT_EQ(answers, 1) << name;
        return answer;
    }

    // Runs one timer tick and returns the events it sent.
    std::vector<std::pair<juce::String, juce::var>> tick() {
        face->events.clear();
        editor->timerCallback();
        return std::move(face->events);
    }

    juce::File writePackage(const juce::String& name, const PackageFixture& f) {
        return writeFile(library.plugins().getChildFile(name), zipOf(f));
    }

    LibraryScope library;
    oqtest::Account account;
    oqtest::TempFolder scratch;
    std::unique_ptr<oqhost::AudioIndex> index =
        std::make_unique<oqhost::AudioIndex>(scratch.dir.getChildFile("library.db"));
    oqtest::ManualMessageThread messages;
    std::unique_ptr<oqhost::SyncService> sync;
    std::unique_ptr<oqhost::InstrumentProcessor> processor;
    bool keyboard = true;
    oqhost::EditorServices services;
    RecordingFace* face = nullptr;
    juce::StringArray opened, revealed;
    std::atomic<std::int64_t> nowMs{1'000'000}; // the editor's clock, moved by hand
    juce::File chooserStart;
    std::function<void(const juce::File&)> choose;
    std::unique_ptr<oqhost::HostEditor> editor;
};

// The names of a tick's events, in order.
inline juce::StringArray namesOf(const std::vector<std::pair<juce::String, juce::var>>& events) {
    juce::StringArray names;
    for (const auto& e : events) names.add(e.first);
    return names;
}

} // namespace oqhosttest
