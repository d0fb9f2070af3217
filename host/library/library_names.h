// How the package library names its files and orders package versions.
//
// The names are built from outside text (a package's display name and id as
// the account lists them), so every result is a single file-name component:
// only ASCII letters, digits, "-", "_" and ".", never "." or "..", and short
// enough for any file system. Pure functions; any thread.
#pragma once

#include <vector>

#include <juce_core/juce_core.h>

namespace oqhost {

// A version text as a list of integers, one per "."-separated part (an empty
// part counts; an empty text has none). Each part is read like a C integer:
// leading white space, an optional sign, the leading decimal digits, the rest
// ignored; no digits reads as 0, values beyond 32 bits are held at the limit.
// "1.2.3-beta" gives 1, 2, 3; "r5" gives 0.
using VersionKey = std::vector<int>;
VersionKey versionKey(const juce::String& version);

// Negative when `a` is the older version, positive when newer, 0 when they
// are the same: element by element, and a proper prefix is the older.
int compareVersionKeys(const VersionKey& a, const VersionKey& b);

// The file a synced package is stored under: the display name lower-cased,
// ASCII letters and digits kept, every run of other characters one "-" (none
// at either end), at most 60 characters; the id's [a-z0-9_] characters when
// that leaves nothing; then "-" and the version's digits and dots when it
// has any; then ".oq". "Deep Bass Mk II" at 1.2.0-beta: "deep-bass-mk-ii-1.2.0.oq".
juce::String syncedFileName(const juce::String& name, const juce::String& id, const juce::String& version);

// The file a package download is written to until it is complete:
// ".download-" + the id's [a-z0-9_] characters + ".part".
juce::String partialDownloadName(const juce::String& id);

} // namespace oqhost
