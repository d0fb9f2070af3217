#include "preview_fallback.h"

#include <cmath>
#include <exception>
#include <mutex>
#include <thread>

namespace oq {

struct PreviewFallback::Opening {
    std::thread thread;
    std::mutex lock;
    bool done = false; // the fields below are the worker's until this is set
    std::unique_ptr<juce::AudioDeviceManager> manager;
    juce::String error;
};

namespace {

struct Opened {
    std::unique_ptr<juce::AudioDeviceManager> manager;
    juce::String error;
};

// The default output at the engine's rate when the device offers it. A
// failed device is closed here, on the worker, for the same reason it is
// opened here.
Opened openDefaultOutput(const FallbackServices& services, double rate) {
    Opened o;
    try {
        o.manager =
            services.makeDeviceManager ? services.makeDeviceManager() : std::make_unique<juce::AudioDeviceManager>();
        if (o.manager == nullptr) {
            o.error = "no audio device manager";
            return o;
        }
        o.error = o.manager->initialiseWithDefaultDevices(0, 2);
        if (o.error.isEmpty()) {
            auto setup = o.manager->getAudioDeviceSetup();
            // Asking the device for the engine's rate saves resampling; a
            // device that keeps its own rate is resampled to.
            if (std::abs(setup.sampleRate - rate) > 0.5) {
                setup.sampleRate = rate;
                o.manager->setAudioDeviceSetup(setup, true);
            }
            if (o.manager->getCurrentAudioDevice() == nullptr) o.error = "no audio output";
        }
    } catch (const std::exception& e) {
        // A throw would end the process on this thread; it is one more failure.
        o.error = e.what();
    } catch (...) {
        o.error = "unknown error";
    }
    if (o.error.isNotEmpty()) o.manager.reset();
    return o;
}

} // namespace

PreviewFallback::PreviewFallback(PreviewEngine& engine, std::atomic<bool>& active, FallbackServices services)
    : engine_(engine), active_(active), services_(std::move(services)) {}

PreviewFallback::~PreviewFallback() {
    shutDown();
}

void PreviewFallback::waitForOpening() {
    if (opening_ != nullptr && opening_->thread.joinable()) opening_->thread.join();
}

void PreviewFallback::shutDown() {
    waitForOpening();
    opening_.reset(); // a device it opened is closed with it
    if (manager_ != nullptr && callback_ != nullptr) manager_->removeAudioCallback(callback_.get());
    active_.store(false);
    manager_.reset();
    callback_.reset();
}

void PreviewFallback::startOpening(double rate) {
    opening_ = std::make_unique<Opening>();
    Opening* o = opening_.get();
    o->thread = std::thread([o, services = services_, rate] {
        auto opened = openDefaultOutput(services, rate);
        const std::lock_guard<std::mutex> hold(o->lock);
        o->manager = std::move(opened.manager);
        o->error = opened.error;
        o->done = true;
    });
}

void PreviewFallback::takeFinishedOpening(double rate) {
    if (opening_ == nullptr) return;
    {
        const std::lock_guard<std::mutex> hold(opening_->lock);
        if (!opening_->done) return;
    }
    waitForOpening();
    const auto o = std::move(opening_);
    auto* device = o->manager != nullptr ? o->manager->getCurrentAudioDevice() : nullptr;
    if (device == nullptr) {
        juce::Logger::writeToLog("preview.fallback unavailable: " +
                                 (o->error.isNotEmpty() ? o->error : juce::String("no audio output")));
        retryAfterMs_ = services_.clock() + kRetryMs;
        return;
    }
    manager_ = std::move(o->manager);
    juce::Logger::writeToLog("preview.fallback on: " + manager_->getCurrentAudioDeviceType() + " " +
                             juce::String(device->getCurrentSampleRate()) + " Hz for a " + juce::String(rate) +
                             " Hz project");
    makeCallback(rate);
}

void PreviewFallback::makeCallback(double rate) {
    // Removing waits for a running callback to end; the device keeps running.
    if (callback_ != nullptr) manager_->removeAudioCallback(callback_.get());
    callback_ = std::make_unique<FallbackCallback>(engine_, rate);
}

void PreviewFallback::update(bool wanted, double engineRate) {
    takeFinishedOpening(engineRate);

    if (!wanted) {
        if (active_.load()) {
            if (manager_ != nullptr && callback_ != nullptr) manager_->removeAudioCallback(callback_.get());
            // Cleared only once the device can no longer call it, so the track
            // never renders the engine while the device still does.
            active_.store(false);
        }
        return;
    }

    if (manager_ == nullptr) {
        if (opening_ == nullptr && services_.clock() >= retryAfterMs_) startOpening(engineRate);
        return;
    }

    // A callback made for another rate would play previews at the wrong
    // speed and pitch, one made for a larger engine block would ask for more
    // than a voice renders (silence): a prepare since then gets a new one.
    if (callback_ == nullptr || callback_->projectRate() != engineRate || callback_->chunk() != engine_.maxBlock())
        makeCallback(engineRate);

    // Set before registering, so the track stops rendering previews first.
    active_.store(true);
    manager_->addAudioCallback(callback_.get()); // no-op when already registered
}

} // namespace oq
