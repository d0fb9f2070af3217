/*
 * Keeps a page's key and value texts in one JSON file, holding no copy in memory between calls.
 * The public operations take the shared mutex first, while load and write take no lock themselves
 * and rely on their caller's. The mutex is not recursive, so one locked method must not call
 * another.
 */
#include "page_storage.h"

#include <sys/stat.h>

#include <cstdlib>
#include <mutex>

#include "net/json_limits.h"
#include "net/json_text.h"

namespace oq::webview {

namespace {

std::mutex& storageMutex() {
    static std::mutex mutex;
    return mutex;
}

// Counts the raw texts, not JSON quotes or escapes: key "k" with value "é" is 1 + 2 = 3 bytes.
std::size_t itemBytes(const juce::NamedValueSet& items) {
    std::size_t total = 0;
    for (const auto& item : items)
        total += item.name.toString().getNumBytesAsUTF8() + item.value.toString().getNumBytesAsUTF8();
    return total;
}

} // namespace

juce::File defaultPageStorageFile() {
    juce::File data;
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/')
        data = juce::File(juce::String::fromUTF8(xdg));
    else
        data = juce::File::getSpecialLocation(juce::File::userHomeDirectory).getChildFile(".local/share");
    return data.getChildFile("Orquilo").getChildFile("page-storage.json");
}

juce::NamedValueSet PageStorage::load() const {
    juce::NamedValueSet items;
    if (!file_.existsAsFile() || file_.getSize() > static_cast<juce::int64>(kMaxFileBytes)) return items;
    auto parsed = oq::net::parseBoundedJson(file_.loadFileAsString());
    auto* object = parsed.getDynamicObject();
    if (object == nullptr) return items;
    // Values of other types are dropped here, so the next successful write removes them from the
    // file too.
    for (const auto& property : object->getProperties())
        if (property.value.isString()) items.set(property.name, property.value);
    if (itemBytes(items) > kMaxItemBytes) items.clear();
    return items;
}

bool PageStorage::write(const juce::NamedValueSet& items) const {
    const auto folder = file_.getParentDirectory();
    // Only a folder created here is given mode 0700; an existing one keeps its permissions.
    if (!folder.isDirectory()) {
        if (!folder.createDirectory()) return false;
        ::chmod(folder.getFullPathName().toRawUTF8(), 0700);
    }
    auto object = std::make_unique<juce::DynamicObject>();
    for (const auto& item : items) object->setProperty(item.name, item.value);
    const auto text = net::toJsonText(juce::var(object.release()));
    // Written beside the file and renamed over it: readers see the old or
    // the new file, never a part.
    juce::TemporaryFile temp(file_, juce::TemporaryFile::useHiddenFile);
    // On failure the target is untouched, and temp's destructor deletes the partial file.
    if (!temp.getFile().replaceWithData(text.data(), text.size())) return false;
    return temp.overwriteTargetFileWithTemporary();
}

juce::var PageStorage::read() const {
    std::lock_guard<std::mutex> lock(storageMutex());
    auto object = std::make_unique<juce::DynamicObject>();
    for (const auto& item : load()) object->setProperty(item.name, item.value);
    return juce::var(object.release());
}

bool PageStorage::set(const juce::String& key, const juce::String& value) const {
    std::lock_guard<std::mutex> lock(storageMutex());
    if (key.isEmpty()) return false;
    auto items = load();
    items.set(juce::Identifier(key), value);
    // Measured after the replacement, so the key's old value no longer counts: 600 KiB swapped for
    // 700 KiB fits while the other items are small.
    if (itemBytes(items) > kMaxItemBytes) return false;
    return write(items);
}

bool PageStorage::remove(const juce::String& key) const {
    std::lock_guard<std::mutex> lock(storageMutex());
    if (key.isEmpty()) return false;
    auto items = load();
    // An absent key is already the wanted result: success, with no rewrite.
    if (!items.remove(juce::Identifier(key))) return true;
    return write(items);
}

bool PageStorage::clear() const {
    std::lock_guard<std::mutex> lock(storageMutex());
    return write({});
}

} // namespace oq::webview
