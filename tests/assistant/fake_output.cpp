/*
 * Plays the part of a sound card that a JUCE device manager can list, open and start like a real
 * one. The manager builds the fake type, the type hands out a device while the card is present,
 * and the device records its opens, closes and running callback in the shared FakeOutput. No audio
 * thread exists here: blocks run when somebody calls pump, on the caller's thread. A hold has to
 * come before the open it is meant to block, and release lets that open go on.
 */
#include "fake_output.h"

namespace oqtest {

namespace {

constexpr const char* kDeviceName = "Fake Out";

class FakeDeviceType : public juce::AudioIODeviceType {
  public:
    explicit FakeDeviceType(std::shared_ptr<FakeOutput> card)
        : juce::AudioIODeviceType("Fake"), card_(std::move(card)) {}
    void scanForDevices() override {}
    juce::StringArray getDeviceNames(bool wantInputNames) const override {
        if (wantInputNames || !card_->present) return {};
        return {kDeviceName};
    }
    int getDefaultDeviceIndex(bool) const override { return 0; }
    int getIndexOfDevice(juce::AudioIODevice* device, bool asInput) const override {
        return device != nullptr && !asInput ? 0 : -1;
    }
    bool hasSeparateInputsAndOutputs() const override { return true; }
    juce::AudioIODevice* createDevice(const juce::String& outputName, const juce::String&) override {
        // Both the card's presence and the exact name count; otherwise the caller gets null, as
        // for a device that can't be made.
        return card_->present && outputName == kDeviceName ? new FakeDevice(card_) : nullptr;
    }

  private:
    std::shared_ptr<FakeOutput> card_;
};

class FakeDeviceManager : public juce::AudioDeviceManager {
  public:
    explicit FakeDeviceManager(std::shared_ptr<FakeOutput> card) : card_(std::move(card)) {}
    void createAudioDeviceTypes(juce::OwnedArray<juce::AudioIODeviceType>& types) override {
        // The base version is not called, so the machine's real device types never join the list.
        types.add(new FakeDeviceType(card_));
    }

  private:
    std::shared_ptr<FakeOutput> card_;
};

} // namespace

void FakeOutput::hold() {
    const std::lock_guard<std::mutex> lock(gateLock_);
    held_ = true;
}

void FakeOutput::release() {
    {
        const std::lock_guard<std::mutex> lock(gateLock_);
        held_ = false;
    }
    gate_.notify_all();
}

void FakeOutput::waitAtGate() {
    std::unique_lock<std::mutex> lock(gateLock_);
    // The condition is tested before sleeping and after each wake-up, so an open passes straight
    // through when nothing is held.
    gate_.wait(lock, [this] { return !held_; });
}

float FakeOutput::pump(int blocks) {
    // Held across all the blocks, so stop() can't return while the callback is in use. The mutex
    // is not recursive: a callback must not stop the device from inside a pump.
    const std::lock_guard<std::mutex> hold(pumpLock);
    auto* callback = running.load();
    if (callback == nullptr) return -1.0f;
    juce::AudioBuffer<float> out(2, buffer);
    for (int i = 0; i < blocks; ++i)
        callback->audioDeviceIOCallbackWithContext(nullptr, 0, out.getArrayOfWritePointers(), 2, buffer, {});
    return out.getSample(1, buffer - 1);
}

FakeDevice::FakeDevice(double rate, int block)
    : juce::AudioIODevice("fake", "Fake"), rates_({rate}), rate_(rate), block_(block) {}

// Rates and buffer size are copied from the card here, so later changes to it don't reach this
// device. The starting rate is the first offered, 44100 by default.
FakeDevice::FakeDevice(std::shared_ptr<FakeOutput> card)
    : juce::AudioIODevice(kDeviceName, "Fake"), card_(std::move(card)), rates_(card_->rates),
      rate_(card_->rates.getFirst()), block_(card_->buffer) {}

FakeDevice::~FakeDevice() {
    close();
}

juce::String FakeDevice::open(const juce::BigInteger&, const juce::BigInteger&, double rate, int) {
    if (card_ != nullptr) {
        card_->openThread = std::this_thread::get_id();
        card_->waitAtGate();
        // Counted after the gate but before the error check: a held open doesn't show yet, a
        // failed one does.
        ++card_->opens;
        if (card_->openError.isNotEmpty()) return card_->openError;
    }
    // A rate that isn't offered leaves the current one in place and the open still succeeds.
    if (rates_.contains(rate)) rate_ = rate;
    open_ = true;
    return {};
}

void FakeDevice::close() {
    stop();
    // Only an open device counts, so the destructor adds nothing after an explicit close.
    if (open_ && card_ != nullptr) ++card_->closes;
    open_ = false;
}

void FakeDevice::start(juce::AudioIODeviceCallback* callback) {
    if (callback == nullptr || !open_) return;
    // The callback prepares itself before it is published in running, so no pump can reach it too
    // early.
    callback->audioDeviceAboutToStart(this);
    callback_ = callback;
    if (card_ != nullptr) card_->running.store(callback);
}

void FakeDevice::stop() {
    if (callback_ == nullptr) return;
    if (card_ != nullptr) {
        const std::lock_guard<std::mutex> hold(card_->pumpLock);
        card_->running.store(nullptr);
    }
    auto* stopped = std::exchange(callback_, nullptr);
    stopped->audioDeviceStopped();
}

std::unique_ptr<juce::AudioDeviceManager> makeFakeDeviceManager(std::shared_ptr<FakeOutput> card) {
    ++card->attempts;
    return std::make_unique<FakeDeviceManager>(std::move(card));
}

} // namespace oqtest
