/*
 * Answers null for whichever processor asks, so no bridge is made.
 */
#include "bridge_seam.h"

namespace oq {

std::unique_ptr<ProcessorBridge> makeProcessorBridge(OrquiloProcessor&) {
    return nullptr;
}

} // namespace oq
