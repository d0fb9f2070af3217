// The framework's plug-in wrappers create the processor through this.
#include "orquilo_processor.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter() {
    return new oq::OrquiloProcessor();
}
