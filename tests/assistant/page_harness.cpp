// The assistant's window end to end without a web view: the real processor
// with its bridge, natives and window, and as the window's face a loopback
// bridge that a headless browser opens. The page tests under tests/web/
// (assistant/) act as the DAW through this program's standard streams, one
// JSON object a line.
//
//   usage: oq_assistant_page_harness <work folder>
//
// The work folder is the user's home and data, cache, library and slots
// folders. The sign-in manager is the process's, from the environment, with
// a store in memory; its addresses default to a loopback port nobody listens
// on (set ORQUILO_API_BASE, ORQUILO_LOGTO_ISSUER and ORQUILO_LOGTO_CLIENT_ID
// to point it at a fake). With OQ_HARNESS_ACCOUNT=fake the harness runs
// the loopback fake of the account service itself (tests/fakes/) and starts
// signed in to it; with OQ_HARNESS_ACCOUNT=fake-signed-out it runs the fake
// and starts signed out, so the page signs in through its device flow.
//
// Out: {"event":"ready","home":path} once ("account": the fake's address
// when it runs one), then {"event":"navigate",
// "root":url} whenever a window's face goes to its page (the test opens that
// address), {"event":"openInBrowser","url":...} for each address the page
// sends to the user's browser, and one answer per command carrying its "id".
// In: {"id":n, "cmd": ...} with cmd one of
//   "open"       a new window (its face on a new port); answers {"root"}
//   "close"      closes the window
//   "state"      {"window", "root", "natives", "context", "jobs"}: the window,
//                the bridge's natives, the host context, jobs not yet done
//   "transport"  the DAW's transport: "playing", "bpm", "numerator",
//                "denominator" (each optional)
//   "input"      the input's sine level "level" (0..1)
//   "stub"       a native "name" answering "answer": at once, or from a job
//                after "delayMs", or with "held" from a job that answers
//                once "release" comes; windows opened afterwards offer it
//   "release"    lets the held jobs answer
//   "emit"       the bridge emits "event" with "payload" to the open window
//   "setting"    sets the setting "key" to "value"
//   "fakeScript" the fake answers the next requests to "path" with
//                "replies" [{status, body, headers: {name: value}, delayMs}]
//   "fakeEvents" the fake's event stream "name" plays "steps" [{delayMs,
//                text}], then ends or, with "holdOpen", stays open
//   "fakeRequests" {"requests": [{method, path, query, headers, body, parts}]}:
//                what the fake was sent to "path" (every path when none); a
//                multipart body as parts {name, filename, bytes}, with "value"
//                for a part that is not a file, any other as its text "body"
//   "fakeLibrary" adds the items "items" to the fake's account library
//   "tone"       writes a 16-bit stereo sine WAV of "seconds" (default 1)
//                named "name" into the cache's "fixtures" folder (a file of
//                the assistant's own); answers {"path"}
//   "drop"       the user drops the files "files" (full paths) on the window
//                at "x", "y" (window pixels), as the desktop delivers a drop
//   "device"     the user, in the browser, does "action" ("approve", "deny"
//                or "expire") to every pending device code of the fake
//   "quit"
// The audio thread runs blocks of 256 frames at 48 kHz at about real time
// under a play head that follows the transport, so the window's meter and
// context move as in a DAW.
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <thread>

#include "bridge.h"
#include "job_pool.h"
#include "orquilo_editor.h"
#include "orquilo_processor.h"

#include "fakes/fake_service.h"
#include "fakes/library_fake.h"
#include "files/paths.h"
#include "files/settings.h"
#include "net/auth_manager.h"
#include "net/credential_store.h"
#include "support/audio_thread_priority.h"
#include "support/json_lines_harness.h"

namespace {

using oqtest::BridgeFace;
using oqtest::say;

// The longest a held stub's job waits for "release".
constexpr int kHeldLimitMs = 120000;

// What the DAW reports, block by block.
class HarnessPlayHead : public juce::AudioPlayHead {
  public:
    juce::Optional<PositionInfo> getPosition() const override {
        PositionInfo info;
        const double bpm = tempo.load();
        const int num = numerator.load(), den = denominator.load();
        const double ppq = position.load();
        info.setBpm(bpm);
        info.setTimeSignature(juce::AudioPlayHead::TimeSignature{num, den});
        info.setIsPlaying(playing.load());
        info.setPpqPosition(ppq);
        const double barLength = num * 4.0 / den;
        info.setPpqPositionOfLastBarStart(std::floor(ppq / barLength) * barLength);
        info.setTimeInSeconds(ppq * 60.0 / bpm);
        return info;
    }
    void advance(int samples, double rate) {
        if (playing.load()) position.store(position.load() + samples / rate * tempo.load() / 60.0);
    }

