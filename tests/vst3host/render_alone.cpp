// Renders one bundle alone in its own process, for the checks that compare
// two bundles in one process with each on its own:
//   oq_vst3_render <bundle> <host state file> <blocks> <output file>
// Loads the bundle's first class at 48 kHz, blocks of 512, restores the
// state, renders renderNoiseAndNote and writes the samples as raw floats.
#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <iostream>

#include "bundle_fixture.h"
#include "vst3_host.h"

int main(int argc, char** argv) {
    if (argc != 5) {
        std::cerr << "usage: oq_vst3_render <bundle> <host state file> <blocks> <output file>\n";
        return 2;
    }
    const juce::ScopedJuceInitialiser_GUI juce;
    auto loaded = oqtest::vst3::load(juce::File(argv[1]));
    if (loaded.instance == nullptr) {
        std::cerr << loaded.error << "\n";
        return 1;
    }
    auto& p = *loaded.instance;
    if (!oqtest::vst3::prepare(p, p.getBusesLayout(), 48000.0, 512)) return 1;
    juce::MemoryBlock state;
    if (!juce::File(argv[2]).loadFileAsData(state)) return 1;
    p.setStateInformation(state.getData(), static_cast<int>(state.getSize()));
    const std::vector<float> out = oqtest::vst3::renderNoiseAndNote(p, juce::String(argv[3]).getIntValue());
    loaded.instance.reset();
    return juce::File(argv[4]).replaceWithData(out.data(), out.size() * sizeof(float)) ? 0 : 1;
}
