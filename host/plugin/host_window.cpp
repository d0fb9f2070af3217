/*
 * Builds the host editor from the processor, its host and its on-screen keyboard, which may be
 * null.
 */
#include "host/plugin/host_window.h"

#include "host/editor/host_editor.h"
#include "host/plugin/host_processor.h"

namespace oqhost {

juce::AudioProcessorEditor* openHostWindow(HostProcessor& processor) {
    return new HostEditor(processor, processor.host(), processor.onScreenKeyboard());
}

} // namespace oqhost
