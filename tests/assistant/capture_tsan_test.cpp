// The assistant's two threads at once: the message thread starts captures,
// stops, cancels and withdraws them and finalises what ends, while the audio
// thread processes blocks. Built with ThreadSanitizer (OQ_TSAN) it proves the
// command word, the published values and the writer's ring free of data
// races; in other builds it is a stress test. Every capture must end in
// exactly one finished record.
#include "orquilo_processor.h"

#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>

namespace {

// Playing at 120 BPM, the position moving on with every block.
class MovingPlayHead : public juce::AudioPlayHead {
  public:
    juce::Optional<PositionInfo> getPosition() const override {
        PositionInfo info;
        info.setIsPlaying(true);
        info.setBpm(120.0);
        info.setPpqPosition(ppq);
        return info;
    }
    double ppq = 0.0;
};

TEST(CaptureThreads, MessageAndAudioThreadsRunTogether) {
    const juce::ScopedJuceInitialiser_GUI juce;
    juce::TemporaryFile folder;
    ASSERT_TRUE(folder.getFile().createDirectory());

    oq::OrquiloProcessor p;
    p.setRateAndBufferSizeDetails(48000, 512);
    p.prepareToPlay(48000, 512);
    MovingPlayHead head;
    p.setPlayHead(&head);

    std::atomic<bool> stop{false};
    std::thread audio([&] {
        juce::AudioBuffer<float> buffer(2, 512);
        juce::MidiBuffer midi;
        long n = 0;
        while (!stop.load()) {
            for (int i = 0; i < 512; ++i) buffer.setSample(0, i, static_cast<float>(i));
            if (++n % 3 == 0)
                p.processBlockBypassed(buffer, midi);
            else
                p.processBlock(buffer, midi);
            head.ppq += 512.0 / 24000.0;
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    });

    std::mt19937 rng(29);
    int started = 0;
    std::size_t records = 0;
    bool open = false;
    const auto collect = [&] {
        const auto before = p.finishedCaptures.size();
        p.timerCallback();
        if (p.finishedCaptures.size() > before) open = false;
        records += p.finishedCaptures.size() - before;
        p.finishedCaptures.clear();
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (std::chrono::steady_clock::now() < deadline) {
        collect();
        const int action = std::uniform_int_distribution<int>(0, 9)(rng);
        if (!open && action < 4) {
            const auto file = folder.getFile().getChildFile("take" + juce::String(started) + ".wav");
            p.captureSampleRate.store(p.projectSampleRate.load());
            ASSERT_TRUE(p.captureWriter.start(file, 48000, 2, {}));
            p.pendingCaptureName = "take" + juce::String(started);
            ++started;
            open = true;
            if (action < 2) {
                p.requestedBars.store(1);
                p.captureCommand.store(oq::OrquiloProcessor::armBars);
            } else {
                p.requestedSeconds.store(1.0);
                p.captureCommand.store(oq::OrquiloProcessor::armSeconds);
            }
        } else if (open && action < 6) {
            // What the stop and cancel natives do.
            if (p.withdrawPendingArm()) {
                ++records;
                p.finishedCaptures.clear();
                open = false;
            } else {
                p.captureCommand.store(action == 4 ? oq::OrquiloProcessor::stop : oq::OrquiloProcessor::cancel);
            }
        }
        (void)p.captureStatus();
        (void)p.context();
        (void)p.inputPeak.exchange(0.0f);
        std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 15)(rng)));
    }
    // Let whatever is still open end, then stop the audio thread.
    if (open && p.withdrawPendingArm()) {
        ++records;
        p.finishedCaptures.clear();
        open = false;
    } else if (open) {
        p.captureCommand.store(oq::OrquiloProcessor::cancel);
    }
    for (int i = 0; i < 400 && open; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        collect();
    }
    stop.store(true);
    audio.join();
    EXPECT_FALSE(open);
    EXPECT_GT(started, 5);
    EXPECT_EQ(records, static_cast<std::size_t>(started));
}

} // namespace
