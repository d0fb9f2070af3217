// The VST3 wrapper creates the effect's processor through this.
#include "host/plugin/fx_processor.h"
#include "host/plugin/host_window.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter() {
    return new oqhost::FxProcessor(&oqhost::openHostWindow);
}
