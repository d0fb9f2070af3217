// The assistant's settings ("settings.json" in the data folder): one JSON
// object shared by every plug-in instance in the process. Keys of any name
// read from the file are kept and written back.
//
// Threads: any. Reads and changes take the settings lock for in-memory work
// only; save() writes outside it, and saves are serialised (a write lock
// taken before the snapshot), so the file always ends with the newest
// snapshot even when two jobs save at once.
#pragma once

#include <juce_core/juce_core.h>

#include <utility>
#include <vector>

namespace oq {

class Settings {
  public:
    // Loads `file` (an empty object when it is missing or not a JSON object).
    explicit Settings(juce::File file);

    // The process's instance: the data folder's "settings.json", loaded on
    // first use.
    static Settings& get();

    // A deep copy of the whole object.
    juce::var all() const;
    // The value's text ("" for null) when the key is present, else `fallback`.
    juce::String getString(const juce::String& key, const juce::String& fallback) const;
    juce::var getValue(const juce::String& key, const juce::var& fallback) const;

    // Sets one key, then saves.
    void set(const juce::String& key, const juce::var& value);
    // Sets several keys under one lock, then saves once.
    void setAll(const std::vector<std::pair<juce::String, juce::var>>& values);
    void save() const;

    const juce::File& file() const { return file_; }

  private:
    const juce::File file_;
    mutable juce::CriticalSection lock_;      // guards data_
    mutable juce::CriticalSection writeLock_; // serialises snapshot and write
    juce::DynamicObject::Ptr data_;
};

} // namespace oq