    std::atomic<bool> playing{false};
    std::atomic<double> tempo{120.0};
    std::atomic<int> numerator{4}, denominator{4};
    std::atomic<double> position{0.0};
};

oq::net::AuthConfig harnessConfig() {
    auto config = oq::net::AuthConfig::current();
    const auto unset = [](const char* name) { return std::getenv(name) == nullptr; };
    if (unset("ORQUILO_API_BASE")) config.apiBase = "http://127.0.0.1:9";
    if (unset("ORQUILO_LOGTO_ISSUER")) config.issuer = "http://127.0.0.1:9/oidc";
    return config;
}

class Harness {
  public:
    explicit Harness(const juce::File& work) : work_(work) {
        oq::net::AuthManager::Options options;
        options.watchKeychain = false;
        options.refreshLockFile = work.getChildFile("refresh.lock");
        auto config = harnessConfig();
        const juce::String account(std::getenv("OQ_HARNESS_ACCOUNT"));
        if (account == "fake" || account == "fake-signed-out") {
            account_ = std::make_unique<oqtest::FakeService>();
            config.apiBase = account_->baseUrl();
            config.issuer = account_->issuer();
            config.clientId = "harness-client";
            if (account == "fake") store_.save(juce::String(account_->issueTokens().second));
        }
        auth_ = std::make_unique<oq::net::AuthManager>(
            config, store_, [] { return juce::Time::currentTimeMillis(); }, options);

        oq::BridgeServices services;
        services.auth = auth_.get();
        services.openInBrowser = [](const juce::String& url) {
            say(oq::obj({{"event", "openInBrowser"}, {"url", url}}));
            return true;
        };
        const juce::File storage = work.getChildFile("page-storage.json");
        services.editor.makeFace = [this, storage](const oq::webview::Options& o) {
            auto made = std::make_unique<BridgeFace>(o, storage);
            face_ = made.get();
            return made;
        };
        oq::ProcessorServices processorServices;
        processorServices.makeBridge = [services](oq::OrquiloProcessor& p) {
            return std::make_unique<oq::Bridge>(p, services);
        };
        processor_ = std::make_unique<oq::OrquiloProcessor>(std::move(processorServices));
        processor_->setPlayHead(&head_);
        processor_->setRateAndBufferSizeDetails(kRate, kBlock);
        processor_->prepareToPlay(kRate, kBlock);
        audio_ = std::thread([this] { runAudio(); });
    }

    ~Harness() {
        released_->signal();
        editor_.reset();
        running_ = false;
        audio_.join();
        processor_.reset();
    }

    juce::var handle(const juce::var& command) {
        const juce::String cmd = command.getProperty("cmd", {}).toString();
        const auto has = [&](const char* name) { return command.hasProperty(name); };
        if (cmd == "open") {
            editor_.reset();
            face_ = nullptr;
            editor_.reset(processor_->createEditor());
            return oq::obj({{"root", root()}});
        }
        if (cmd == "close") {
            editor_.reset();
            face_ = nullptr;
            return oq::obj({});
        }
        if (cmd == "state") {
            const auto& pool = oq::JobPool::shared();
            return oq::obj({{"window", editor_ != nullptr},
                            {"root", root()},
                            {"natives", bridge().nativeNames()},
                            {"context", processor_->context().toVar()},
                            {"jobs", pool.running() + pool.waiting()}});
        }
        if (cmd == "transport") {
            if (has("playing")) head_.playing = static_cast<bool>(command["playing"]);
            if (has("bpm")) head_.tempo = static_cast<double>(command["bpm"]);
            if (has("numerator")) head_.numerator = static_cast<int>(command["numerator"]);
            if (has("denominator")) head_.denominator = static_cast<int>(command["denominator"]);
            return oq::obj({});
        }
        if (cmd == "input") {
            level_ = static_cast<float>(static_cast<double>(command["level"]));
            return oq::obj({});
        }
        if (cmd == "stub") {
            const juce::String name = command["name"].toString();
            if (name.isEmpty()) return oq::obj({{"error", "a stub needs a name"}});
            const juce::var answer = command["answer"];
            const int delayMs = command["delayMs"];
            const bool held = command["held"];
            try {
                bridge().add(name, [answer, delayMs, held, released = released_](const oq::Bridge::Args&,
                                                                                 oq::Bridge::Reply reply) {
                    if (delayMs <= 0 && !held) return reply(answer);
                    oq::Bridge::answerInBackground(reply, [answer, delayMs, held, released] {
                        // A held job stays running for as long as the test needs it,
                        // however slow the machine; the limit only keeps a test that
                        // never releases it from holding the harness up for good.
                        if (held)
                            released->wait(kHeldLimitMs);
                        else
                            std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
                        return answer;
                    });
                });
            } catch (const std::logic_error& e) {
                return oq::obj({{"error", juce::String(e.what())}});
            }
            return oq::obj({});
        }
        if (cmd == "release") {
            released_->signal();
            return oq::obj({});
        }
        if (cmd == "emit") {
            bridge().emit(command["event"].toString(), command["payload"]);
            return oq::obj({});
        }
        if (cmd == "setting") {
            oq::Settings::get().set(command["key"].toString(), command["value"]);
            return oq::obj({});
        }
        if (cmd.startsWith("fake")) return fakeCommand(cmd, command);
        if (cmd == "tone") return writeTone(command);
        if (cmd == "device") return device(command["action"].toString());
        if (cmd == "drop") {
            auto* target = dynamic_cast<juce::FileDragAndDropTarget*>(editor_.get());
            if (target == nullptr) return oq::obj({{"error", "no window to drop on"}});
            juce::StringArray files;
            if (const auto* given = command["files"].getArray())
                for (const auto& f : *given) files.add(f.toString());
            target->filesDropped(files, command["x"], command["y"]);
            return oq::obj({});
        }
        return oq::obj({{"error", "unknown command " + cmd}});
    }

