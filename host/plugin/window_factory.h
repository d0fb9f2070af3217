// How a host processor gets its window: a function the bundle hands to the
// processor's constructor. The processors name no part of the editor, so
// they build and link without it and its web view (the state-restore fuzzer
// does), and the library that holds the editor sits above the processors
// instead of being called by them.
#pragma once

namespace juce {
class AudioProcessorEditor;
}

namespace oqhost {

class HostProcessor;

// A new window for the processor, owned by the caller. Message thread.
using WindowFactory = juce::AudioProcessorEditor* (*)(HostProcessor& processor);

} // namespace oqhost
