// Captures from start to finished record: the processor's capture
// operations, cutting to whole bars, discarded captures, sample-rate changes,
// withdrawn arms, closing the plug-in, the queue of finished captures,
// missing channels and a full ring.
#include "capture_rig.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {

using oq::OrquiloProcessor;
using oqtest::CaptureRig;
using oqtest::Transport;

// Each rig test arms a capture, which makes its file at once, feeds blocks of a constant size, and
// lets the audio side take commands and push samples into the writer. Ending a capture leaves a
// result that finalise, the next arm or a withdrawal turns into a queued record, and the checks
// read that record and its file. The input is the running sample index, which goes on counting
// across captures in one rig, so a file's contents show exactly where it was cut. One test uses a
// writer without a processor, and another holds the shared writer thread to fill the ring.
std::function<int()> blocks(int n) {
    return [n] { return n; };
}

// The ramp from `start` on, channel 0 rising and channel 1 falling.
void expectRamp(const juce::File& file, long long start, long long length, int channels = 2) {
    const auto audio = oqtest::readWav(file);
    // An unreadable file comes back as an empty buffer and fails here. A failed ASSERT leaves only
    // this helper, so the calling test goes on.
    ASSERT_EQ(audio.getNumChannels(), channels);
    ASSERT_EQ(audio.getNumSamples(), length);
    for (int i = 0; i < audio.getNumSamples(); ++i) {
        const auto want = static_cast<float>(start + i);
        ASSERT_EQ(audio.getSample(0, i), want) << i;
        if (channels > 1) {
            ASSERT_EQ(audio.getSample(1, i), -want) << i;
        }
    }
}

// At the default 120 BPM and 48 kHz a beat is 24000 samples, so a 4/4 bar is 96000; the bar
// lengths in these tests rest on that.
Transport onTheLine() {
    Transport t;
    t.startPpq = 0.0; // the capture starts at sample 0
    return t;
}

TEST(CaptureWriter, StopAfterTwoAndAHalfBarsCutsToTwo) {
    CaptureRig rig(onTheLine());
    ASSERT_TRUE(rig.startBars(4, "riff"));
    // 2.6 bars are 249600 samples. The tolerance of 0.01 bar below is 960 samples, more than one
    // block, so progress may lag by a block.
    rig.run(static_cast<long long>(2.6 * 96000), blocks(512));
    EXPECT_EQ(rig.processor().captureStatus().state, "recording");
    EXPECT_NEAR(rig.processor().captureStatus().progress, 2.6, 0.01);
    rig.processor().endCapture(OrquiloProcessor::stop);
    // endCapture only posts the command. It takes one more block before the state becomes idle and
    // the record can be finalised.
    rig.run(512, blocks(512));
    EXPECT_EQ(rig.processor().captureStatus().state, "idle");
    const auto record = rig.finalise();
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->name, "riff");
    EXPECT_EQ(record->bars, 2);
    EXPECT_DOUBLE_EQ(record->seconds, 4.0);
    EXPECT_FALSE(record->discarded);
    const juce::File file(record->path);
    // Two whole bars are 2 x 96000 = 192000 samples; the 0.6 bar after them is cut off.
    expectRamp(file, 0, 192000);
    EXPECT_FALSE(file.getSiblingFile("riff.trim.wav").exists());
    // The writer forgot the kept file: closing the plug-in now leaves it alone.
    EXPECT_EQ(rig.processor().captureWriter().file(), juce::File());
}

