// The files and addresses the preview and asset natives take from a page,
// and where their downloads and drag-out files go. Everything a page sends
// is outside input: an address must be a secure download address, a path
// must name the assistant's own file or one the user handed it, and every
// name built from page text is one path component whose file, links
// resolved, lies inside the folder meant for it.
//
// Threads: any.
#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <optional>
#include <string>

namespace oq {

class PreparedFiles;

// Most bytes a download the page asks for may have: a preview, and a file
// prepared for the DAW.
inline constexpr std::int64_t kMaxPreviewBytes = std::int64_t{200} << 20;
inline constexpr std::int64_t kMaxPreparationBytes = std::int64_t{1} << 30;

// The account client's rule for download addresses (net/address.h,
// isFetchableAddress): https to any host but this machine, and on this
// machine only the origin of `serviceBase`, the configured service, when it
// is there (the tests' fake). The download checks every redirect the same way.
bool isSecureDownloadAddress(const juce::String& url, const juce::String& serviceBase);

// A path a page names: absolute, an existing file (not a folder), and the
// assistant's own (by `prepared` for the drag-out folder) or on the
// user-file allow-list.
bool isUsableFile(const juce::String& path, const PreparedFiles& prepared);
// The refusal of a path isUsableFile turns down.
inline constexpr const char* kUnavailableFile = "That file isn't available.";

// `folder`/`name` when `name` is one path component (not empty, ".", ".." or
// holding "/" or NUL) and the child, links resolved, lies strictly below the
// folder, links resolved; nothing otherwise.
std::optional<juce::File> childInside(const juce::File& folder, const juce::String& name);

// The name a download is cached under, before its extension: the id made a
// legal file name and one safe component; an id that leaves nothing usable
// (empty, dots only) is named by a hash of `whenUnusable` (the id itself, or
// the address when there is no id), so that two such ids never share a file.
juce::String cacheBaseName(const juce::String& id, const juce::String& whenUnusable);

// The folder of drag-out files for a session name: the name made a legal file
// name and one safe component, or "Session" when nothing usable is left
// (never the drag-out folder itself or its parent).
juce::String sessionFolderName(const juce::String& sessionName);

// A number of the page's as an int, `fallback` when it is not one; doubles
// outside the int range are clamped rather than converted.
int intOf(const juce::var& value, int fallback);
// A finite number of the page's, `fallback` when it is not one.
double numberOf(const juce::var& value, double fallback);

} // namespace oq
