/*
 * Maps full paths to asset ids in memory and mirrors them to a JSON file. The constructor loads
 * the map once; afterwards lookups read only memory, and each add rewrites the whole file from a
 * fresh snapshot.
 */
#include "prepared_files.h"

#include "json_file.h"
#include "paths.h"

namespace oq {

PreparedFiles::PreparedFiles(juce::File file) : file_(std::move(file)) {
    auto loaded = readJsonObject(file_);
    if (auto* object = loaded.getDynamicObject())
        for (const auto& property : object->getProperties())
            entries_[property.name.toString().toStdString()] = property.value.toString();
}

PreparedFiles& PreparedFiles::get() {
    static PreparedFiles instance(paths::appData().getChildFile("prepared.json"));
    return instance;
}

juce::String PreparedFiles::assetFor(const juce::File& file) const {
    const juce::ScopedLock hold(lock_);
    const auto found = entries_.find(file.getFullPathName().toStdString());
    return found != entries_.end() ? found->second : juce::String();
}

void PreparedFiles::add(const juce::File& file, const juce::String& assetId) {
    // Taken before lock_ and held through the write, so two adds cannot put an older snapshot over
    // a newer one. lock_ is released before writing, so lookups need not wait for it.
    const juce::ScopedLock writing(writeLock_);
    juce::DynamicObject::Ptr object(new juce::DynamicObject());
    {
        const juce::ScopedLock hold(lock_);
        entries_[file.getFullPathName().toStdString()] = assetId;
        // Files deleted since stay in memory but leave the file.
        for (const auto& [path, id] : entries_)
            if (juce::File(juce::String::fromUTF8(path.c_str())).existsAsFile())
                object->setProperty(juce::String::fromUTF8(path.c_str()), id);
    }
    writeJsonAtomically(file_, juce::var(object.get()));
}

} // namespace oq