TEST(CaptureWriter, CapturesThatKeepNothingLoseTheirFile) {
    struct Case {
        const char* name;
        std::function<void(CaptureRig&)> end;
    };
    // Only 40000 samples are recorded in each case, less than the 96000 of one bar, so the stop
    // has no whole bar to keep either.
    const Case cases[] = {
        {"stopped before a whole bar", [](CaptureRig& r) { r.processor().endCapture(OrquiloProcessor::stop); }},
        {"cancelled", [](CaptureRig& r) { r.processor().endCapture(OrquiloProcessor::cancel); }},
        {"the project rate changes", [](CaptureRig& r) { r.processor().prepareToPlay(44100, 512); }},
        {"the DAW prepares at rate 0", [](CaptureRig& r) { r.processor().prepareToPlay(0, 256); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CaptureRig rig(onTheLine());
        ASSERT_TRUE(rig.startBars(2, "gone"));
        rig.run(40000, blocks(480));
        // The file is noted while the capture still runs, because a discarded record has an empty
        // path and could not lead back to it.
        const auto file = rig.processor().captureWriter().file();
        EXPECT_TRUE(file.existsAsFile());
        c.end(rig);
        rig.run(480, blocks(480));
        const auto record = rig.finalise();
        ASSERT_TRUE(record.has_value());
        EXPECT_TRUE(record->discarded);
        EXPECT_TRUE(record->path.isEmpty());
        EXPECT_EQ(record->name, "gone");
        EXPECT_FALSE(file.exists());
    }
}

TEST(CaptureWriter, OfflineRenderingNeverStarts) {
    CaptureRig rig(onTheLine());
    rig.processor().setNonRealtime(true);
    ASSERT_TRUE(rig.startSeconds(1));
    EXPECT_EQ(rig.processor().captureStatus().state, "armed"); // the command is not taken yet
    // The ramp keeps counting while rendering offline, so these 96000 samples must be missing from
    // the file, whose first value is then 96000.
    rig.run(96000, blocks(512));
    EXPECT_EQ(rig.processor().captureStatus().state, "armed");
    EXPECT_FALSE(rig.finalise().has_value());
    rig.processor().setNonRealtime(false);
    // One second is 48000 samples; the other 1000 make sure the capture reaches its end within
    // this run.
    rig.run(49000, blocks(512));
    const auto record = rig.finalise();
    ASSERT_TRUE(record.has_value());
    expectRamp(juce::File(record->path), 96000, 48000); // the first real-time block
}

// The processor's capture operations as the natives use them: arm, end,
// take; a second arm while one is in flight; an empty queue taken twice.
TEST(CaptureWriter, ArmEndAndTake) {
    CaptureRig rig(onTheLine());
    auto& p = rig.processor();
    const auto request = [&](const juce::String& name) {
        OrquiloProcessor::CaptureRequest r;
        r.file = rig.folder().getChildFile(name + ".wav");
        r.name = name;
        // Five seconds are 240000 samples, far more than this test plays, so these captures end
        // only when told to.
        r.seconds = 5.0;
        return r;
    };
    EXPECT_FALSE(p.takeFinishedCapture().has_value()) << "nothing finished yet";

    ASSERT_EQ(p.armCapture(request("first")), OrquiloProcessor::ArmResult::armed);
    EXPECT_EQ(p.pendingCommand(), OrquiloProcessor::armSeconds);
    // The file exists from the moment of arming, before any block has run, which is why refused
    // and withdrawn arms must be checked for leftovers.
    const auto first = p.captureWriter().file();
    EXPECT_TRUE(first.existsAsFile());

    // In flight, the command not taken yet and then recording: a second arm
    // is refused, opens nothing and leaves the first its file.
    const auto second = request("second");
    EXPECT_EQ(p.armCapture(second), OrquiloProcessor::ArmResult::alreadyRunning);
    rig.run(4800, blocks(480));
    EXPECT_EQ(p.captureStatus().state, "recording");
    EXPECT_EQ(p.armCapture(second), OrquiloProcessor::ArmResult::alreadyRunning);
    EXPECT_FALSE(second.file.exists());
    EXPECT_EQ(p.captureWriter().file(), first);
    EXPECT_EQ(p.lastRequest().name, "first");

    // Stopped at the next block; the next arm queues the ended capture
    // before it takes the writer.
    p.endCapture(OrquiloProcessor::stop);
    EXPECT_EQ(p.pendingCommand(), OrquiloProcessor::stop);
    rig.run(480, blocks(480));
    EXPECT_EQ(p.captureStatus().state, "idle");
    // No timer tick runs between the stop and this arm, so the arm itself has to queue the first
    // capture's record.
    ASSERT_EQ(p.armCapture(second), OrquiloProcessor::ArmResult::armed);
    auto taken = p.takeFinishedCapture();
    ASSERT_TRUE(taken.has_value());
    EXPECT_EQ(taken->name, "first");
    EXPECT_EQ(taken->path, first.getFullPathName());
    // Unlike a capture counted in bars, one counted in seconds keeps what it has when stopped
    // early.
    EXPECT_FALSE(taken->discarded);
    EXPECT_TRUE(first.existsAsFile());

    // An arm the audio thread never took ends at once, as a discarded record.
    p.endCapture(OrquiloProcessor::cancel);
    EXPECT_EQ(p.pendingCommand(), OrquiloProcessor::none);
    EXPECT_FALSE(second.file.exists());
    taken = p.takeFinishedCapture();
    ASSERT_TRUE(taken.has_value());
    EXPECT_EQ(taken->name, "second");
    EXPECT_TRUE(taken->discarded);
    EXPECT_FALSE(p.takeFinishedCapture().has_value());
    EXPECT_FALSE(p.takeFinishedCapture().has_value()) << "an empty queue stays empty";

    // A file that cannot be made is refused, with nothing armed.
    auto nowhere = request("nowhere");
    // A plain file stands where the parent folder should be, so neither the folder nor the take
    // can be created.
    nowhere.file = rig.folder().getChildFile("a file, not a folder");
    ASSERT_TRUE(nowhere.file.replaceWithText("x"));
    nowhere.file = nowhere.file.getChildFile("take.wav");
    EXPECT_EQ(p.armCapture(nowhere), OrquiloProcessor::ArmResult::noFile);
    EXPECT_EQ(p.pendingCommand(), OrquiloProcessor::none);
    EXPECT_EQ(p.captureStatus().state, "idle");
}

TEST(CaptureWriter, WithdrawingAnArmTheAudioThreadNeverTook) {
    CaptureRig rig(onTheLine());
    ASSERT_TRUE(rig.startBars(1, "early"));
    const auto file = rig.processor().captureWriter().file();
    EXPECT_TRUE(file.existsAsFile());
    EXPECT_TRUE(rig.processor().withdrawPendingArm());
    EXPECT_FALSE(file.exists());
    // withdrawPendingArm queues the record itself, with no block and no timer tick. Reading the
    // queue here does not take the record out.
    ASSERT_EQ(rig.processor().finishedCaptures().size(), 1u);
    const auto& record = rig.processor().finishedCaptures().back();
    EXPECT_TRUE(record.discarded);
    EXPECT_EQ(record.name, "early");
    // The rate is filled in although no audio ever arrived.
    EXPECT_EQ(record.sampleRate, 48000.0);
    EXPECT_FALSE(rig.processor().withdrawPendingArm()) << "nothing is pending any more";
    rig.run(100000, blocks(512));
    EXPECT_EQ(rig.processor().captureStatus().state, "idle");

    // Once the audio thread took the arm, it is the clock's to cancel.
    ASSERT_TRUE(rig.startBars(1, "late"));
    // One block is enough for the arm to be taken, here at about ppq 4.17, part way through a bar.
    rig.run(512, blocks(512));
    EXPECT_FALSE(rig.processor().withdrawPendingArm());
}

TEST(CaptureWriter, ClosingThePluginDeletesOnlyUnfinishedCaptures) {
    {
        CaptureRig rig(onTheLine());
        ASSERT_TRUE(rig.startSeconds(1, "kept"));
        // 60000 samples outlast the one-second capture, so it finishes by itself; the next one
        // needs 240000 and is still open after 10000.
        rig.run(60000, blocks(512));
        const juce::File finished(rig.finalise()->path);
        ASSERT_TRUE(rig.startSeconds(5, "open"));
        rig.run(10000, blocks(512));
        const auto recording = rig.processor().captureWriter().file();
        EXPECT_EQ(rig.processor().captureStatus().state, "recording");
        EXPECT_TRUE(recording.existsAsFile());
        // Only the processor goes here. The folder stays until the rig is destroyed, so a missing
        // file was deleted by the closing processor and not along with the folder.
        rig.closeProcessor();
        EXPECT_TRUE(finished.existsAsFile());
        EXPECT_FALSE(recording.exists());
    }
    {
        CaptureRig rig(onTheLine());
        ASSERT_TRUE(rig.startSeconds(5, "armed"));
        const auto armed = rig.processor().captureWriter().file();
        EXPECT_TRUE(armed.existsAsFile());
        rig.closeProcessor();
        EXPECT_FALSE(armed.exists());
    }
}

TEST(CaptureWriter, KeepsTheNewestSixtyFourRecords) {
    CaptureRig rig(onTheLine());
    // One capture more than the queue holds: the 65th record pushes out take0, which leaves take1
    // at the front.
    for (int i = 0; i < 65; ++i) {
        ASSERT_TRUE(rig.startSeconds(1, "take" + juce::String(i)));
        // The run is exactly as long as the capture, so the end must be handled within the last
        // block for finalise to find it. finalise leaves the record in the queue.
        rig.run(48000, blocks(4096));
        ASSERT_TRUE(rig.finalise().has_value());
    }
    const auto& queue = rig.processor().finishedCaptures();
    ASSERT_EQ(queue.size(), 64u);
    EXPECT_EQ(queue.front().name, "take1");
    EXPECT_EQ(queue.back().name, "take64");
}

TEST(CaptureWriter, MonoInputWritesOneChannel) {
    CaptureRig rig(onTheLine(), 1, 2);
    ASSERT_TRUE(rig.startBars(1));
    // One bar is 96000 samples, so the capture ends by itself and the last 4000 stay out of the
    // file.
    rig.run(100000, blocks(1000));
    const auto record = rig.finalise();
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->channels, 1);
    expectRamp(juce::File(record->path), 0, 96000, 1);
}

TEST(CaptureWriter, ChannelsTheBlockLacksAreWrittenAsSilence) {
    juce::TemporaryFile temp(".wav");
    oq::CaptureWriter writer;
    ASSERT_TRUE(writer.start(temp.getFile(), 48000, 3, {}));
    // Four seconds at 48 kHz; the capacity counts samples per channel, so three channels do not
    // change it.
    EXPECT_EQ(writer.ringCapacity(), 192000);
    juce::AudioBuffer<float> one(1, 100);
    for (int i = 0; i < 100; ++i) one.setSample(0, i, static_cast<float>(i + 1));
    // Pushes 90 samples from offset 10. The buffer holds i + 1, so the file starts with 11 and
    // ends with 100.
    writer.push(one, 10, 90);
    const auto path = writer.finish(90, false);
    const auto audio = oqtest::readWav(juce::File(path));
    ASSERT_EQ(audio.getNumChannels(), 3);
    ASSERT_EQ(audio.getNumSamples(), 90);
    for (int i = 0; i < 90; ++i) {
        EXPECT_EQ(audio.getSample(0, i), static_cast<float>(i + 11));
        EXPECT_EQ(audio.getSample(1, i), 0.0f);
        EXPECT_EQ(audio.getSample(2, i), 0.0f);
    }
}

TEST(CaptureWriter, RingHoldsFourSecondsAtTheCaptureRate) {
    Transport t = onTheLine();
    t.sampleRate = 44100;
    CaptureRig rig(t);
    ASSERT_TRUE(rig.startSeconds(2));
    // 4 x 44100 = 176400, already set by the arm before any block runs.
    EXPECT_EQ(rig.processor().captureWriter().ringCapacity(), 176400);
}

// Holds the shared writer thread inside its time slice until released.
class Staller : public juce::TimeSliceClient {
  public:
    int useTimeSlice() override {
        entered.signal();
        // The time limit lets the shared thread go on by itself if a failed assertion ends the
        // test before the release.
        release.wait(20000);
        // Asks for the next call a minute later, so the thread is not held a second time while the
        // test still runs.
        return 60000;
    }
    juce::WaitableEvent entered, release;
};

TEST(CaptureWriter, AFullRingKeepsEverySampleInItsPlace) {
    CaptureRig rig(onTheLine());
    // Yields the same shared thread the writers use, so a client that blocks in it also holds up
    // the rig's writer.
    juce::SharedResourcePointer<oq::CaptureWriter::WriterThread> thread;
    Staller staller;
    thread->addTimeSliceClient(&staller);
    // The capture may only start once the thread is known to be held, or the writer could drain
    // part of the ring.
    ASSERT_TRUE(staller.entered.wait(5000));

    ASSERT_TRUE(rig.startSeconds(12, "long"));
    // Six seconds while the writer is held: the ring takes four.
    for (int i = 0; i < 6 * 48000 / 512; ++i) rig.block(512);
    EXPECT_GT(rig.processor().captureWriter().dropped(), 0);
    staller.release.signal();
    // Then in real time's pace: the writer keeps up again.
    for (int second = 0; second < 6; ++second) {
        rig.waitForWriter();
        rig.run(48000, blocks(512));
    }
    // The two stretches give 287744 + 288000 = 575744 samples, 256 short of twelve seconds; this
    // run closes the gap.
    rig.run(4096, blocks(512));
    // The thread keeps a plain pointer to the staller, a local, so it must be removed before the
    // test returns.
    thread->removeTimeSliceClient(&staller);

    const auto record = rig.finalise();
    ASSERT_TRUE(record.has_value());
    EXPECT_TRUE(record->overflowed);
    EXPECT_FALSE(record->discarded);
    EXPECT_DOUBLE_EQ(record->seconds, 12.0);
    const auto audio = oqtest::readWav(juce::File(record->path));
    ASSERT_EQ(audio.getNumSamples(), 12 * 48000);
    long long silent = 0;
    for (int i = 0; i < audio.getNumSamples(); ++i) {
        const float v = audio.getSample(0, i);
        // Sample 0 is truly 0 in the ramp; a zero anywhere else marks a dropped sample.
        if (v == 0.0f && i > 0) {
            ++silent;
            continue;
        }
        ASSERT_EQ(v, static_cast<float>(i)) << "sample " << i << " moved";
    }
    // Whole dropped blocks became silence; the ring's four seconds were kept.
    EXPECT_EQ(silent, rig.processor().captureWriter().dropped());
    // The ring takes 192000 samples, exactly 375 blocks, so 187 of the 562 are dropped: 95744
    // samples, above the bound of 95488.
    EXPECT_GE(silent, 2 * 48000 - 512);
    for (int i = 0; i < 192000; ++i) ASSERT_EQ(audio.getSample(0, i), static_cast<float>(i));
    // Drops end by sample 287744, just before six seconds; starting at seven leaves a second of
    // margin.
    for (int i = 7 * 48000; i < 12 * 48000; ++i) ASSERT_EQ(audio.getSample(0, i), static_cast<float>(i));
}

} // namespace
