// The host window end to end without a web view: a real processor and host
// with fixture packages in a scratch library, the real editor with its
// natives and timer, and as its face a loopback bridge that a headless
// browser opens. The page tests in tests/web/host/end_to_end.test.mjs act as
// the DAW through this program's standard streams, one JSON object a line.
//
//   usage: oq_host_page_harness <work folder> [instrument|effect]
//
// Out: {"event":"ready", "packages":{name: path}, "audio": path} once, then
// {"event":"navigate","root":url} whenever the window's face goes to its
// page (the test opens that address), and one answer per command carrying
// the command's "id".
// In: {"id":n, "cmd": ...} with cmd one of
//   "state"      the host as the DAW sees it (answer below)
//   "automate"   "slot" (1..64) to normalised "value", as DAW automation
//   "preset"     the preset at "index" selected from the DAW's side
//   "bypass"     the bypass parameter to "on", as DAW automation
//   "midi"       "note" with "velocity" (0: note off) in the next block
//   "load"       "path" loaded as the DAW's recall would; answers "error"
//   "audition"   "path" played in the host's audition
//   "open"       a new window (its face on a new port); "close" ends it
//   "clearGestures", "quit"
// The audio thread runs blocks of 256 frames at 48 kHz at about real time,
// so slot values reach the engine and MIDI reaches the keyboard state as in
// a DAW.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <iostream>
#include <mutex>
#include <thread>

#include <juce_audio_formats/juce_audio_formats.h>

#include "host/core/slot_parameter.h"
#include "host/editor/editor_services.h"
#include "host/editor/host_editor.h"
#include "host/library/audio_index.h"
#include "host/library/library.h"
#include "host/library/sync_service.h"
#include "host/plugin/fx_processor.h"
#include "host/plugin/instrument_processor.h"
#include "host_fixture.h"
#include "net/auth_manager.h"
#include "net/credential_store.h"
#include "support/audio_thread_priority.h"
#include "support/effect_fixture.h"
#include "support/json_lines_harness.h"

namespace {

using oqtest::Json;
using oqtest::PackageFixture;

using oqtest::BridgeFace;
using oqtest::say;

juce::var object(std::initializer_list<std::pair<const char*, juce::var>> properties) {
    auto* o = new juce::DynamicObject();
    for (const auto& [name, value] : properties) o->setProperty(name, value);
    return juce::var(o);
}

// What the DAW hears from the processor: gestures and value changes of the
// slot and bypass parameters, in order.
class DawListener : public juce::AudioProcessorListener {
  public:
    void audioProcessorParameterChanged(juce::AudioProcessor* p, int index, float value) override {
        record(p, index, "value", value);
    }
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin(juce::AudioProcessor* p, int index) override {
        record(p, index, "begin", -1.0f);
    }
    void audioProcessorParameterChangeGestureEnd(juce::AudioProcessor* p, int index) override {
        record(p, index, "end", -1.0f);
    }
    juce::var seen() {
        const std::lock_guard<std::mutex> lock(mutex_);
        return juce::var(events_);
    }
    void clear() {
        const std::lock_guard<std::mutex> lock(mutex_);
        events_.clear();
    }

  private:
    void record(juce::AudioProcessor* p, int index, const char* kind, float value) {
        const auto& params = p->getParameters();
        if (index < 0 || index >= params.size()) return;
        juce::String id(index);
        if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*>(params[index])) id = withId->paramID;
        const std::lock_guard<std::mutex> lock(mutex_);
        events_.add(value >= 0.0f ? object({{"param", id}, {"kind", kind}, {"value", value}})
                                  : object({{"param", id}, {"kind", kind}}));
    }
    std::mutex mutex_;
    juce::Array<juce::var> events_;
};

