// The restore never opens a window: the fuzzer links the processors without
// their editor (and its web view), whose createEditor() this stands in for.
#include "host/plugin/fx_processor.h"
#include "host/plugin/instrument_processor.h"

namespace oqhost {

juce::AudioProcessorEditor* InstrumentProcessor::createEditor() {
    return nullptr;
}

juce::AudioProcessorEditor* FxProcessor::createEditor() {
    return nullptr;
}

} // namespace oqhost
