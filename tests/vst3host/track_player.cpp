// One plug-in instance on a DAW's track, in a process of its own, for the
// page tests that meet a real instance through the shared folders:
//   oq_vst3_track <bundle> <track name>
// Loads the bundle's first class, prepares it for a stereo output at 48 kHz
// in blocks of 512, names its track, then plays blocks of silence at about
// real time on an audio thread of its own while the message loop runs, as a
// DAW does with a track that is not playing. The library, slots and data
// folders are the environment's (OQ_LIBRARY_DIR, OQ_SLOTS_DIR,
// XDG_DATA_HOME), so that the caller decides where the instance meets the
// assistant.
//
// Out: {"event":"ready","plugin":name} once the instance is on its track.
// It ends, taking the instance and its files with it, at {"cmd":"quit"} or
// when its standard input closes, so that a test runner that dies leaves
// nothing behind.
#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <chrono>
#include <iostream>
#include <string>
#include <thread>

#include "bundle_fixture.h"
#include "vst3_host.h"

namespace {

constexpr double kRate = 48000.0;
constexpr int kBlock = 512;

// Blocks of silence under a stopped transport, one every block's length.
class SilentTrack {
  public:
    explicit SilentTrack(juce::AudioPluginInstance& p) : plugin_(p) {
        head_.sampleRate = kRate;
        head_.playing = false;
        plugin_.setPlayHead(&head_);
        audio_ = std::thread([this] { run(); });
    }
    ~SilentTrack() {
        running_ = false;
        audio_.join();
        plugin_.setPlayHead(nullptr);
    }
    SilentTrack(const SilentTrack&) = delete;
    SilentTrack& operator=(const SilentTrack&) = delete;

  private:
    void run() {
        juce::AudioBuffer<float> buffer(2, kBlock);
        juce::MidiBuffer midi;
        const auto period = std::chrono::microseconds(static_cast<long long>(kBlock * 1e6 / kRate));
        auto next = std::chrono::steady_clock::now();
        while (running_) {
            buffer.clear();
            midi.clear();
            plugin_.processBlock(buffer, midi);
            head_.advance(kBlock);
            next += period;
            std::this_thread::sleep_until(next);
        }
    }

    juce::AudioPluginInstance& plugin_;
    oqtest::vst3::ScriptedPlayHead head_;
    std::atomic<bool> running_{true};
    std::thread audio_;
};

void say(const juce::var& message) {
    std::cout << juce::JSON::toString(message, true) << std::endl;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: oq_vst3_track <bundle> <track name>\n";
        return 2;
    }
    const juce::ScopedJuceInitialiser_GUI juce;
    auto loaded = oqtest::vst3::load(juce::File(juce::String::fromUTF8(argv[1])), kRate, kBlock);
    if (loaded.instance == nullptr) {
        std::cerr << loaded.error << "\n";
        return 1;
    }
    auto& plugin = *loaded.instance;
    if (!oqtest::vst3::prepare(plugin, oqtest::vst3::outputOnly(juce::AudioChannelSet::stereo()), kRate, kBlock)) {
        std::cerr << "the plug-in refused a stereo output\n";
        return 1;
    }
    juce::AudioProcessor::TrackProperties track;
    track.name = juce::String::fromUTF8(argv[2]);
    plugin.updateTrackProperties(track);

    auto silence = std::make_unique<SilentTrack>(plugin);
    auto* ready = new juce::DynamicObject();
    ready->setProperty("event", "ready");
    ready->setProperty("plugin", plugin.getName());
    say(juce::var(ready));

    // The input is read on a thread of its own; its end stops the message loop.
    std::thread input([] {
        std::string line;
        while (std::getline(std::cin, line))
            if (juce::JSON::parse(juce::String::fromUTF8(line.c_str()))["cmd"].toString() == "quit") break;
        juce::MessageManager::callAsync([] { juce::MessageManager::getInstance()->stopDispatchLoop(); });
    });
    juce::MessageManager::getInstance()->runDispatchLoop();
    input.join();

    // The audio stops before the instance goes, on the message thread, as a
    // DAW removes a plug-in from a track.
    silence.reset();
    plugin.releaseResources();
    loaded.instance.reset();
    return 0;
}
