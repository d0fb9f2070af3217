// The preview fallback's threads at once: the message thread ticks, moving
// previews between the track and the device as the setting and the host's
// silence change and starting new previews; the host's audio thread runs
// blocks; the device's thread runs its callbacks; the device opens on the
// worker. Built with ThreadSanitizer (OQ_TSAN) it proves the hand-overs free
// of data races; in other builds it is a stress test. Both outputs must have
// carried the preview at some point.
#include "fake_output.h"
#include "files/settings.h"
#include "orquilo_processor.h"

#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>

namespace {

TEST(PreviewFallbackThreads, TrackDeviceAndMessageThreadsRunTogether) {
    const juce::ScopedJuceInitialiser_GUI juce;
    juce::TemporaryFile settingsFile(".json");
    oq::Settings settings(settingsFile.getFile());
    auto card = std::make_shared<oqtest::FakeOutput>();
    oq::ProcessorServices services;
    services.settings = &settings;
    services.fallback.makeDeviceManager = [card] { return oqtest::makeFakeDeviceManager(card); };
    oq::OrquiloProcessor p(std::move(services));
    p.setRateAndBufferSizeDetails(48000, 256);
    p.prepareToPlay(48000, 256);

    const auto play = [&p] {
        auto& e = p.previewEngine();
        auto audio = std::make_shared<juce::AudioBuffer<float>>(2, 48000);
        juce::FloatVectorOperations::fill(audio->getWritePointer(0), 0.25f, 48000);
        juce::FloatVectorOperations::fill(audio->getWritePointer(1), 0.25f, 48000);
        return e.play(
            e.makeVoice(oq::PreviewSource{"id", audio, std::nullopt, oq::AssetShape::oneShot, true}, false, 0, false));
    };

    std::atomic<bool> stop{false}, hostPaused{false};
    std::atomic<int> trackBlocks{0}, deviceBlocks{0};
    std::thread audio([&] {
        juce::AudioBuffer<float> buffer(2, 256);
        juce::MidiBuffer midi;
        while (!stop.load()) {
            if (!hostPaused.load()) {
                buffer.clear();
                p.processBlock(buffer, midi);
                if (buffer.getMagnitude(0, 256) > 0.1f) ++trackBlocks;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    });
    std::thread device([&] {
        while (!stop.load()) {
            if (card->pump(1) > 0.1f) ++deviceBlocks;
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    });

    ASSERT_TRUE(play());
    std::mt19937 rng(41);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (std::chrono::steady_clock::now() < deadline) {
        p.timerCallback();
        const int action = std::uniform_int_distribution<int>(0, 19)(rng);
        if (action == 0) settings.set("previewOutput", "system");
        if (action == 1) settings.set("previewOutput", "host");
        if (action == 2) hostPaused.store(!hostPaused.load()); // 200 ms of silence moves it to the device
        if (action == 3) (void)play();
        std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(5, 40)(rng)));
    }
    stop.store(true);
    audio.join();
    device.join();
    EXPECT_GT(trackBlocks.load(), 0);
    EXPECT_GT(deviceBlocks.load(), 0);
}

} // namespace
