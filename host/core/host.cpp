/*
 * Hosts one package for a DAW processor. A load reads and unzips the file, tries it in a scratch
 * engine, then loads the live engine and renews the cached view, the parameter slots and the
 * stored bytes together. The page, the preset calls and the beacon read that view and the live
 * engine under `lock`, which also guards userSamples, presetId and lastError. After a load, work
 * that reaches the DAW or the owner's callback runs on copies once the lock is released. Block
 * size and sample rate are stored apart from the engine, so a scratch engine can be made without
 * the lock.
 */
#include "host/core/host.h"

#include <unistd.h>

#include <cmath>
#include <exception>
#include <vector>

#include "host/core/param_codec.h"
#include "host/core/plugin_state.h"
#include "host/core/slot_parameter.h"
#include "host/library/library.h"
#include "host/library/package_path.h"
#include "net/json_limits.h"
#include "package/unzip.h"
#include "packages/package_documents.h"

namespace oqhost {
namespace {

// The list only borrows the names and bytes of `entries`, so the map must stay unchanged until
// oq_load returns. An oq_load result of 0 counts as success.
bool loadInto(oq_engine* engine, const oq::EntryMap& entries) {
    std::vector<oq_entry> list;
    list.reserve(entries.size());
    for (const auto& [name, bytes] : entries) list.push_back({name.c_str(), bytes.data(), bytes.size()});
    return oq_load(engine, list.data(), static_cast<int>(list.size())) == 0;
}

// Engine texts may quote a package's bytes (a zip entry's name), which need
// not be UTF-8.
juce::String text(const char* s) {
    // A null text becomes an empty string, so callers pass engine results on without a check.
    return oq::net::fromOutsideUtf8(s != nullptr ? s : "");
}

// Collects what the engine itself reports. The name, manifest, skin and layout are left empty for
// loadPlugin to fill from the package entries.
PluginView describe(oq_engine* engine) {
    PluginView v;
    v.id = text(oq_plugin_id(engine));
    v.version = text(oq_plugin_version(engine));
    v.hash = text(oq_plugin_hash(engine));
    v.instrument = oq_plugin_is_instrument(engine) == 1;
    v.latency = oq_latency(engine);
    const int count = oq_param_count(engine);
    for (int i = 0; i < count; ++i) {
        oq_param_info info{};
        // A parameter without readable info is left out, so a position in v.params may differ from
        // p.index: if index 1 of 0 to 2 fails, the list holds 0 and 2.
        if (oq_param_get_info(engine, i, &info) != 0) continue;
        ParamView p;
        p.index = i;
        p.slot = info.slot;
        p.id = text(info.id);
        p.name = text(info.name);
        p.group = text(info.group);
        p.unit = text(info.unit);
        p.kind = paramKindOf(info.type);
        for (int o = 0; o < info.optionCount; ++o) p.options.add(text(oq_param_option_label(engine, i, o)));
        v.params.push_back(std::move(p));
    }
    const int presets = oq_preset_count(engine);
    for (int i = 0; i < presets; ++i) v.presets.add(text(oq_preset_name(engine, i)));
    return v;
}

// Writes `bytes` as `target` unless a file of that name exists, even one that
// appears while writing: the data goes to a hidden file beside the target,
// which is then linked under the target's name (link never replaces).
void copyIntoLibrary(const juce::MemoryBlock& bytes, const juce::File& target) {
    if (!target.getParentDirectory().createDirectory() || target.exists()) return;
    // The destructor of `temp` removes the hidden name on every way out; after a successful link
    // the data lives on under the target's name.
    juce::TemporaryFile temp(target, juce::TemporaryFile::useHiddenFile);
    if (!temp.getFile().replaceWithData(bytes.getData(), bytes.getSize())) return;
    (void)::link(temp.getFile().getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8());
}

} // namespace

juce::String readPackageFile(const juce::File& file, juce::MemoryBlock& bytes) {
    // A package is never larger than the library lists; the check and the
    // read go through one descriptor, so neither a huge file nor an endless
    // one (a device, a pipe, one swapped in after a check) is read.
    switch (readCheckedFile(file, kMaxListedPackageBytes, &bytes)) {
    case FileCheck::ok:
        return {};
    case FileCheck::tooLarge:
        // loadPluginFile compares the opening words of this text to decide whether to store the
        // error, so the two must change together.
        return "Not a .oq file: file too large";
    case FileCheck::notRegular:
    case FileCheck::unreadable:
        break;
    }
    return "Could not read " + file.getFullPathName();
}

// Never less than 8192 samples: a block of 512 gets 8192, one of 16384 gets 16384.
int scratchSamplesFor(int blockSize) noexcept {
    return std::max(blockSize, 8192);
}

// The engine starts at 512 samples and 48 kHz until prepare() gives the real values. The slots are
// built from its raw pointer, so the engine must be constructed before them, and later loads go
// into this same engine instead of replacing it.
Host::Host(juce::AudioProcessor& owner, bool instrument)
    : processor(owner), isInstrument(instrument), engine(oq_create(512, 48000.0)), slots(lock, engine.get()) {
    alive = std::make_shared<bool>(true);
    // A block before the first prepare still finds room for a dry copy.
    scratch.setSize(2, scratchSamplesFor(blockSize.load()));
    // The beacon's timer needs a message manager; without one (a host built
    // by a tool or a test) there is no beacon and track names are ignored.
    if (juce::MessageManager::getInstanceWithoutCreating() != nullptr) {
        beacon = std::make_unique<oq::slots::Beacon>(
            isInstrument ? "instrument" : "fx", [this] { return beaconStatus(); },
            [this](const juce::var& request, oq::slots::Beacon::Reply reply) {
                loadRequested(request, std::move(reply));
            });
    }
}

Host::~Host() {
    // The beacon's tick, its request handler and a sync listener run on the
    // message thread and read `alive`; a plug-in is destroyed on the DAW's
    // thread, so that thread holds the message manager's lock while it says
    // goodbye and stops the timer.
    std::unique_ptr<juce::MessageManagerLock> messages;
    // The message thread needs no lock against itself, and without a beacon there is no timer to
    // stop.
    if (beacon != nullptr && !juce::MessageManager::existsAndIsCurrentThread())
        messages = std::make_unique<juce::MessageManagerLock>();
    *alive = false;
    // The beacon goes while the message lock is still held, so none of its callbacks can be
    // running in this host at that moment. The engine outlives it, since a load request handled by
    // the beacon would use the engine.
    beacon.reset();
    messages.reset();
    engine.reset();
}

void Host::prepare(double rate, int maximumBlockSize) {
    const juce::ScopedLock guard(lock);
    sampleRate.store(rate);
    blockSize.store(maximumBlockSize);
    oq_prepare(engine.get(), maximumBlockSize, rate);
    // Reallocates only when the room changes: going from 512 to 1024 samples keeps the 8192
    // already there.
    if (const int room = scratchSamplesFor(maximumBlockSize); scratch.getNumSamples() != room) scratch.setSize(2, room);
    // Set straight to the value that fits the present bypass state: 0 when bypassed, 1 when not.
    bypassGain = bypassed() ? 0.0f : 1.0f;
    audition.prepare(rate);
}

// A host without a bypass parameter counts as not bypassed.
bool Host::bypassed() const noexcept {
    return bypassParam != nullptr && bypassParam->get();
}

// For paths that do not hold the lock; code already inside it sets lastError directly.
void Host::storeError(const juce::String& error) {
    const juce::ScopedLock guard(lock);
    lastError = error;
}

juce::String Host::loadPluginFile(const juce::File& file) {
    juce::MemoryBlock bytes;
    if (const juce::String error = readPackageFile(file, bytes); error.isNotEmpty()) {
        // Only a file that is too large leaves a stored error here; one that cannot be read is
        // reported to the caller alone.
        if (error.startsWith("Not a .oq file")) storeError(error);
        return error;
    }
    // A package opened from the library folder is already there and is not copied again.
    const bool insideLibrary = file.isAChildOf(pluginsFolder());
    return loadPlugin(bytes, !insideLibrary);
}

juce::String Host::loadPlugin(const juce::MemoryBlock& bytes, bool copyToLibrary) {
    oq::EntryMap entries;
    try {
        entries = oqcli::unzip(static_cast<const std::uint8_t*>(bytes.getData()), bytes.getSize());
    } catch (const std::exception& e) {
        const juce::String error = "Not a .oq file: " + text(e.what());
        storeError(error);
        return error;
    }

    // The trial load has an engine of its own: a broken package, or one of the wrong kind, is
    // turned away while the live engine still holds the previous plug-in. The lock is not held
    // during the trial.
    const EnginePtr scratchEngine(oq_create(blockSize.load(), sampleRate.load()));
    if (!loadInto(scratchEngine.get(), entries)) {
        const juce::String error = "This .oq could not be loaded: " + text(oq_last_error(scratchEngine.get()));
        storeError(error);
        return error;
    }
    const bool packageIsInstrument = oq_plugin_is_instrument(scratchEngine.get()) == 1;
    if (packageIsInstrument != isInstrument) {
        const juce::String error = packageIsInstrument ? "This is an instrument. Load it in Orquilo Instrument."
                                                       : "This is an effect. Load it in Orquilo FX.";
        storeError(error);
        return error;
    }

    SlotBank::Updates updates;
    PluginView loadedView;
    {
        const juce::ScopedLock guard(lock);
        // Must be worked out before pluginView is replaced below, as it compares the new id with
        // the old one.
        const bool samePackage = text(oq_plugin_id(scratchEngine.get())) == pluginView.id;
        if (!loadInto(engine.get(), entries)) {
            lastError = text(oq_last_error(engine.get()));
            return lastError;
        }
        // Built aside and moved in when complete, so the cached view is never half old and half
        // new.
        PluginView next = describe(engine.get());
        next.manifest = oq::packages::parseEntryJson(entries, "manifest.json");
        next.name = next.manifest.getProperty("name", {}).toString();
        next.skin = oq::packages::skinOf(entries);
        next.layout = oq::packages::layoutOf(entries);
        pluginView = std::move(next);

        packageBytes = bytes;
        // Only the id counts, so reloading a package or loading another version of it keeps the
        // user's samples, while a different plug-in drops them.
        if (!samePackage) userSamples.clear();

        updates = slots.bind(pluginView.params);
        lastError.clear();
        // On a first load this turns true only after the engine, the view and the slots all belong
        // to the new package.
        loaded.store(true);
        loadedView = pluginView;
    }

    // From here on the lock is released, and the work uses the copies `updates` and `loadedView`,
    // so a DAW or callback that calls back into the host does not find this load holding it.
    slots.publish(updates);

    // The latency is set only when it differs, but the display update is sent after every
    // successful load, since the parameters may have changed at equal latency.
    if (loadedView.latency != processor.getLatencySamples()) processor.setLatencySamples(loadedView.latency);
    processor.updateHostDisplay(
        juce::AudioProcessorListener::ChangeDetails().withLatencyChanged(true).withParameterInfoChanged(true));

    // Id "a" with version "1.0" gives "a-1.0.oq". copyIntoLibrary reports nothing back, so a
    // failed copy does not fail the load.
    if (copyToLibrary)
        copyIntoLibrary(bytes, pluginsFolder().getChildFile(loadedView.id + "-" + loadedView.version + ".oq"));

    if (onPluginChanged) onPluginChanged();
    return {};
}

PluginView Host::view() const {
    const juce::ScopedLock guard(lock);
    return pluginView;
}

// pendingPreset passes the index on without waiting for the lock. presetId follows only an index
// the engine has, so -1 leaves it as it was.
void Host::selectPreset(int index) {
    pendingPreset.store(index);
    const juce::ScopedLock guard(lock);
    if (index >= 0 && index < oq_preset_count(engine.get())) presetId = text(oq_preset_id(engine.get(), index));
}

juce::String Host::pluginKey() const {
    const juce::ScopedLock guard(lock);
    return pluginView.id + "@" + pluginView.version;
}

bool Host::hasPlugin() const {
    const juce::ScopedLock guard(lock);
    return pluginView.id.isNotEmpty();
}

void Host::selectPresetById(const juce::String& id) {
    int match = -1;
    {
        const juce::ScopedLock guard(lock);
        // The search runs to the end, so the last of several presets with the same id wins. An
        // unknown id leaves `match` at -1 and changes nothing.
        for (int i = 0, count = oq_preset_count(engine.get()); i < count; ++i)
            if (text(oq_preset_id(engine.get(), i)) == id) match = i;
    }
    if (match >= 0) selectPreset(match);
}

juce::String Host::currentPresetId() const {
    const juce::ScopedLock guard(lock);
    return presetId;
}

juce::var Host::faceplateValues() const {
    return slots.pageValues();
}

// Key and info are read under one hold of the lock, so both describe the same package. With no
// plug-in the info stays void and the key is "@".
Host::PagePlugin Host::pagePlugin() const {
    const juce::ScopedLock guard(lock);
    PagePlugin result;
    result.key = pluginView.id + "@" + pluginView.version;
    if (pluginView.id.isEmpty()) return result;
    auto* info = new juce::DynamicObject();
    // The var shares ownership of the object, so `info` stays valid for the lines below while
    // result.info holds it.
    result.info = juce::var(info);
    info->setProperty("id", pluginView.id);
    info->setProperty("version", pluginView.version);
    info->setProperty("name", pluginView.name.isNotEmpty() ? pluginView.name : pluginView.id);
    info->setProperty("kind", pluginView.instrument ? "instrument" : "effect");
    const juce::var params = pluginView.manifest.getProperty("parameters", {});
    // A manifest without parameters yields an empty array, so the property is present either way;
    // skin and layout are left out when void.
    info->setProperty("parameters",
                      params.isVoid() || params.isUndefined() ? juce::var(juce::Array<juce::var>()) : params);
    juce::Array<juce::var> presets;
    for (int i = 0, count = oq_preset_count(engine.get()); i < count; ++i) {
        auto* p = new juce::DynamicObject();
        p->setProperty("id", text(oq_preset_id(engine.get(), i)));
        p->setProperty("name", text(oq_preset_name(engine.get(), i)));
        presets.add(juce::var(p));
    }
    info->setProperty("presets", presets);
    if (!pluginView.skin.isVoid()) info->setProperty("skin", pluginView.skin);
    if (!pluginView.layout.isVoid()) info->setProperty("layout", pluginView.layout);
    return result;
}

// Finds the parameter and converts the value under the lock, then notifies the DAW outside it. An
// id bound to no slot is ignored.
void Host::setValueFromPage(const juce::String& id, const juce::var& value, const juce::String& phase) {
    SlotParameter* param = nullptr;
    float normalised = 0.0f;
    {
        const juce::ScopedLock guard(lock);
        const ParamView* found = slots.boundWithId(id);
        param = found != nullptr ? slots.parameter(found->slot) : nullptr;
        if (param == nullptr) return;
        // `found` points into the slot bank's bindings, which a load replaces, so the conversion
        // has to finish before the lock is released.
        normalised = ParamCodec(engine.get(), *found).fromPage(value);
        // A value changed from the page leaves the preset.
        presetId = {};
    }
    // The DAW is called without the host's lock.
    if (phase == "begin") param->beginChangeGesture();
    // The value is sent in every phase: a drag's "begin" call sends it after the gesture opens and
    // its "end" call before the gesture closes, so the first and last values both fall inside.
    param->setValueNotifyingHost(normalised);
    if (phase == "end") param->endChangeGesture();
}

juce::String Host::loadUserSample(const juce::File& file) {
    juce::MemoryBlock bytes;
    // The file is checked and read before the lock is taken, so a slow disk does not hold up other
    // users of the lock. Errors up to there are returned but not stored in lastError.
    if (const juce::String error = checkReadableFile(file); error.isNotEmpty()) return error;
    if (!file.loadFileAsData(bytes)) return "Could not read " + file.getFullPathName();

    const juce::ScopedLock guard(lock);
    if (pluginView.id.isEmpty()) {
        lastError = "Load a .oq first.";
        return lastError;
    }
    // The package's first sample slot, from the engine's state text.
    oq_engine* live = engine.get();
    const juce::var state = oq::net::parseBoundedJson(
        engineStateText([live](char* dst, int capacity) { return oq_get_state(live, dst, capacity); }));
    juce::String slot;
    if (auto* samples = state.getProperty("samples", {}).getDynamicObject();
        samples != nullptr && !samples->getProperties().isEmpty())
        slot = samples->getProperties().getName(0).toString();
    // Also reached when the state has no "samples" object or cannot be parsed, because the slot
    // then stays empty.
    if (slot.isEmpty()) {
        lastError = "This plugin has no sample slot.";
        return lastError;
    }
    if (oq_load_sample(live, slot.toRawUTF8(), static_cast<const std::uint8_t*>(bytes.getData()), bytes.getSize(),
                       file.getFileName().toRawUTF8()) != 0) {
        lastError = text(oq_last_error(live));
        // A failure without a reason still has to read as one.
        if (lastError.isEmpty()) lastError = "Could not load " + file.getFileName();
        return lastError;
    }
    // Kept only once the engine has accepted the sample; another one for the same slot replaces
    // it.
    userSamples[slot] = UserSample{bytes, file.getFileName()};
    return {};
}

void Host::syncSlotsFromEngine() {
    slots.syncFromEngine();
}

juce::String Host::slotText(int slot, float value) const {
    return slots.text(slot, value);
}

float Host::slotValueForText(int slot, const juce::String& textIn) const {
    return slots.valueForText(slot, textIn);
}

void Host::trackPropertiesChanged(std::optional<juce::String> name, std::optional<juce::Colour> colour) {
    if (beacon) beacon->setTrack(std::move(name), colour);
}

void Host::trackPropertiesChanged(const juce::AudioProcessor::TrackProperties& properties) {
    // An empty name is passed on as no value, just as a transparent colour is below.
    std::optional<juce::String> name;
    if (properties.name.isNotEmpty()) name = properties.name;
    // JUCE's track properties hold a plain colour: fully transparent means
    // the DAW gave none.
    std::optional<juce::Colour> colour;
    if (properties.colour.getAlpha() != 0) colour = properties.colour;
    trackPropertiesChanged(std::move(name), colour);
}

// Called by the beacon through the constructor's lambda, so it takes the lock itself. Before the
// first load the texts are empty.
juce::var Host::beaconStatus() const {
    const juce::ScopedLock guard(lock);
    auto* status = new juce::DynamicObject();
    status->setProperty("pluginId", pluginView.id);
    status->setProperty("pluginName", pluginView.name);
    status->setProperty("version", pluginView.version);
    return juce::var(status);
}

} // namespace oqhost
