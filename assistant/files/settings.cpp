/*
 * Keeps one JSON object in memory and rewrites its file after a change through set() or setAll().
 * Lookups and changes hold lock_. save() takes writeLock_, copies the object through all() and
 * writes out that copy.
 */
#include "settings.h"

#include "json_file.h"
#include "paths.h"

namespace oq {

Settings::Settings(juce::File file) : file_(std::move(file)) {
    auto loaded = readJsonObject(file_);
    // loaded keeps the object alive until data_ has taken its own reference.
    data_ = loaded.getDynamicObject();
}

Settings& Settings::get() {
    static Settings instance(paths::appData().getChildFile("settings.json"));
    return instance;
}

juce::var Settings::all() const {
    const juce::ScopedLock hold(lock_);
    return juce::var(data_.get()).clone();
}

juce::String Settings::getString(const juce::String& key, const juce::String& fallback) const {
    const juce::ScopedLock hold(lock_);
    if (key.isEmpty() || !data_->hasProperty(key)) return fallback;
    return data_->getProperty(key).toString();
}

juce::var Settings::getValue(const juce::String& key, const juce::var& fallback) const {
    const juce::ScopedLock hold(lock_);
    if (key.isEmpty() || !data_->hasProperty(key)) return fallback;
    return data_->getProperty(key);
}

void Settings::set(const juce::String& key, const juce::var& value) {
    setAll({{key, value}});
}

void Settings::setAll(const std::vector<std::pair<juce::String, juce::var>>& values) {
    {
        const juce::ScopedLock hold(lock_);
        for (const auto& [key, value] : values)
            if (key.isNotEmpty()) data_->setProperty(key, value);
    }
    // lock_ must be released first: save() takes writeLock_ and then lock_, so holding lock_ here
    // would reverse that order and could deadlock with another save.
    save();
}

void Settings::save() const {
    const juce::ScopedLock writing(writeLock_);
    const auto snapshot = all();
    writeJsonAtomically(file_, snapshot);
}

} // namespace oq