    juce::String account() const { return account_ != nullptr ? juce::String(account_->baseUrl()) : juce::String(); }

  private:
    juce::var device(const juce::String& action) {
        if (account_ == nullptr) return oq::obj({{"error", "no fake account service (OQ_HARNESS_ACCOUNT)"}});
        if (action == "approve")
            account_->approveDevice();
        else if (action == "deny")
            account_->denyDevice();
        else if (action == "expire")
            account_->expireDevice();
        else
            return oq::obj({{"error", "unknown device action " + action}});
        return oq::obj({});
    }

    juce::var fakeCommand(const juce::String& cmd, const juce::var& command) {
        if (account_ == nullptr) return oq::obj({{"error", "no fake account service (OQ_HARNESS_ACCOUNT=fake)"}});
        const auto text = [](const juce::var& v) { return v.toString().toStdString(); };
        if (cmd == "fakeScript") {
            std::vector<oqtest::ScriptedReply> replies;
            for (const auto& r : *command["replies"].getArray()) {
                std::vector<std::pair<std::string, std::string>> headers;
                if (auto* h = r["headers"].getDynamicObject())
                    for (const auto& p : h->getProperties())
                        headers.emplace_back(p.name.toString().toStdString(), text(p.value));
                auto reply = oqtest::reply(static_cast<int>(r["status"]), text(r["body"]), headers);
                reply.delayMs = r["delayMs"];
                replies.push_back(reply);
            }
            account_->script(text(command["path"]), replies);
            return oq::obj({});
        }
        if (cmd == "fakeEvents") {
            std::vector<oqtest::EventStep> steps;
            for (const auto& step : *command["steps"].getArray())
                steps.push_back({step["delayMs"], text(step["text"])});
            account_->setEventScript(text(command["name"]), steps, static_cast<bool>(command["holdOpen"]));
            return oq::obj({});
        }
        if (cmd == "fakeRequests") {
            const auto path = text(command["path"]);
            juce::Array<juce::var> list;
            for (const auto& r : path.empty() ? account_->requests() : account_->requestsTo(path)) {
                auto headers = oq::obj({});
                for (const auto& [name, value] : r.headers)
                    headers.getDynamicObject()->setProperty(juce::String(name), juce::String::fromUTF8(value.c_str()));
                juce::Array<juce::var> parts;
                for (const auto& part : r.parts) {
                    auto entry = oq::obj({{"name", juce::String::fromUTF8(part.name.c_str())},
                                          {"filename", juce::String::fromUTF8(part.filename.c_str())},
                                          {"bytes", static_cast<juce::int64>(part.bytes)}});
                    if (part.filename.empty())
                        entry.getDynamicObject()->setProperty(
                            "value", juce::String::fromUTF8(part.data.data(), static_cast<int>(part.data.size())));
                    parts.add(entry);
                }
                list.add(oq::obj(
                    {{"method", juce::String(r.method)},
                     {"path", juce::String::fromUTF8(r.path.c_str())},
                     {"query", juce::String::fromUTF8(r.query.c_str())},
                     {"headers", headers},
                     {"body", r.parts.empty() ? juce::String::fromUTF8(r.body.data(), static_cast<int>(r.body.size()))
                                              : juce::String()},
                     {"parts", parts}}));
            }
            return oq::obj({{"requests", list}});
        }
        if (cmd == "fakeLibrary") {
            if (const auto* items = command["items"].getArray())
                for (const auto& item : *items)
                    account_->library().add(
                        oqtest::FakeLibrary::Json::parse(juce::JSON::toString(item, true).toStdString()));
            return oq::obj({});
        }
        return oq::obj({{"error", "unknown command " + cmd}});
    }

