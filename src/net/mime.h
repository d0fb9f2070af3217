// Media type of a local file from its name's extension, for library uploads.
#pragma once

#include <juce_core/juce_core.h>

namespace oq::net {

// The type of the lower-cased extension (after the last "."), or
// "application/octet-stream" for any other extension and for none. Any thread.
juce::String mimeTypeFor(const juce::File& file);

} // namespace oq::net
