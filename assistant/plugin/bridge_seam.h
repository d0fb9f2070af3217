// The page bridge as the processor sees it: an object it creates at
// construction and deletes first at destruction. Until the bridge exists the
// factory makes none and the processor runs without it.
#pragma once

#include <memory>

namespace oq {

class OrquiloProcessor;

class ProcessorBridge {
  public:
    virtual ~ProcessorBridge() = default;
};

// Message thread, from the processor's constructor; may return nullptr.
std::unique_ptr<ProcessorBridge> makeProcessorBridge(OrquiloProcessor& processor);

} // namespace oq