    // A media file the page may name, for the preview and asset natives.
    static juce::var writeTone(const juce::var& command) {
        const juce::String name = command.getProperty("name", "tone.wav").toString();
        const double seconds = command.getProperty("seconds", 1.0);
        if (name.containsChar('/') || name.startsWithChar('.') || !(seconds > 0.0 && seconds <= 60.0))
            return oq::obj({{"error", "a tone needs a plain name and 0..60 seconds"}});
        const auto file = oq::paths::cache().getChildFile("fixtures").getChildFile(name);
        file.getParentDirectory().createDirectory();
        file.deleteFile();
        const int samples = static_cast<int>(seconds * kRate);
        juce::AudioBuffer<float> audio(2, samples);
        for (int i = 0; i < samples; ++i) {
            const auto v =
                static_cast<float>(0.25 * std::sin(2.0 * juce::MathConstants<double>::pi * 330.0 * i / kRate));
            audio.setSample(0, i, v);
            audio.setSample(1, i, v);
        }
        juce::WavAudioFormat wav;
        auto stream = file.createOutputStream();
        std::unique_ptr<juce::AudioFormatWriter> writer(
            stream != nullptr ? wav.createWriterFor(stream.get(), kRate, 2, 16, {}, 0) : nullptr);
        if (writer == nullptr) return oq::obj({{"error", "cannot write " + file.getFullPathName()}});
        stream.release();
        writer->writeFromAudioSampleBuffer(audio, 0, samples);
        return oq::obj({{"path", file.getFullPathName()}});
    }

    static constexpr int kBlock = 256;
    static constexpr double kRate = 48000.0;

    oq::Bridge& bridge() { return *static_cast<oq::Bridge*>(processor_->bridge()); }
    juce::String root() const { return face_ != nullptr ? face_->root() : juce::String(); }

    // The DAW's audio thread: a sine at the input level, blocks at about
    // real time.
    void runAudio() {
        oqtest::raiseToAudioPriority();
        juce::AudioBuffer<float> buffer(2, kBlock);
        juce::MidiBuffer midi;
        const auto period = std::chrono::microseconds(kBlock * 1000000 / static_cast<int>(kRate));
        auto next = std::chrono::steady_clock::now();
        double phase = 0.0;
        while (running_) {
            const float level = level_.load();
            for (int i = 0; i < kBlock; ++i) {
                const float v = level * static_cast<float>(std::sin(phase));
                buffer.setSample(0, i, v);
                buffer.setSample(1, i, v);
                phase += 2.0 * juce::MathConstants<double>::pi * 220.0 / kRate;
            }
            processor_->processBlock(buffer, midi);
            head_.advance(kBlock, kRate);
            next += period;
            std::this_thread::sleep_until(next);
        }
    }

    juce::File work_;
    std::unique_ptr<oqtest::FakeService> account_; // outlives everything that calls it
    oq::net::MemoryCredentialStore store_;
    std::unique_ptr<oq::net::AuthManager> auth_;
    HarnessPlayHead head_;
    std::unique_ptr<oq::OrquiloProcessor> processor_;
    std::unique_ptr<juce::AudioProcessorEditor> editor_;
    BridgeFace* face_ = nullptr;
    std::atomic<float> level_{0.0f};
    std::atomic<bool> running_{true};
    std::thread audio_;
    // Signalled by "release" (and when the harness ends): held stubs answer.
    std::shared_ptr<juce::WaitableEvent> released_ = std::make_shared<juce::WaitableEvent>(true);
};

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: oq_assistant_page_harness <work folder>\n";
        return 2;
    }
    const juce::File work(juce::String::fromUTF8(argv[1]));
    work.createDirectory();
    // Every folder the assistant uses lies in the work folder.
    const auto set = [&](const char* name, const char* child) {
        ::setenv(name, work.getChildFile(child).getFullPathName().toRawUTF8(), 1);
    };
    set("HOME", "home");
    set("XDG_DATA_HOME", "data");
    set("XDG_CACHE_HOME", "cache");
    set("OQ_LIBRARY_DIR", "library");
    set("OQ_SLOTS_DIR", "slots");
    work.getChildFile("home").createDirectory();

    const juce::ScopedJuceInitialiser_GUI gui;
    auto harness = std::make_unique<Harness>(work);
    auto ready = oq::obj({{"event", "ready"}, {"home", work.getChildFile("home").getFullPathName()}});
    if (harness->account().isNotEmpty()) ready.getDynamicObject()->setProperty("account", harness->account());
    say(ready);

    const auto handle = [&harness](const juce::var& command) { return harness->handle(command); };
    oqtest::runCommandLoop(handle);
    harness.reset();
    return 0;
}
