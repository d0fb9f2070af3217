/*
 * Decides which files and addresses may be used, derives file names from ids and session names,
 * and reads numbers from loosely typed values. Names are first made legal for the file system,
 * then made into a single child name. childInside checks a name both as written and after links
 * are resolved, since either check alone would miss a way out of the folder.
 */
#include "asset_files.h"

#include "files/file_names.h"
#include "files/link_resolution.h"
#include "files/paths.h"
#include "net/address.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace oq {

namespace {

// What a cached name may take before "." + extension (at most 5 bytes), the
// ".head" of a preview's head file and the temporary file's suffix.
constexpr std::size_t kMaxBaseBytes = kMaxNameBytes - kNameSuffixReserve - 6 - 5;

// Cuts between code points, so no UTF-8 sequence is split: "aéé" cut to 4 bytes gives "aé", 3
// bytes, because the next letter needs 2.
std::string cutToBytes(const std::string& text, std::size_t maxBytes) {
    std::string out;
    for (const auto& cp : codePoints(text)) {
        if (out.size() + cp.size() > maxBytes) break;
        out += cp;
    }
    return out;
}

} // namespace

bool isSecureDownloadAddress(const juce::String& url, const juce::String& serviceBase) {
    return oq::net::isFetchableAddress(url, serviceBase);
}

bool isUsableFile(const juce::String& path, const PreparedFiles& prepared) {
    // juce::File takes "~" as a home folder and asserts on relative paths.
    if (!path.startsWithChar('/')) return false;
    const juce::File file(path);
    return file.existsAsFile() && (paths::isOwned(file, prepared) || paths::isUserFile(file));
}

std::optional<juce::File> childInside(const juce::File& folder, const juce::String& name) {
    if (name.isEmpty() || name == "." || name == ".." || name.containsChar('/') || name.containsChar(0))
        return std::nullopt;
    // Joined by hand: getChildFile would take a leading "~" as a home folder.
    const juce::File child(folder.getFullPathName() + "/" + name);
    // Compares the parent as written, before links are followed.
    if (child.getParentDirectory() != folder) return std::nullopt;
    // Both sides are resolved, so a folder reached through a link still works, while a child that
    // links outside it is refused.
    const auto resolvedFolder = paths::resolveLinks(folder.getFullPathName().toStdString());
    const auto resolvedChild = paths::resolveLinks(child.getFullPathName().toStdString());
    if (!resolvedFolder || !resolvedChild || !paths::isStrictlyBelow(*resolvedChild, *resolvedFolder))
        return std::nullopt;
    return child;
}

juce::String cacheBaseName(const juce::String& id, const juce::String& whenUnusable) {
    const auto legal = juce::File::createLegalFileName(id).toStdString();
    const auto base = cutToBytes(safeChildName(legal, ""), kMaxBaseBytes);
    if (!base.empty()) return juce::String::fromUTF8(base.c_str());
    const auto key = id.isNotEmpty() ? id : whenUnusable;
    // Hashes the id as given, not its cleaned form, so the same id gets the same name each time.
    // whenUnusable counts only when the id is empty.
    return "asset-" + juce::String::toHexString(key.hashCode64());
}

juce::String sessionFolderName(const juce::String& sessionName) {
    const auto legal = juce::File::createLegalFileName(sessionName).toStdString();
    return juce::String::fromUTF8(safeChildName(legal, "Session").c_str());
}

int intOf(const juce::var& value, int fallback) {
    if (value.isInt() || value.isBool()) return static_cast<int>(value);
    const double d = numberOf(value, static_cast<double>(fallback));
    constexpr double lo = std::numeric_limits<int>::min(), hi = std::numeric_limits<int>::max();
    // Truncated towards zero and clamped before the cast, which would be undefined out of range:
    // -2.7 gives -2 and 3e9 gives 2147483647.
    return static_cast<int>(std::clamp(std::trunc(d), lo, hi));
}

double numberOf(const juce::var& value, double fallback) {
    if (value.isVoid() || value.isUndefined() || value.isObject() || value.isArray()) return fallback;
    const double d = static_cast<double>(value);
    // Text is converted too, and text without a number reads as 0, not as the fallback; NaN and
    // infinity give the fallback.
    return std::isfinite(d) ? d : fallback;
}

} // namespace oq
