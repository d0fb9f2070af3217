// The fallback device callback against a fake device: at equal rates the
// output is the engine's own render, bit for bit, whatever the device block;
// at other rates it is resampled without gaps; a block beyond its limit is
// silence. Every device callback runs inside the real-time guard.
#include "fake_output.h"
#include "fallback_callback.h"
#include "noise_buffer.h"
#include "support/alloc_guard.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using oqtest::FakeDevice;

void start(oq::PreviewEngine& engine, double rate, std::shared_ptr<juce::AudioBuffer<float>> audio, int semitones) {
    engine.prepare(rate, 512, 2);
    ASSERT_TRUE(engine.play(engine.makeVoice(
        oq::PreviewSource{"p", std::move(audio), 120.0, oq::AssetShape::loop, true}, true, semitones, false)));
}

// Runs `blocks` device callbacks and returns channel 0 and 1 appended.
std::pair<std::vector<float>, std::vector<float>> run(oq::FallbackCallback& cb, FakeDevice& device, int blocks) {
    cb.audioDeviceAboutToStart(&device);
    const int n = device.getCurrentBufferSizeSamples();
    juce::AudioBuffer<float> out(2, n);
    std::vector<float> left, right;
    for (int i = 0; i < blocks; ++i) {
        {
            oqtest::RealtimeScope scope("fallback callback");
            cb.audioDeviceIOCallbackWithContext(nullptr, 0, out.getArrayOfWritePointers(), 2, n, {});
        }
        left.insert(left.end(), out.getReadPointer(0), out.getReadPointer(0) + n);
        right.insert(right.end(), out.getReadPointer(1), out.getReadPointer(1) + n);
    }
    return {left, right};
}

TEST(FallbackCallback, EqualRatesGiveTheEnginesOwnRender) {
    const auto audio = oqtest::noise(4 * 48000, 0.4f, 3);
    for (const double rate : {44100.0, 48000.0, 96000.0}) {
        for (const int block : {256, 512, 1024, 4096}) {
            SCOPED_TRACE(testing::Message() << rate << " Hz, " << block);
            for (const int semitones : {0, 3}) {
                oq::PreviewEngine engine, reference;
                start(engine, rate, audio, semitones);
                start(reference, rate, audio, semitones);
                oq::FallbackCallback cb(engine, rate);
                FakeDevice device(rate, block);
                const int blocks = std::max(2, 12000 / block);
                const auto [left, right] = run(cb, device, blocks);
                EXPECT_EQ(cb.ratio(), 1.0);
                // The reference renders the same chunks the callback must use.
                juce::AudioBuffer<float> buffer(2, engine.maxBlock());
                std::vector<float> expected;
                for (int b = 0; b < blocks; ++b) {
                    for (int done = 0; done < block; done += engine.maxBlock()) {
                        const int n = std::min(engine.maxBlock(), block - done);
                        buffer.clear();
                        reference.render(buffer, n, {});
                        expected.insert(expected.end(), buffer.getReadPointer(0), buffer.getReadPointer(0) + n);
                    }
                }
                ASSERT_EQ(left, expected);
                EXPECT_EQ(right, expected); // mono voice on both channels
                float peak = 0.0f;
                for (float v : left) peak = std::max(peak, std::abs(v));
                EXPECT_GT(peak, 0.2f);
            }
        }
    }
}

TEST(FallbackCallback, OtherRatesAreResampledWithoutGaps) {
    // A 44.1 kHz project on a 48 kHz device, and the other way round, with
    // the largest device blocks: a steady tone comes out without silent runs.
    auto tone = std::make_shared<juce::AudioBuffer<float>>(1, 10 * 44100);
    for (int i = 0; i < tone->getNumSamples(); ++i)
        tone->setSample(0, i, 0.5f * static_cast<float>(std::sin(2.0 * 3.14159265358979 * 441.0 * i / 44100.0)));
    struct Case {
        double project, device;
        int block;
    };
    for (const auto c : {Case{44100.0, 48000.0, 4096}, Case{48000.0, 44100.0, 4096}, Case{44100.0, 96000.0, 256}}) {
        SCOPED_TRACE(testing::Message() << c.project << " -> " << c.device << ", " << c.block);
        oq::PreviewEngine engine;
        start(engine, c.project, tone, 0);
        oq::FallbackCallback cb(engine, c.project);
        FakeDevice device(c.device, c.block);
        const auto [left, right] = run(cb, device, static_cast<int>(3 * c.device / c.block));
        EXPECT_DOUBLE_EQ(cb.ratio(), c.project / c.device);
        int silentRun = 0, longest = 0;
        for (std::size_t i = 4800; i < left.size(); ++i) {
            silentRun = std::abs(left[i]) < 1e-4f ? silentRun + 1 : 0;
            longest = std::max(longest, silentRun);
        }
        EXPECT_LT(longest, 8);
    }
}

TEST(FallbackCallback, BlocksBeyondTheLimitAreSilent) {
    oq::PreviewEngine engine;
    start(engine, 48000.0, oqtest::noise(48000, 0.4f, 3), 0);
    oq::FallbackCallback cb(engine, 48000.0);
    FakeDevice device(48000.0, 256);
    cb.audioDeviceAboutToStart(&device);
    EXPECT_EQ(cb.blockSize(), 4096);
    juce::AudioBuffer<float> out(2, 4097);
    out.clear();
    out.setSample(0, 0, 1.0f);
    cb.audioDeviceIOCallbackWithContext(nullptr, 0, out.getArrayOfWritePointers(), 2, 4097, {});
    EXPECT_EQ(out.getMagnitude(0, 4097), 0.0f);
    cb.audioDeviceIOCallbackWithContext(nullptr, 0, out.getArrayOfWritePointers(), 2, 4096, {});
    EXPECT_GT(out.getMagnitude(0, 4096), 0.1f);
}

} // namespace
