// The preview fallback through the processor, with a fake sound card behind
// a real device manager and a clock moved by hand: when previews move to the
// computer's output and back (the setting, 200 ms of host silence, the
// standalone application), a failed device and its retry 5 s later, the
// device opened on a worker thread, a changed project rate, and both rules
// across the point where a 32-bit millisecond counter wraps.
#include "fake_output.h"
#include "files/settings.h"
#include "orquilo_processor.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

using oqtest::FakeOutput;

std::atomic<std::int64_t> gNow{1'000'000};
std::int64_t fakeNow() noexcept {
    return gNow.load();
}

class LogLines : public juce::Logger {
  public:
    void logMessage(const juce::String& message) override {
        const std::lock_guard<std::mutex> hold(lock_);
        lines_.add(message);
    }
    juce::StringArray lines() {
        const std::lock_guard<std::mutex> hold(lock_);
        return lines_;
    }
    int count(const juce::String& prefix) {
        int n = 0;
        for (const auto& l : lines())
            if (l.startsWith(prefix)) ++n;
        return n;
    }

  private:
    std::mutex lock_;
    juce::StringArray lines_;
};

// One processor with the fake card, its own settings file and the hand clock.
class FallbackRig {
  public:
    explicit FallbackRig(bool standalone = false, double rate = 48000.0) {
        juce::Logger::setCurrentLogger(&log);
        if (standalone) juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Standalone);
        oq::ProcessorServices services;
        services.settings = &settings;
        services.fallback.clock = fakeNow;
        services.fallback.makeDeviceManager = [c = card] { return oqtest::makeFakeDeviceManager(c); };
        proc = std::make_unique<oq::OrquiloProcessor>(std::move(services));
        juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Undefined);
        proc->prepareToPlay(rate, 256);
    }
    ~FallbackRig() {
        proc.reset();
        juce::Logger::setCurrentLogger(nullptr);
    }

    // A steady 0.25 for two seconds, unsynced.
    void play() {
        auto& e = proc->previewEngine();
        auto audio = std::make_shared<juce::AudioBuffer<float>>(1, 96000);
        juce::FloatVectorOperations::fill(audio->getWritePointer(0), 0.25f, 96000);
        ASSERT_TRUE(e.play(e.makeVoice(oq::PreviewSource{"id", audio, std::nullopt, oq::AssetShape::oneShot, false},
                                       false, 0, false)));
    }
    // One host block at the clock's time; returns what the track carries.
    float hostBlock() {
        juce::AudioBuffer<float> b(2, 256);
        juce::MidiBuffer midi;
        for (int i = 0; i < 3; ++i) { // past the fade-in
            b.clear();
            proc->processBlock(b, midi);
        }
        return b.getSample(1, 255);
    }
    // Timer ticks until a device opening started by them has been taken.
    void settle() {
        proc->applyPreviewFallback();
        proc->previewFallback().waitForOpening();
        proc->applyPreviewFallback();
    }
    bool active() const { return proc->previewsOnSystemOutput(); }

    std::shared_ptr<FakeOutput> card = std::make_shared<FakeOutput>();
    juce::TemporaryFile settingsFile{".json"};
    oq::Settings settings{settingsFile.getFile()};
    LogLines log;
    std::unique_ptr<oq::OrquiloProcessor> proc;
};

