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
// Threads. Loads, restores, the slot services and the page's operations run
// on their caller's thread (message thread, or the DAW's for a state
// restore) and take `lock`, a recursive lock that is never held while
// calling into the DAW. Only the host's own room takes `lock`: the editor
// and the processors go through the operations below. The audio thread
// never takes it: it reads the slot bank, pendingPreset, sampleRate and the
// parameters as single atomics and owns bypassGain and scratch. When both
// `lock` and the audition's lock are taken, `lock` comes first.
#pragma once

#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <memory>

#include <juce_audio_processors/juce_audio_processors.h>

#include "host/core/output_peak.h"
#include "host/core/plugin_view.h"
#include "host/core/slot_bank.h"
#include "host/core/slot_beacon.h"
#include "host/library/audition.h"
#include "oq_engine.h"

namespace oq::net {
class AuthManager;
}

namespace oqhost {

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

// Packages and project chunks are embedded when at most this large.
inline constexpr juce::int64 kMaxEmbeddedBytes = 5'242'879;

class Host {
  public:
    struct UserSample {
        juce::MemoryBlock bytes;
        juce::String fileName;
    };

    juce::AudioParameterBool* bypassParam = nullptr; // owned by the processor
    Audition audition;                               // built first, destroyed last
    std::atomic<int> editorWidth{760};
    std::atomic<int> editorHeight{640};
    std::function<void()> onPluginChanged; // message thread; called after every successful load
    juce::AudioProcessor& processor;
    const bool isInstrument;
    juce::CriticalSection lock;
    EnginePtr engine;
    // The 64 slot parameters, their bindings and the values last exchanged.
    SlotBank slots;
    PluginView pluginView;                          // under lock
    juce::MemoryBlock packageBytes;                 // under lock
    std::map<juce::String, UserSample> userSamples; // under lock
    std::atomic<int> pendingPreset{-1};
    OutputPeak peakLevel;             // raised by every processed block, taken by the editor
    juce::AudioBuffer<float> scratch; // 2 channels of scratchSamplesFor(blockSize)
    float bypassGain = 1.0f;          // prepare and the audio thread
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

    // The DAW's rate and largest block: the engine, the scratch buffer, the
    // audition and the bypass gain (set to the bypass state as it is, so
    // playback starts without a fade). Not the audio thread.
    void prepare(double sampleRate, int maximumBlockSize);
    // The "bypass" parameter is at 0.5 or above. Any thread.
    bool bypassed() const noexcept;

    // Reads a package file (at most 64 MiB) and loads it; a file outside the
    // library's "Plugins" folder is copied into it.
    juce::String loadPluginFile(const juce::File& file);
    juce::String loadPlugin(const juce::MemoryBlock& bytes, bool copyToLibrary);

    PluginView view() const;
    // "id@version" of the loaded package ("@" when none): what tells one
    // package from the next without copying the view.
    juce::String pluginKey() const;
    bool hasPlugin() const;

    // Queues preset `index` for the audio thread; records its id when it exists.
    void selectPreset(int index);
    // selectPreset for the preset with that id; nothing for an unknown id.
    void selectPresetById(const juce::String& id);
    // The current preset's id; empty when none or after a change from the page.
    juce::String currentPresetId() const;
    // The bound parameters' current values in their own units, keyed by id.
    juce::var faceplateValues() const;

    // The loaded package as the page's start-up state shows it ("id",
    // "version", "name", "kind", "parameters" as the manifest lists them,
    // "presets" with id and name, "skin" and "layout" when present; void
    // when nothing is loaded) and its pluginKey, read together.
    struct PagePlugin {
        juce::var info;
        juce::String key;
    };
    PagePlugin pagePlugin() const;
    // A value from the page for the parameter with that id (ParamCodec) as
    // one DAW change of its slot: a "begin" phase opens a gesture, "end"
    // closes it. The preset is left. Nothing for an unknown or unbound id.
    void setValueFromPage(const juce::String& id, const juce::var& value, const juce::String& phase);

    // A sample file of the user's for the package's first sample slot, kept
    // in the plug-in state: "" on success, else the sentence (also kept as
    // the last error). Message thread.
    juce::String loadUserSample(const juce::File& file);

    // Slot services (see host/core/slot_bank.h).
    void syncSlotsFromEngine();
    juce::String slotText(int slot, float value) const;
    float slotValueForText(int slot, const juce::String& text) const;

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
};

// Reads a package file for loading: "" and the bytes, or the sentence.
juce::String readPackageFile(const juce::File& file, juce::MemoryBlock& bytes);

// The scratch buffer's length for a prepared block size: the effect's dry
// copy of a block at least this long fits it.
int scratchSamplesFor(int blockSize) noexcept;

} // namespace oqhost
