#include "host/host.h"

#include <unistd.h>

#include <cmath>
#include <exception>
#include <vector>

#include "host/library.h"
#include "host/package_path.h"
#include "host/slot_parameter.h"
#include "net/json_limits.h"
#include "package/unzip.h"

namespace oqhost {
namespace {

bool loadInto(oq_engine* engine, const oq::EntryMap& entries) {
    std::vector<oq_entry> list;
    list.reserve(entries.size());
    for (const auto& [name, bytes] : entries) list.push_back({name.c_str(), bytes.data(), bytes.size()});
    return oq_load(engine, list.data(), static_cast<int>(list.size())) == 0;
}

// Engine texts may quote a package's bytes (a zip entry's name), which need
// not be UTF-8.
juce::String text(const char* s) {
    return oq::net::fromOutsideUtf8(s != nullptr ? s : "");
}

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
        if (oq_param_get_info(engine, i, &info) != 0) continue;
        ParamView p;
        p.index = i;
        p.slot = info.slot;
        p.id = text(info.id);
        p.name = text(info.name);
        p.group = text(info.group);
        p.unit = text(info.unit);
        p.kind = info.type;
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
        return "Not a .oq file: file too large";
    case FileCheck::notRegular:
    case FileCheck::unreadable:
        break;
    }
    return "Could not read " + file.getFullPathName();
}

Host::Host(juce::AudioProcessor& owner, bool instrument) : processor(owner), isInstrument(instrument) {
    alive = std::make_shared<bool>(true);
    engine.reset(oq_create(512, 48000.0));
    for (auto& s : slotMap) s.store(-1);
    for (auto& v : slotValues) v.store(0.0f);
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
    if (beacon != nullptr && !juce::MessageManager::existsAndIsCurrentThread())
        messages = std::make_unique<juce::MessageManagerLock>();
    *alive = false;
    beacon.reset();
    messages.reset();
    engine.reset();
}

void Host::storeError(const juce::String& error) {
    const juce::ScopedLock guard(lock);
    lastError = error;
}

juce::String Host::loadPluginFile(const juce::File& file) {
    juce::MemoryBlock bytes;
    if (const juce::String error = readPackageFile(file, bytes); error.isNotEmpty()) {
        if (error.startsWith("Not a .oq file")) storeError(error);
        return error;
    }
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

    SlotUpdates updates;
    PluginView loadedView;
    {
        const juce::ScopedLock guard(lock);
        const bool samePackage = text(oq_plugin_id(scratchEngine.get())) == pluginView.id;
        if (!loadInto(engine.get(), entries)) {
            lastError = text(oq_last_error(engine.get()));
            return lastError;
        }
        PluginView next = describe(engine.get());
        next.manifest = parseEntryJson(entries, "manifest.json");
        next.name = next.manifest.getProperty("name", {}).toString();
        next.skin = skinOf(entries);
        next.layout = layoutOf(entries);
        pluginView = std::move(next);

        packageBytes = bytes;
        if (!samePackage) userSamples.clear();

        // Taken before the bindings change: see publishSlotValues.
        for (std::size_t n = 0; n < kSlotCount; ++n) updates[n].snapshot = slotValues[n].load();
        for (auto& s : slotMap) s.store(-1);
        for (const ParamView& p : pluginView.params)
            if (p.slot >= 1 && p.slot <= kSlotCount) slotMap[static_cast<std::size_t>(p.slot - 1)].store(p.index);
        for (std::size_t n = 0; n < kSlotCount; ++n) {
            const int index = slotMap[n].load();
            updates[n].value = index < 0 ? 0.0f
                                         : static_cast<float>(oq_param_to_normalized(
                                               engine.get(), index, oq_param_get(engine.get(), index)));
        }
        lastError.clear();
        loaded.store(true);
        loadedView = pluginView;
    }

    publishSlotValues(updates);

    if (loadedView.latency != processor.getLatencySamples()) processor.setLatencySamples(loadedView.latency);
    processor.updateHostDisplay(
        juce::AudioProcessorListener::ChangeDetails().withLatencyChanged(true).withParameterInfoChanged(true));

    if (copyToLibrary)
        copyIntoLibrary(bytes, pluginsFolder().getChildFile(loadedView.id + "-" + loadedView.version + ".oq"));

    if (onPluginChanged) onPluginChanged();
    return {};
}

void Host::publishSlotValues(const SlotUpdates& updates) {
    for (std::size_t n = 0; n < kSlotCount; ++n) {
        SlotParameter* param = slotParams[n];
        if (param == nullptr || !updates[n].value) continue;
        param->setValueNotifyingHost(*updates[n].value);
        // Recorded only when no block touched the slot since the snapshot; if
        // one did, the next block sends the parameter's new value.
        float expected = updates[n].snapshot;
        slotValues[n].compare_exchange_strong(expected, *updates[n].value);
    }
}

PluginView Host::view() const {
    const juce::ScopedLock guard(lock);
    return pluginView;
}

void Host::selectPreset(int index) {
    pendingPreset.store(index);
    const juce::ScopedLock guard(lock);
    if (index >= 0 && index < oq_preset_count(engine.get())) presetId = text(oq_preset_id(engine.get(), index));
}

juce::var Host::faceplateValues() const {
    const juce::ScopedLock guard(lock);
    auto* values = new juce::DynamicObject();
    juce::var result(values);
    for (const ParamView& p : pluginView.params) {
        if (p.slot < 1 || p.slot > kSlotCount) continue;
        const SlotParameter* param = slotParams[static_cast<std::size_t>(p.slot - 1)];
        if (param == nullptr || p.id.isEmpty()) continue;
        const double real = oq_param_from_normalized(engine.get(), p.index, param->get());
        const juce::Identifier key(p.id);
        switch (p.kind) {
        case 1:
            values->setProperty(key, static_cast<int>(std::nearbyint(real)));
            break;
        case 2:
            values->setProperty(key, real >= 0.5);
            break;
        case 3:
            if (const juce::String option =
                    text(oq_param_option(engine.get(), p.index, static_cast<int>(std::nearbyint(real))));
                option.isNotEmpty())
                values->setProperty(key, option);
            break;
        default:
            values->setProperty(key, real);
            break;
        }
    }
    return result;
}

void Host::trackPropertiesChanged(std::optional<juce::String> name, std::optional<juce::Colour> colour) {
    if (beacon) beacon->setTrack(std::move(name), colour);
}

void Host::trackPropertiesChanged(const juce::AudioProcessor::TrackProperties& properties) {
    std::optional<juce::String> name;
    if (properties.name.isNotEmpty()) name = properties.name;
    // JUCE's track properties hold a plain colour: fully transparent means
    // the DAW gave none.
    std::optional<juce::Colour> colour;
    if (properties.colour.getAlpha() != 0) colour = properties.colour;
    trackPropertiesChanged(std::move(name), colour);
}

juce::var Host::beaconStatus() const {
    const juce::ScopedLock guard(lock);
    auto* status = new juce::DynamicObject();
    status->setProperty("pluginId", pluginView.id);
    status->setProperty("pluginName", pluginView.name);
    status->setProperty("version", pluginView.version);
    return juce::var(status);
}

} // namespace oqhost
