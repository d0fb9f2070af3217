// The plug-in state a DAW project keeps for the instrument and the effect:
// the framework's binary wrapper around one XML element "OQHOST" holding the
// editor size, the loaded package's id, version and content hash, the engine
// state, the bound slots' values, and (when each is at most 5,242,879 bytes)
// the package itself and the user's samples in Base64.
//
// A chunk is outside input: restore checks the wrapper, refuses XML nested
// deeper than the state uses and XML with declarations or processing
// instructions before any parser sees it, builds a library file
// name only from an id and version that match the manifest's patterns, and
// reads a library file only up to the package limit.
//
// Save holds the host's lock throughout; restore lets the package load take
// the lock, holds it from the hash check through the samples, and releases it
// before setting slot parameters (which call into the DAW). Neither runs on
// the audio thread.
#pragma once

#include <functional>
#include <optional>

#include <juce_core/juce_core.h>

namespace oqhost {

class Host;

void saveState(Host& host, juce::MemoryBlock& destData);
// "" on success (a hash warning may stay in the host's last error), else the
// sentence; "Not Orquilo state" when the chunk is not this plug-in's.
juce::String restoreState(Host& host, const void* data, int sizeInBytes);

// The engine state text, asking again until the copy fits: the text can grow
// between the length query and the copy while the audio thread changes
// parameters. `getState` has oq_get_state's contract; empty on failure.
juce::String engineStateText(const std::function<int(char* dst, int capacity)>& getState);

// Deepest element nesting of an XML text (comments, CDATA and quoted
// attribute values skipped), scanned without recursion. No value when the
// text holds what a state never does and the framework's parser could read
// otherwise than the scan: a document type or any other "<!" declaration,
// a processing instruction other than a leading XML declaration, a
// reference other than the predefined and numeric ones, a start tag that is
// not name, name="value" pairs and ">" or "/>", or a closing tag with no
// element open.
std::optional<int> xmlNestingDepth(const juce::String& text);

// The state uses two levels (the root and its children); anything deeper is
// not a state of this plug-in.
inline constexpr int kMaxStateXmlDepth = 2;

} // namespace oqhost
