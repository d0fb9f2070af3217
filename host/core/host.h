// The package host shared by the instrument and the effect: owns the live
// engine and everything the processor, the plug-in state and the editor need
// to know about the loaded package.
//
// Every way a package reaches the plug-in ends in loadPlugin: the package is
// unzipped and validated in a throw-away engine before the lock is taken, then
// loaded into the live engine under the lock, described anew, rebound to the
// 64 slot parameters and announced to the DAW after the lock is released.
// Host operations answer an error sentence that is empty on success.
//
// Threads. Loads, restores and the slot services run on their caller's thread
// (message thread, or the DAW's for a state restore) and take `lock`, a
// recursive lock that is never held while calling into the DAW. The audio
// thread never takes `lock`: it reads slotMap, slotValues, pendingPreset,
// sampleRate and the parameters as single atomics and owns bypassGain and
// scratch. When both `lock` and the audition's lock are taken, `lock` comes
// first.
#pragma once

#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <memory>

#include <juce_audio_processors/juce_audio_processors.h>

#include "host/core/output_peak.h"
#include "host/core/plugin_view.h"
#include "host/core/slot_beacon.h"
#include "host/library/audition.h"
#include "oq_engine.h"

namespace oq::net {
class AuthManager;
}

namespace oqhost {

class SlotParameter;
class SyncService;

// What a load request for a package missing from the library needs: the
// sign-in manager, the sync service and a way to run a function on the
// message thread later. An empty member means the process's own
// (AuthManager::get(), SyncService::get(), the message manager's queue);
// tests give their own.
struct AccountAccess {
    std::function<oq::net::AuthManager&()> auth;
    std::function<SyncService&()> sync;
    std::function<void(std::function<void()>)> post;
};

struct EngineDeleter {
    void operator()(oq_engine* engine) const noexcept { oq_destroy(engine); }
};
using EnginePtr = std::unique_ptr<oq_engine, EngineDeleter>;

inline constexpr int kSlotCount = 64;
// Packages and project chunks are embedded when at most this large.
inline constexpr juce::int64 kMaxEmbeddedBytes = 5'242'879;

class Host {
  public:
    struct UserSample {
        juce::MemoryBlock bytes;
        juce::String fileName;
    };

    std::array<SlotParameter*, kSlotCount> slotParams{}; // owned by the processor
    juce::AudioParameterBool* bypassParam = nullptr;     // owned by the processor
    Audition audition;                                   // built first, destroyed last
    std::atomic<int> editorWidth{760};
    std::atomic<int> editorHeight{640};
    std::function<void()> onPluginChanged; // message thread; called after every successful load
    juce::AudioProcessor& processor;
    const bool isInstrument;
    EnginePtr engine;
    juce::CriticalSection lock;
    PluginView pluginView;                          // under lock
    juce::MemoryBlock packageBytes;                 // under lock
    std::map<juce::String, UserSample> userSamples; // under lock
    std::array<std::atomic<int>, kSlotCount> slotMap;
    std::array<std::atomic<float>, kSlotCount> slotValues;
    std::atomic<int> pendingPreset{-1};
    OutputPeak peakLevel;             // raised by every processed block, taken by the editor
    juce::AudioBuffer<float> scratch; // sized by prepareToPlay
    float bypassGain = 1.0f;          // prepareToPlay and the audio thread
    juce::String presetId;            // under lock
    juce::String lastError;           // under lock
    std::atomic<double> sampleRate{48000.0};
    std::atomic<int> blockSize{512};
    // Set by every successful load and never cleared: the effect passes its
    // input through until then.
    std::atomic<bool> loaded{false};
    std::unique_ptr<oq::slots::Beacon> beacon; // null when no message manager existed at construction
    std::shared_ptr<bool> alive;
    AccountAccess account; // message thread; set before the first request

    Host(juce::AudioProcessor& processor, bool isInstrument);
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    // Reads a package file (at most 64 MiB) and loads it; a file outside the
    // library's "Plugins" folder is copied into it.
    juce::String loadPluginFile(const juce::File& file);
    juce::String loadPlugin(const juce::MemoryBlock& bytes, bool copyToLibrary);

    PluginView view() const;
    // Queues preset `index` for the audio thread; records its id when it exists.
    void selectPreset(int index);
    // The bound parameters' current values in their own units, keyed by id.
    juce::var faceplateValues() const;

    // Slot services (see slot_parameter.h).
    void syncSlotsFromEngine();
    juce::String slotText(int slot, float value) const;
    float slotValueForText(int slot, const juce::String& text) const;
    int slotSteps(int slot) const;
    // The view's parameter on `slot`, or null. Under lock.
    const ParamView* boundParam(int slot) const;

    // The DAW's track name and colour for the slot beacon; nothing without one.
    void trackPropertiesChanged(std::optional<juce::String> name, std::optional<juce::Colour> colour);
    // The same from what the DAW hands a processor; both processors call it.
    void trackPropertiesChanged(const juce::AudioProcessor::TrackProperties& properties);

    // The status the beacon writes: pluginId, pluginName and version.
    juce::var beaconStatus() const;

    // The slot beacon's request handler: loads the package the request names
    // ("pluginId", "version", "name") from the library, syncing the library
    // from the user's account first when it is missing and the user is signed
    // in. `reply` gets the error sentence, empty on success, exactly once
    // (never after the host is gone). Message thread.
    void loadRequested(const juce::var& request, std::function<void(juce::String)> reply);

  private:
    void storeError(const juce::String& error);
    // Loads the request's package from the library: the load's sentence, or
    // the missing-package sentence when the library has no file for it.
    juce::String loadFromLibrary(const juce::String& id, const juce::String& version, const juce::String& name);
    // A slot value to publish, with the value last exchanged as it stood
    // under the lock when the new value was decided.
    struct SlotUpdate {
        std::optional<float> value;
        float snapshot = 0.0f;
    };
    using SlotUpdates = std::array<SlotUpdate, kSlotCount>;
    // Sets each slot parameter that exists to its new value, after the lock
    // is released (the setters call into the DAW), and only then records it
    // as the value last exchanged, unless a block recorded another value
    // since the snapshot. A block running in between thus either sends the
    // new value (an echo of the engine's own, harmless) or leaves the slot
    // for the next block to send it; it never leaves the engine on the DAW's
    // old value, and an untouched slot is not echoed.
    void publishSlotValues(const SlotUpdates& updates);
};

// Reads a package file for loading: "" and the bytes, or the sentence.
juce::String readPackageFile(const juce::File& file, juce::MemoryBlock& bytes);

} // namespace oqhost
