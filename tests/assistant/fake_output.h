// A scriptable sound card for the preview fallback: one output device of a
// fake device type, reached through a real juce::AudioDeviceManager. The
// test sets what the card offers (a device or none, an open error, its
// rates and buffer) and reads what happened to it (opens, the opening
// thread, the running callback). An open can be held at a gate to show that
// nobody waits for it.
#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace oqtest {

struct FakeOutput {
    // What the card offers (set before the device is opened).
    bool present = true;
    juce::String openError;
    juce::Array<double> rates{44100.0, 48000.0, 96000.0};
    int buffer = 512;

    // What happened; written on the opening thread, read after it ended.
    std::atomic<int> attempts{0}; // device managers made: tries to open the card
    std::atomic<int> opens{0};
    std::atomic<int> closes{0};
    std::thread::id openThread;
    std::atomic<juce::AudioIODeviceCallback*> running{nullptr};

    // While held, an open waits for release().
    void hold();
    void release();
    void waitAtGate();

    // Runs `blocks` device callbacks (the manager's, which runs every
    // registered callback) and returns the last sample of channel 1, or -1
    // when the device is not running. Any thread: like a real device, the
    // card's stop waits for a pump under way.
    float pump(int blocks = 4);
    std::mutex pumpLock;

  private:
    std::mutex gateLock_;
    std::condition_variable gate_;
    bool held_ = false;
};

class FakeDevice : public juce::AudioIODevice {
  public:
    // A free-standing device at one rate and buffer size.
    FakeDevice(double rate, int block);
    // The card's device: opens at the rate asked when it offers it.
    explicit FakeDevice(std::shared_ptr<FakeOutput> card);
    ~FakeDevice() override;

    juce::StringArray getOutputChannelNames() override { return {"L", "R"}; }
    juce::StringArray getInputChannelNames() override { return {}; }
    juce::Array<double> getAvailableSampleRates() override { return rates_; }
    juce::Array<int> getAvailableBufferSizes() override { return {block_}; }
    int getDefaultBufferSize() override { return block_; }
    juce::String open(const juce::BigInteger&, const juce::BigInteger&, double rate, int) override;
    void close() override;
    bool isOpen() override { return open_; }
    void start(juce::AudioIODeviceCallback* callback) override;
    void stop() override;
    bool isPlaying() override { return callback_ != nullptr; }
    juce::String getLastError() override { return {}; }
    int getCurrentBufferSizeSamples() override { return block_; }
    double getCurrentSampleRate() override { return rate_; }
    int getCurrentBitDepth() override { return 32; }
    juce::BigInteger getActiveOutputChannels() const override { return 3; }
    juce::BigInteger getActiveInputChannels() const override { return 0; }
    int getOutputLatencyInSamples() override { return 0; }
    int getInputLatencyInSamples() override { return 0; }

  private:
    std::shared_ptr<FakeOutput> card_;
    juce::Array<double> rates_;
    double rate_;
    int block_;
    bool open_ = false;
    juce::AudioIODeviceCallback* callback_ = nullptr;
};

// A device manager whose only device type is the fake card.
std::unique_ptr<juce::AudioDeviceManager> makeFakeDeviceManager(std::shared_ptr<FakeOutput> card);

} // namespace oqtest
