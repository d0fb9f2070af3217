// The assistant's own JSON files ("settings.json", "prepared.json"): read
// whole, written whole as multi-line JSON with CRLF line endings through a
// temporary file beside the target that replaces it only when the write
// succeeded. Any thread; callers serialise writes of one file.
#pragma once

#include <juce_core/juce_core.h>

namespace oq {

// The file's JSON object; an empty object when the file is missing, is a
// folder, does not parse, nests too deeply or holds anything but an object.
juce::var readJsonObject(const juce::File& file);

// Writes `value`; a failed write leaves the target as it was. The temporary
// file is deleted in every case.
void writeJsonAtomically(const juce::File& target, const juce::var& value);

} // namespace oq
