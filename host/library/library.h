// The per-user package library on disk: where it is, which packages it holds
// and which file to load for a package id.
//
// The folder holds "Plugins" (packages, the sync state file, partial
// downloads), "Audio" (downloaded audio) and "library.db" (the audio index).
// Nothing here creates a folder or writes a file: a missing folder reads as an
// empty library, and an unreadable or damaged package is left out silently.
// Every call lists the folder again (no cache) and reads only each package's
// "manifest.json" (through oqcli::readManifest). Any thread but the audio
// thread; no state is kept. A sync may write into "Plugins" meanwhile: it
// moves complete files into place, so a listing sees the old file, the new
// one or neither.
#pragma once

#include <optional>
#include <vector>

#include <juce_core/juce_core.h>

#include "packages/library_root.h"

namespace oqhost {

// One installed package as the library lists it. Texts are the manifest's
// members converted to text ("" when missing); `name` falls back to the id;
// `instrument` is true exactly when "kind" is the string "instrument".
struct LibraryItem {
    juce::File file;
    juce::String id;
    juce::String name;
    juce::String version;
    juce::String category;
    juce::String description;
    bool instrument = false;
};

// Larger package files are not listed (a file of exactly this size is).
inline constexpr juce::int64 kMaxListedPackageBytes = 64 * 1024 * 1024;

// Where the library is (packages/library_root.h): the assistant finds it by
// the same rule.
using oq::packages::libraryRoot;
using oq::packages::pluginsFolder;

// The item a package file describes, or nothing when the file is over
// kMaxListedPackageBytes, is not a zip archive the package reader accepts,
// has no "manifest.json" or a manifest over 256 KB. A manifest that is not
// valid bounded JSON (see oq::net::parseBoundedJson) gives an item whose
// texts are all empty.
std::optional<LibraryItem> readLibraryItem(const juce::File& file);

// The packages of one kind among the "*.oq" files directly inside `folder`:
// one per id (the newest version; of equal versions the file listed first),
// items with an empty id left out, sorted by name in natural, case-insensitive
// order.
std::vector<LibraryItem> scanPackages(const juce::File& folder, bool instrument);
// scanPackages over pluginsFolder().
std::vector<LibraryItem> scanLibrary(bool instrument);

// The file to load for a package: the first "*.oq" file in `folder` named
// exactly id + "-" + version (whatever kind it holds, unread); else the newest
// installed package of that id and kind; else an empty File. Callers check
// that the answer exists before they load it.
juce::File findPackageFile(const juce::File& folder, bool instrument, const juce::String& id,
                           const juce::String& version);
// findPackageFile in pluginsFolder().
juce::File libraryFileFor(bool instrument, const juce::String& id, const juce::String& version);

} // namespace oqhost
