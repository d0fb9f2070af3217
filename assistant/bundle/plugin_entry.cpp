// The framework's plug-in wrappers create the processor through this, with
// the page's bridge (which also makes its window).
#include "bridge.h"
#include "orquilo_processor.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter() {
    oq::ProcessorServices services;
    services.makeBridge = [](oq::OrquiloProcessor& processor) { return std::make_unique<oq::Bridge>(processor); };
    return new oq::OrquiloProcessor(std::move(services));
}
