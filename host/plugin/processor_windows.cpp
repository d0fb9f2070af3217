// The processors' windows: the one place the processors meet the editor, so
// that a program which never opens a window (the state-restore fuzzer) links
// the processors without the editor and its web view.
#include "host/editor/host_editor.h"
#include "host/plugin/fx_processor.h"
#include "host/plugin/instrument_processor.h"

namespace oqhost {

juce::AudioProcessorEditor* InstrumentProcessor::createEditor() {
    return new HostEditor(*this, host_, &keyboardState_);
}

juce::AudioProcessorEditor* FxProcessor::createEditor() {
    return new HostEditor(*this, host_, nullptr);
}

} // namespace oqhost
