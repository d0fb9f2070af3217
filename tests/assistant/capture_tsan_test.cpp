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
        p.timerCallback();
        while (p.takeFinishedCapture()) {
            ++records;
            open = false;
        }
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (std::chrono::steady_clock::now() < deadline) {
        collect();
        const int action = std::uniform_int_distribution<int>(0, 9)(rng);
        if (!open && action < 4) {
            oq::OrquiloProcessor::CaptureRequest request;
            request.file = folder.getFile().getChildFile("take" + juce::String(started) + ".wav");
            request.name = "take" + juce::String(started);
            request.bars = action < 2 ? 1 : 0;
            request.seconds = 1.0;
            // Refused while the audio thread has not yet published the end
            // of the capture just collected: tried again later.
            const auto result = p.armCapture(request);
            ASSERT_NE(result, oq::OrquiloProcessor::ArmResult::noFile);
            if (result == oq::OrquiloProcessor::ArmResult::armed) {
                ++started;
                open = true;
            }
        } else if (open && action < 6) {
            // What the stop and cancel natives do; a withdrawn arm's record
            // is queued at once and collected with the others.
            p.endCapture(action == 4 ? oq::OrquiloProcessor::stop : oq::OrquiloProcessor::cancel);
        }
        (void)p.captureStatus();
        (void)p.context();
        (void)p.previewStatus();
        (void)p.takeInputPeak();
        std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 15)(rng)));
    }
    // Let whatever is still open end, then stop the audio thread.
    if (open) p.endCapture(oq::OrquiloProcessor::cancel);
    collect();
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
