// The page side of the processor as the processor sees it: an object it
// creates at construction and deletes first at destruction, which also
// builds the processor's window. The processor knows no more of it, so the
// processor (and its tests) build without the web view and the natives; the
// plug-in hands in a factory that makes the real bridge (assistant/bridge/).
#pragma once

#include <functional>
#include <memory>

namespace juce {
class AudioProcessorEditor;
}

namespace oq {

class OrquiloProcessor;

class ProcessorBridge {
  public:
    virtual ~ProcessorBridge() = default;

    // A new window for the processor. Message thread.
    virtual juce::AudioProcessorEditor* createEditor() = 0;
};

// Called from the processor's constructor, after its members and its
// parameters exist; may answer null (the processor then has no window).
using BridgeFactory = std::function<std::unique_ptr<ProcessorBridge>(OrquiloProcessor& processor)>;

} // namespace oq
