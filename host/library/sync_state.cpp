#include "host/library/sync_state.h"

#include "net/json_limits.h"

#include <cstdio>

namespace oqhost {

namespace {

bool isPlainName(const juce::String& name) {
    return name.isNotEmpty() && !name.containsAnyOf("/\\:") && !name.startsWithChar('.') &&
           name.getNumBytesAsUTF8() <= 255;
}

} // namespace

SyncState::SyncState(const juce::File& pluginsFolder) : folder_(pluginsFolder), entries_(new juce::DynamicObject()) {}

SyncState SyncState::read(const juce::File& pluginsFolder) {
    SyncState state(pluginsFolder);
    const auto file = pluginsFolder.getChildFile(kSyncStateName);
    if (!file.existsAsFile()) return state;
    const auto parsed = oq::net::parseBoundedJson(file.loadFileAsString());
    if (auto* object = parsed.getDynamicObject(); object != nullptr && !parsed.isArray())
        for (const auto& member : object->getProperties()) state.entries_->setProperty(member.name, member.value);
    return state;
}

juce::StringArray SyncState::ids() const {
    juce::StringArray out;
    for (const auto& member : entries_->getProperties()) out.add(member.name.toString());
    return out;
}

juce::var SyncState::entry(const juce::String& pluginId) const {
    return entries_->getProperty(juce::Identifier(pluginId));
}

std::optional<juce::File> SyncState::fileFor(const juce::String& pluginId) const {
    const auto e = entry(pluginId);
    if (!e.isObject()) return std::nullopt;
    const auto file = e.getProperty("file", {});
    if (!file.isString() || !isPlainName(file.toString())) return std::nullopt;
    return folder_.getChildFile(file.toString());
}

bool SyncState::namedByOther(const juce::String& name, const juce::String& except) const {
    for (const auto& member : entries_->getProperties()) {
        if (member.name.toString() == except || !member.value.isObject()) continue;
        const auto file = member.value.getProperty("file", {});
        if (file.isString() && file.toString() == name) return true;
    }
    return false;
}

void SyncState::set(const juce::String& pluginId, const juce::String& file, const juce::String& blob,
                    const juce::String& version, const juce::String& name) {
    auto* e = new juce::DynamicObject();
    e->setProperty("file", file);
    e->setProperty("blob", blob);
    e->setProperty("version", version);
    e->setProperty("name", name);
    entries_->setProperty(juce::Identifier(pluginId), juce::var(e));
}

void SyncState::remove(const juce::String& pluginId) {
    entries_->removeProperty(juce::Identifier(pluginId));
}

bool SyncState::write() const {
    const auto text =
        juce::JSON::toString(juce::var(entries_.get()), false).replace("\r\n", "\n").replace("\n", "\r\n");
    const auto target = folder_.getChildFile(kSyncStateName);
    // A complete temporary file beside the target takes its place in one
    // rename, so a failed write never leaves a cut state file behind.
    juce::TemporaryFile temp(target, juce::TemporaryFile::useHiddenFile);
    {
        juce::FileOutputStream out(temp.getFile());
        if (!out.openedOk() || !out.writeText(text, false, false, nullptr)) return false;
        out.flush();
        if (out.getStatus().failed()) return false;
    }
    return std::rename(temp.getFile().getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) == 0;
}

} // namespace oqhost
