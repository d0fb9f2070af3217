// The files in the slots folder (oq::slots::dir()) and the rules every side
// keeps with them. The folder holds, per instrument or effect instance, its
// beacon "<id>.json" (written by that instance only) and at most one waiting
// load request "<id>.load.json" (written by the assistant, taken by the
// instance). Both are written whole: a temporary file beside the target,
// renamed onto it, so a reader sees the old file or the new one. Readers
// read only small regular files, without following a link and without
// blocking on a pipe, since the folder may be shared (OQ_SLOTS_DIR).
//
// Callers check the folder with oq::slots::makePrivate before they write or
// take anything. Any thread.
#pragma once

#include <functional>
#include <optional>

#include <juce_core/juce_core.h>

namespace oq::slots {

// Neither a beacon nor a request is ever larger; a larger file is not read.
inline constexpr juce::int64 kMaxSlotFileBytes = 64 * 1024;

// Whether `id` may name a slot: 1 to 64 characters of a-z, 0-9 and "-".
bool isSlotId(const juce::String& id);
// Whether `name` is the file name of a beacon: a slot id and ".json" (so
// never a request's "<id>.load.json" nor anything else).
bool isBeaconFileName(const juce::String& name);

juce::File beaconFile(const juce::File& folder, const juce::String& id);
juce::File requestFile(const juce::File& folder, const juce::String& id);

// Writes `text` into a new temporary file beside `target` (its name, ".", a
// random hexadecimal number and ".tmp"; created exclusively, never through a
// link, mode 0600), then renames it onto `target`. False, with `target` as
// it was and no temporary file left, when either step fails.
bool replaceFile(const juce::File& target, const juce::String& text);

// The text of `file` when it is a regular file (not a link) of at most
// kMaxSlotFileBytes; nothing otherwise. A pipe or a device never blocks the
// caller: the file is opened without blocking and judged on its descriptor.
std::optional<juce::String> readSlotFile(const juce::File& file);

// Takes the request waiting for slot `id`: "<id>.load.json" is first renamed
// to a private name that no reader lists, so a newer request renamed into
// place meanwhile is never deleted unseen; then it is read (readSlotFile),
// deleted, and parsed with the bounded JSON reader. Void when nothing was
// waiting, or what was there was a folder, unreadable or not JSON (it is
// removed all the same, unless a folder). `afterTake` runs between the
// rename and the read (a seam for tests).
juce::var takeRequest(const juce::File& folder, const juce::String& id, const std::function<void()>& afterTake = {});
// The private name a taken request has until it is deleted.
juce::File takenRequestFile(const juce::File& folder, const juce::String& id);

} // namespace oq::slots
