// The instrument's and the effect's window: the host editor on the
// processor's host, with the on-screen keyboard when the processor has one.
// The bundles hand it to their processors (window_factory.h).
#pragma once

#include "host/plugin/window_factory.h"

namespace oqhost {

juce::AudioProcessorEditor* openHostWindow(HostProcessor& processor);

} // namespace oqhost
