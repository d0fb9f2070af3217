/*
 * Keeps the record of synced packages in memory as one JSON object and moves it to and from disk.
 * A caller reads the folder's state, looks up or changes entries by plugin id, then calls write,
 * since set and remove touch only memory. Lookups take nothing about an entry's shape for granted,
 * because the file may hold any JSON value there.
 */
#include "host/library/sync_state.h"

#include "net/json_limits.h"

#include <cstdio>
#include <string>
#include <string_view>

namespace oqhost {

namespace {

// A leading dot is refused, which rules out ".." and the state file's own name; the limit counts
// UTF-8 bytes, so 200 two-byte letters (400 bytes) fail.
bool isPlainName(const juce::String& name) {
    return name.isNotEmpty() && !name.containsAnyOf("/\\:") && !name.startsWithChar('.') &&
           name.getNumBytesAsUTF8() <= 255;
}

// The text with every line ended by CR LF, in one pass: the framework's
// replace copies the whole text at every match, which made writing the
// state of 2,000 packages take seconds.
std::string withCrLf(const juce::String& text) {
    const std::string_view in(text.toRawUTF8(), text.getNumBytesAsUTF8());
    std::string out;
    out.reserve(in.size() + in.size() / 8);
    for (std::size_t i = 0; i < in.size(); ++i) {
        // A CR that already belongs to a CR LF is dropped here and put back when its LF is
        // reached, so "a\r\nb\n" becomes "a\r\nb\r\n" and no CR doubles. A lone CR stays.
        if (in[i] == '\r' && i + 1 < in.size() && in[i + 1] == '\n') continue;
        if (in[i] == '\n') out += '\r';
        out += in[i];
    }
    return out;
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
    // The check must come before getChildFile, which would resolve an absolute path or ".." to a
    // place outside the folder.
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

juce::String SyncState::writtenHash(const juce::String& pluginId) const {
    // A void or non-object entry has no properties, so the empty default comes back and the result
    // is an empty string.
    const auto hash = entry(pluginId).getProperty("sha256", {});
    return hash.isString() ? hash.toString() : juce::String();
}

void SyncState::set(const juce::String& pluginId, const juce::String& file, const juce::String& blob,
                    const juce::String& version, const juce::String& name, const juce::String& sha256) {
    auto* e = new juce::DynamicObject();
    e->setProperty("file", file);
    e->setProperty("blob", blob);
    e->setProperty("version", version);
    e->setProperty("name", name);
    e->setProperty("sha256", sha256);
    // An id already present gets its whole value replaced, so no old field survives.
    entries_->setProperty(juce::Identifier(pluginId), juce::var(e));
}

void SyncState::remove(const juce::String& pluginId) {
    entries_->removeProperty(juce::Identifier(pluginId));
}

bool SyncState::write() const {
    const auto text = withCrLf(juce::JSON::toString(juce::var(entries_.get()), false));
    const auto target = folder_.getChildFile(kSyncStateName);
    // A complete temporary file beside the target takes its place in one
    // rename, so a failed write never leaves a cut state file behind.
    juce::TemporaryFile temp(target, juce::TemporaryFile::useHiddenFile);
    {
        juce::FileOutputStream out(temp.getFile());
        if (!out.openedOk() || !out.write(text.data(), text.size())) return false;
        // The stream buffers, so a full disk may show only at the flush; the status is checked
        // after it and before the rename.
        out.flush();
        if (out.getStatus().failed()) return false;
    }
    return std::rename(temp.getFile().getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) == 0;
}

} // namespace oqhost