TEST(PreviewFallback, WhenPreviewsMoveToTheDevice) {
    struct Case {
        const char* name;
        std::optional<const char*> setting;
        bool preview;
        std::int64_t silenceMs; // since the host's last block
        bool standalone;
        bool wanted;
    };
    const Case cases[] = {
        {"system while the host plays", "system", true, 0, false, true},
        {"host output, host calling", "host", true, 199, false, false},
        {"default, host calling", std::nullopt, true, 199, false, false},
        {"default, host silent 200 ms", std::nullopt, true, 200, false, true},
        {"host output, host silent long", "host", true, 60'000, false, true},
        {"unknown value counts as host", "speakers", true, 0, false, false},
        {"no preview", "system", false, 1000, false, false},
        {"standalone, system", "system", true, 0, true, false},
        {"standalone, host silent", std::nullopt, true, 1000, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FallbackRig rig(c.standalone);
        if (c.setting) rig.settings.set("previewOutput", juce::String(*c.setting));
        if (c.preview) rig.play();
        rig.hostBlock();
        gNow += c.silenceMs;
        rig.settle();
        EXPECT_EQ(rig.active(), c.wanted);
        EXPECT_EQ(rig.card->attempts.load(), c.wanted ? 1 : 0) << "the device is opened only when needed";
        EXPECT_EQ(rig.card->opens.load() > 0, c.wanted);
        if (!c.wanted) continue;
        EXPECT_EQ(rig.log.count("preview.fallback on: Fake 48000 Hz for a 48000 Hz project"), 1)
            << rig.log.lines().joinIntoString("\n");
        EXPECT_FLOAT_EQ(rig.card->pump(), 0.25f) << "the preview plays on the device";
        if (c.setting && juce::String(*c.setting) == "system") {
            EXPECT_EQ(rig.hostBlock(), 0.0f) << "and not on the track";
            rig.settle();
            EXPECT_TRUE(rig.active()) << "a calling host does not take it back";
        }
    }
}

TEST(PreviewFallback, HandsBackToTheHostAndKeepsTheDeviceOpen) {
    FallbackRig rig;
    rig.play();
    rig.hostBlock();
    gNow += 250;
    rig.settle();
    ASSERT_TRUE(rig.active());
    auto* manager = rig.proc->previewFallback().deviceManager();

    // The host calls again: the next tick gives the preview back to the track.
    EXPECT_FLOAT_EQ(rig.hostBlock(), 0.0f) << "still on the device until the tick";
    rig.settle();
    EXPECT_FALSE(rig.active());
    EXPECT_FLOAT_EQ(rig.hostBlock(), 0.25f);
    EXPECT_EQ(rig.card->pump(), 0.0f) << "the device runs, silent";

    // Silent again: the same device and callback take it.
    gNow += 200;
    rig.settle();
    EXPECT_TRUE(rig.active());
    EXPECT_EQ(rig.proc->previewFallback().deviceManager(), manager);
    EXPECT_EQ(rig.card->attempts.load(), 1);
    EXPECT_FLOAT_EQ(rig.card->pump(), 0.25f);

    // The preview ends: the callback goes, the device stays open.
    rig.proc->previewEngine().stop();
    rig.card->pump(8); // the fade-out
    rig.proc->previewEngine().timerCallback();
    ASSERT_FALSE(rig.proc->previewEngine().active.load());
    rig.settle();
    EXPECT_FALSE(rig.active());
    EXPECT_EQ(rig.card->closes.load(), 0);
    EXPECT_NE(rig.card->running.load(), nullptr);

    // Closing the plug-in closes the device.
    rig.proc.reset();
    EXPECT_EQ(rig.card->closes.load(), 1);
    EXPECT_EQ(rig.card->running.load(), nullptr);
}

TEST(PreviewFallback, AFailedDeviceIsLoggedAndRetriedAfterFiveSeconds) {
    struct Case {
        const char* name;
        bool present;
        const char* openError;
        const char* logged;
    };
    for (const auto c : {Case{"no device", false, "", "preview.fallback unavailable: no audio output"},
                         Case{"open fails", true, "device busy", "preview.fallback unavailable: device busy"}}) {
        SCOPED_TRACE(c.name);
        FallbackRig rig;
        rig.card->present = c.present;
        rig.card->openError = c.openError;
        rig.settings.set("previewOutput", "system");
        rig.play();
        rig.settle();
        EXPECT_FALSE(rig.active());
        EXPECT_EQ(rig.proc->previewFallback().deviceManager(), nullptr);
        EXPECT_EQ(rig.log.count(c.logged), 1) << rig.log.lines().joinIntoString("\n");
        const int opens = rig.card->attempts.load();

        gNow += 4999;
        rig.settle();
        EXPECT_FALSE(rig.proc->previewFallback().opening());
        EXPECT_EQ(rig.card->attempts.load(), opens) << "no attempt within 5 s";
        EXPECT_EQ(rig.log.count("preview.fallback unavailable: "), 1);

        // The card is back: the first tick at 5 s opens it.
        rig.card->present = true;
        rig.card->openError = {};
        gNow += 1;
        rig.settle();
        EXPECT_TRUE(rig.active());
        EXPECT_EQ(rig.log.count("preview.fallback unavailable: "), 1);
        EXPECT_FLOAT_EQ(rig.card->pump(), 0.25f);
    }
}

TEST(PreviewFallback, TheDeviceOpensOffTheMessageThread) {
    FallbackRig rig;
    rig.settings.set("previewOutput", "system");
    rig.play();
    rig.card->hold();
    rig.proc->timerCallback();
    EXPECT_TRUE(rig.proc->previewFallback().opening());
    // The ticks go on while the card takes its time; none starts a second opening.
    for (int i = 0; i < 10; ++i) rig.proc->timerCallback();
    EXPECT_FALSE(rig.active());
    EXPECT_EQ(rig.card->opens.load(), 0);
    rig.card->release();
    rig.proc->previewFallback().waitForOpening();
    EXPECT_NE(rig.card->openThread, std::this_thread::get_id());
    rig.proc->timerCallback();
    EXPECT_TRUE(rig.active());
    EXPECT_EQ(rig.card->attempts.load(), 1);
}

TEST(PreviewFallback, ClosingThePluginWaitsForAnOpeningUnderWay) {
    auto rig = std::make_unique<FallbackRig>();
    rig->settings.set("previewOutput", "system");
    rig->play();
    rig->card->hold();
    rig->proc->timerCallback();
    auto card = rig->card;
    std::thread releaser([card] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        card->release();
    });
    rig.reset();
    releaser.join();
    EXPECT_EQ(card->attempts.load(), 1);
    EXPECT_GE(card->opens.load(), 1);
    EXPECT_EQ(card->closes.load(), 1) << "the device it opened is closed with the processor";
}

TEST(PreviewFallback, DeviceRateAndProjectRate) {
    struct Case {
        double project;
        juce::Array<double> deviceRates;
        double deviceRate;
        double ratio;
    };
    const Case cases[] = {
        {44100.0, {48000.0, 44100.0}, 44100.0, 1.0}, // the device follows the project
        {44100.0, {48000.0}, 48000.0, 0.91875},      // it keeps its own: resampled
        {96000.0, {48000.0, 96000.0}, 96000.0, 1.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.project);
        FallbackRig rig(false, c.project);
        rig.card->rates = c.deviceRates;
        rig.settings.set("previewOutput", "system");
        rig.play();
        rig.settle();
        ASSERT_TRUE(rig.active());
        auto* device = rig.proc->previewFallback().deviceManager()->getCurrentAudioDevice();
        EXPECT_EQ(device->getCurrentSampleRate(), c.deviceRate);
        EXPECT_DOUBLE_EQ(rig.proc->previewFallback().callback()->ratio(), c.ratio);
        EXPECT_NEAR(rig.card->pump(), 0.25f, 1e-4f);
    }
}

TEST(PreviewFallback, ARateChangeRemakesTheCallback) {
    FallbackRig rig;
    rig.card->rates = {48000.0};
    rig.settings.set("previewOutput", "system");
    rig.play();
    rig.settle();
    ASSERT_TRUE(rig.active());
    EXPECT_EQ(rig.proc->previewFallback().callback()->ratio(), 1.0);

    // The project moves to 44.1 kHz; previews now render at that rate and
    // must be resampled to the device's 48 kHz, not played 9 % fast and high.
    rig.proc->prepareToPlay(44100.0, 256);
    rig.play();
    rig.settle();
    ASSERT_TRUE(rig.active());
    auto* cb = rig.proc->previewFallback().callback();
    EXPECT_EQ(cb->projectRate(), 44100.0);
    EXPECT_DOUBLE_EQ(cb->ratio(), 44100.0 / 48000.0);
    EXPECT_EQ(rig.card->attempts.load(), 1) << "the same device";
    EXPECT_NEAR(rig.card->pump(), 0.25f, 1e-4f);

    // A larger host block raises the engine's block limit: the callback follows.
    rig.proc->prepareToPlay(44100.0, 8192);
    rig.play();
    rig.settle();
    EXPECT_EQ(rig.proc->previewFallback().callback()->chunk(), 8192);
    EXPECT_NEAR(rig.card->pump(), 0.25f, 1e-4f);
}

TEST(PreviewFallback, BothRulesHoldWhereAThirtyTwoBitCounterWraps) {
    constexpr std::int64_t wrap = std::int64_t{1} << 32;
    // Host silence measured across the wrap.
    FallbackRig rig;
    rig.play();
    gNow = wrap - 100;
    rig.hostBlock();
    gNow = wrap + 99;
    EXPECT_FALSE(rig.proc->hostAudioStopped());
    rig.settle();
    EXPECT_FALSE(rig.active());
    gNow = wrap + 100;
    EXPECT_TRUE(rig.proc->hostAudioStopped());
    rig.settle();
    EXPECT_TRUE(rig.active());

    // And a retry scheduled before the wrap falls due after it.
    FallbackRig retry;
    retry.settings.set("previewOutput", "system");
    retry.play();
    retry.card->present = false;
    gNow = wrap - 1000;
    retry.settle();
    EXPECT_EQ(retry.proc->previewFallback().retryAfterMs(), wrap + 4000);
    retry.card->present = true;
    gNow = wrap + 3999;
    retry.settle();
    EXPECT_FALSE(retry.active());
    EXPECT_EQ(retry.card->attempts.load(), 1);
    gNow = wrap + 4000;
    retry.settle();
    EXPECT_TRUE(retry.active());
}

} // namespace
