// The VST3 wrapper creates the instrument's processor through this.
#include "host/plugin/host_window.h"
#include "host/plugin/instrument_processor.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter() {
    return new oqhost::InstrumentProcessor(&oqhost::openHostWindow);
}