// A signed-out account whose service address answers nothing: the window
// needs a sign-in manager and a sync service, the page only their state.
struct Account {
    explicit Account(const juce::File& folder) {
        oq::net::AuthConfig config;
        config.issuer = "http://127.0.0.1:9";
        config.resource = "https://api.orquilo.test";
        config.apiBase = "http://127.0.0.1:9";
        config.clientId = "harness";
        config.scopes = "openid";
        oq::net::AuthManager::Options options;
        options.watchKeychain = false;
        options.refreshLockFile = folder.getChildFile("refresh.lock");
        auth = std::make_unique<oq::net::AuthManager>(
            config, store, [] { return juce::Time::currentTimeMillis(); }, options);
    }
    oq::net::MemoryCredentialStore store;
    std::unique_ptr<oq::net::AuthManager> auth;
};

// The fixture packages. The synth wears a named skin (so the page offers its
// look switch); the hostile one carries markup in every name the page shows.
PackageFixture synthPackage() {
    PackageFixture f = oqhosttest::richInstrument();
    f.set("manifest.json", "/id", "oqp_harnesssynth");
    f.set("manifest.json", "/name", "Harness Synth");
    f.setBytes("ui/skin.json",
               std::string(R"({"skin": 2, "name": "Neon Night", "base": "arcade", "tokens": {"accent": "#ff3d7f"}})"));
    return f;
}

PackageFixture keysPackage() {
    PackageFixture f = PackageFixture::instrument();
    f.set("manifest.json", "/id", "oqp_harnesskeys");
    f.set("manifest.json", "/name", "Glass Keys");
    return f;
}

const char* const kHostileName = R"(<img src=x onerror="window.__pwned=1">Evil & "Co")";
const char* const kHostileText = R"(<script>window.__pwned=2</script><b>bold</b>)";

PackageFixture hostilePackage() {
    PackageFixture f = PackageFixture::instrument();
    f.set("manifest.json", "/id", "oqp_harnesshostile");
    f.set("manifest.json", "/name", kHostileName);
    f.set("manifest.json", "/description", kHostileText);
    f.set("manifest.json", "/parameters/0/name", R"(<img src=y onerror="window.__pwned=3">Cut)");
    f.set("presets/init.json", "/name", R"(<svg onload="window.__pwned=4">Init)");
    return f;
}

PackageFixture effectPackage(const char* id, const char* name) {
    PackageFixture f = oqtest::colourEffect();
    f.set("manifest.json", "/id", id);
    f.set("manifest.json", "/name", name);
    return f;
}

// A quiet tone far longer than any test, so an audition that stops was
// stopped rather than played out.
juce::File writeTone(const juce::File& file) {
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    juce::WavAudioFormat wav;
    auto stream = std::make_unique<juce::FileOutputStream>(file);
    if (stream->failedToOpen()) return {};
    std::unique_ptr<juce::AudioFormatWriter> writer(wav.createWriterFor(stream.get(), 8000.0, 1, 16, {}, 0));
    if (writer == nullptr) return {};
    stream.release();
    juce::AudioBuffer<float> buffer(1, 8000);
    for (int i = 0; i < buffer.getNumSamples(); ++i)
        buffer.setSample(0, i, 0.05f * std::sin(static_cast<float>(i) * 0.2f));
    for (int second = 0; second < 120; ++second) writer->writeFromAudioSampleBuffer(buffer, 0, 8000);
    return file;
}

class Harness {
  public:
    Harness(const juce::File& work, bool instrument) : work_(work), account_(work) {
        if (instrument) {
            auto p = std::make_unique<oqhost::InstrumentProcessor>();
            keyboard_ = &p->keyboardState();
            host_ = &p->host();
            processor_ = std::move(p);
        } else {
            auto p = std::make_unique<oqhost::FxProcessor>();
            host_ = &p->host();
            processor_ = std::move(p);
        }
        processor_->setRateAndBufferSizeDetails(48000.0, kBlock);
        processor_->prepareToPlay(48000.0, kBlock);
        processor_->addListener(&daw_);
        index_ = std::make_unique<oqhost::AudioIndex>(work.getChildFile("library.db"));
        sync_ = std::make_unique<oqhost::SyncService>(
            *account_.auth, oqhost::pluginsFolder(), [this] { return index_.get(); },
            [](std::function<void()> fn) { juce::MessageManager::callAsync(std::move(fn)); });
        audio_ = std::thread([this] { runAudio(); });
    }

    ~Harness() {
        editor_.reset();
        running_ = false;
        audio_.join();
        processor_->removeListener(&daw_);
        sync_.reset();
    }

    juce::var handle(const juce::var& command) {
        const juce::String cmd = command.getProperty("cmd", {}).toString();
        if (cmd == "state") return state();
        if (cmd == "automate") {
            const int slot = command.getProperty("slot", 0);
            if (slot < 1 || slot > oqhost::kSlotCount) return object({{"error", "no such slot"}});
            // Through the base, as a DAW's wrapper reaches every parameter.
            juce::AudioProcessorParameter* param = host_->slots.parameter(slot);
            const float value = static_cast<float>(static_cast<double>(command.getProperty("value", 0.0)));
            // As a DAW's automation arrives: the value set, its listeners told.
            param->setValue(value);
            param->sendValueChangedMessageToListeners(value);
            return object({});
        }
        if (cmd == "preset") {
            // As the DAW's program change or a recalled preset would.
            host_->selectPreset(static_cast<int>(command.getProperty("index", 0)));
            return object({});
        }
        if (cmd == "bypass") {
            if (juce::AudioProcessorParameter* bypass = host_->bypassParam) {
                const float value = static_cast<bool>(command.getProperty("on", false)) ? 1.0f : 0.0f;
                bypass->setValue(value);
                bypass->sendValueChangedMessageToListeners(value);
            }
            return object({});
        }
        if (cmd == "midi") {
            const std::lock_guard<std::mutex> lock(midiMutex_);
            const int note = command.getProperty("note", 60), velocity = command.getProperty("velocity", 0);
            pendingMidi_.push_back(velocity > 0 ? juce::MidiMessage::noteOn(1, note, static_cast<juce::uint8>(velocity))
                                                : juce::MidiMessage::noteOff(1, note));
            return object({});
        }
        if (cmd == "load") {
            const juce::File file(command.getProperty("path", {}).toString());
            return object({{"error", host_->loadPluginFile(file)}});
        }
        if (cmd == "audition") {
            const juce::File file(command.getProperty("path", {}).toString());
            return object({{"ok", host_->audition.play(file)}});
        }
        if (cmd == "open") {
            open();
            return object({{"root", root()}});
        }
        if (cmd == "close") {
            editor_.reset();
            face_ = nullptr;
            return object({});
        }
        if (cmd == "clearGestures") {
            daw_.clear();
            return object({});
        }
        return object({{"error", "unknown command " + cmd}});
    }

  private:
    static constexpr int kBlock = 256;

    juce::String root() const { return face_ != nullptr ? face_->root() : juce::String(); }

    void open() {
        editor_.reset();
        face_ = nullptr;
        oqhost::EditorServices services;
        services.auth = account_.auth.get();
        services.sync = sync_.get();
        services.audioIndex = [this] { return index_.get(); };
        const juce::File storage = work_.getChildFile("page-storage.json");
        services.makeFace = [this, storage](const oq::webview::Options& options) {
            auto made = std::make_unique<BridgeFace>(options, storage);
            face_ = made.get();
            return made;
        };
        services.openInBrowser = [](const juce::String&) { return true; };
        services.revealFolder = [](const juce::File&) { return true; };
        services.choosePackage = [](const juce::File&, std::function<void(const juce::File&)>) {};
        editor_ = std::make_unique<oqhost::HostEditor>(*processor_, *host_, keyboard_, services);
    }

    juce::var state() {
        const oqhost::PluginView view = host_->view();
        auto* slots = new juce::DynamicObject();
        for (int slot = 1; slot <= 8; ++slot)
            slots->setProperty(oqhost::SlotParameter::idFor(slot), host_->slots.parameter(slot)->get());
        juce::Array<juce::var> keys;
        if (keyboard_ != nullptr)
            for (int note = 0; note < 128; ++note)
                if (keyboard_->isNoteOn(1, note)) keys.add(note);
        juce::String preset;
        {
            const juce::ScopedLock guard(host_->lock);
            preset = host_->presetId;
        }
        return object({{"loaded", view.id},
                       {"slots", juce::var(slots)},
                       {"values", host_->faceplateValues()},
                       {"preset", preset},
                       {"bypassed", host_->bypassParam != nullptr && host_->bypassParam->get()},
                       {"gestures", daw_.seen()},
                       {"keys", keys},
                       {"audition", host_->audition.currentFile()},
                       {"window", editor_ != nullptr},
                       {"root", root()}});
    }

    // The DAW's audio thread: blocks at about real time, the MIDI the test
    // sent in the next one.
    void runAudio() {
        oqtest::raiseToAudioPriority();
        const int outputs = processor_->getTotalNumOutputChannels();
        juce::AudioBuffer<float> buffer(std::max(2, outputs), kBlock);
        juce::MidiBuffer midi;
        midi.ensureSize(4096);
        const auto period = std::chrono::microseconds(kBlock * 1000000 / 48000);
        auto next = std::chrono::steady_clock::now();
        while (running_) {
            midi.clear();
            {
                const std::lock_guard<std::mutex> lock(midiMutex_);
                for (const auto& m : pendingMidi_) midi.addEvent(m, 0);
                pendingMidi_.clear();
            }
            buffer.clear();
            processor_->processBlock(buffer, midi);
            next += period;
            std::this_thread::sleep_until(next);
        }
    }

    juce::File work_;
    Account account_;
    std::unique_ptr<juce::AudioProcessor> processor_;
    oqhost::Host* host_ = nullptr;
    juce::MidiKeyboardState* keyboard_ = nullptr;
    DawListener daw_;
    std::unique_ptr<oqhost::AudioIndex> index_;
    std::unique_ptr<oqhost::SyncService> sync_;
    std::unique_ptr<oqhost::HostEditor> editor_;
    BridgeFace* face_ = nullptr;
    std::mutex midiMutex_;
    std::deque<juce::MidiMessage> pendingMidi_;
    std::atomic<bool> running_{true};
    std::thread audio_;
};

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: oq_host_page_harness <work folder> [instrument|effect]\n";
        return 2;
    }
    const juce::File work(juce::String::fromUTF8(argv[1]));
    const bool instrument = argc < 3 || std::string(argv[2]) != "effect";
    work.createDirectory();
    // The library is the work folder's, read by the host from the start.
    ::setenv("OQ_LIBRARY_DIR", work.getChildFile("library").getFullPathName().toRawUTF8(), 1);

    const juce::ScopedJuceInitialiser_GUI gui;
    const juce::File plugins = oqhost::pluginsFolder();
    auto write = [](const juce::File& file, const PackageFixture& f) {
        return oqhosttest::writeFile(file, oqhosttest::zipOf(f)).getFullPathName();
    };
    // Library packages of both kinds (a window lists only its own kind), and
    // packages outside the library that only a drop loads.
    const juce::var packages =
        object({{"synth", write(plugins.getChildFile("harness-synth.oq"), synthPackage())},
                {"keys", write(plugins.getChildFile("glass-keys.oq"), keysPackage())},
                {"echo", write(plugins.getChildFile("tape-echo.oq"), effectPackage("oqp_harnessecho", "Tape Echo"))},
                {"hostile", write(plugins.getChildFile("hostile.oq"), hostilePackage())},
                {"dropped", write(work.getChildFile("drop zone/dropped synth.oq"),
                                  [] {
                                      PackageFixture f = keysPackage();
                                      f.set("manifest.json", "/id", "oqp_harnessdropped");
                                      f.set("manifest.json", "/name", "Dropped Synth");
                                      return f;
                                  }())},
                {"droppedEffect", write(work.getChildFile("drop zone/dropped echo.oq"),
                                        effectPackage("oqp_harnessdropfx", "Drop Echo"))}});
    const juce::String tone = writeTone(work.getChildFile("audio/tone.wav")).getFullPathName();

    auto harness = std::make_unique<Harness>(work, instrument);
    say(object({{"event", "ready"},
                {"packages", packages},
                {"audio", tone},
                {"hostileName", kHostileName},
                {"hostileText", kHostileText}}));

    const auto handle = [&harness](const juce::var& command) { return harness->handle(command); };
    oqtest::runCommandLoop(handle);
    harness.reset();
    return 0;
}
