// The assistant's side of the slot files (net/slot_files.h): the instrument
// and effect instances it lists from their beacons, and the load requests it
// writes for them. The folder is the one every plug-in computes
// (oq::slots::dir()); it is checked (owned by this user, made 0700) before
// anything in it is read, deleted or written, as the beacons check it.
// Any thread; the natives call these on the message thread.
#pragma once

#include <juce_core/juce_core.h>

namespace oq {

// A beacon written at most this long ago (ms) is listed.
inline constexpr juce::int64 kSlotLiveMs = 5000;
// A beacon not written for this long (ms; or one that holds no object) whose
// file is as old is deleted.
inline constexpr juce::int64 kSlotStaleMs = 60001;

// The beacons of `folder` that are live at `nowMs` (ms since 1970), each as
// parsed, sorted by "since", then by "id" byte by byte. Every "*.json" file
// but a request ("*.load.json") is read; one that holds no object or one
// not written for kSlotStaleMs is never listed, and is deleted when its file
// too was last modified kSlotStaleMs ago, provided it is a beacon: its name
// is a beacon's (oq::slots::isBeaconFileName) and it holds no object or one
// whose "id" is that name. Unrelated files in a shared folder stay. Empty,
// with nothing read or deleted, when the folder fails its check.
juce::Array<juce::var> listSlots(const juce::File& folder, juce::int64 nowMs);

// Asks slot `id` to load the package `plugin` names: writes the request
// {req, pluginId, version, name} (the last three copied as the plugin object
// holds them, null when missing) as "<id>.load.json", replacing a request
// still waiting there. The new request id, or "" when `id` is no slot id,
// the folder fails its check, the slot's beacon is not a file there, the
// request would be larger than a beacon takes, or the write fails.
juce::String requestLoad(const juce::File& folder, const juce::String& id, const juce::var& plugin);

// 32 random lower-case hexadecimal digits from the kernel, in groups of 8,
// 4, 4, 4 and 12 joined by "-".
juce::String newRequestId();

} // namespace oq
