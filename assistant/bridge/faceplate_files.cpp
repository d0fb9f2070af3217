/*
 * Hands out random references for package entries and turns them back into file contents. Two maps
 * under one mutex mirror each other: addressOf fills both, forget empties both for one path, and
 * read needs only the map keyed by reference.
 */
#include "faceplate_files.h"

#include "net/random_hex.h"
#include "packages/package_file.h"

#include <cstring>
#include <exception>

namespace oq {

FaceplateFiles& FaceplateFiles::shared() {
    static FaceplateFiles files;
    return files;
}

juce::String FaceplateFiles::addressOf(const juce::File& file, const std::string& entry, const juce::String& mimeType) {
    const std::lock_guard<std::mutex> lock(mutex_);
    // A new pair gets an empty string here, which marks it as new; a known pair keeps its
    // reference and its first MIME type.
    auto& reference = references_[{file.getFullPathName(), entry}];
    if (reference.isEmpty()) {
        reference = juce::String(oq::net::randomHex(16));
        byReference_[reference] = {file.getFullPathName(), entry, mimeType};
    }
    return kRoute + reference;
}

void FaceplateFiles::forget(const juce::File& file) {
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto path = file.getFullPathName();
    // Pairs sort by path first and an empty entry name sorts lowest: with (a, x), (a, y), (b, x),
    // forgetting a starts at (a, x) and stops at (b, x).
    for (auto it = references_.lower_bound({path, {}}); it != references_.end() && it->first.first == path;) {
        byReference_.erase(it->second);
        it = references_.erase(it);
    }
}

std::optional<oq::webview::Resource> FaceplateFiles::read(const juce::String& reference, std::uint64_t maxBytes) const {
    Entry found;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        const auto it = byReference_.find(reference);
        if (it == byReference_.end()) return std::nullopt;
        // Copied, so a forget during the unlocked read below cannot invalidate it.
        found = it->second;
    }
    try {
        const oq::packages::PackageFileEntries entries(juce::File(found.path), maxBytes);
        const oq::Bytes* bytes = entries.bytes(found.entry);
        if (bytes == nullptr || bytes->empty()) return std::nullopt;
        oq::webview::Resource resource;
        resource.data.resize(bytes->size());
        std::memcpy(resource.data.data(), bytes->data(), bytes->size());
        resource.mimeType = found.mimeType;
        return resource;
    } catch (const std::exception&) {
        return std::nullopt; // no longer a package archive, or one the reader refuses
    }
}

int FaceplateFiles::size() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(byReference_.size());
}

} // namespace oq
