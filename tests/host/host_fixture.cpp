/*
 * Builds what the host's tests load and play. A package starts as the stock instrument and is
 * patched entry by entry, then zipped by the caller and loaded or written to disk; a prepared
 * processor is run block by block, its output growing in one record.
 */
#include "host_fixture.h"

namespace oqhosttest {

PackageFixture richInstrument() {
    PackageFixture f = PackageFixture::instrument();
    f.set("manifest.json", "/parameters/1/slot", 3);
    // "-" appends, so the order here fixes the engine's indexes: boost becomes 2 and steps 3,
    // whatever their slots.
    f.set("manifest.json", "/parameters/-",
          Json::parse(R"({"id": "boost", "slot": 5, "name": "Boost", "type": "bool", "default": false})"));
    f.set("manifest.json", "/parameters/-",
          Json::parse(R"({"id": "steps", "slot": 6, "name": "Steps", "type": "int", "min": 1, "max": 8,
                          "default": 1})"));
    f.set("manifest.json", "/presets", Json::array({"init", "bright"}));
    f.set("presets/init.json", "/values", Json{{"cutoff", 2000}, {"wave", "saw"}, {"boost", false}, {"steps", 1}});
    f.setDocument("presets/bright.json",
                  Json{{"format", "oq-preset/1"},
                       {"id", "bright"},
                       {"name", "Bright"},
                       {"values", {{"cutoff", 8000}, {"wave", "square"}, {"boost", true}, {"steps", 4}}}});
    f.set("dsp/graph.json", "/bindings/-", Json::parse(R"({"param": "boost", "to": [{"target": "amp.gain",
          "map": {"curve": "enum", "table": {"false": 0, "true": 6}}}]})"));
    // The range 1..8 is squeezed into 1..7: steps 4 of "bright" gives 1 + 3 * 6/7, about 3.57.
    f.set("dsp/graph.json", "/bindings/-", Json::parse(R"({"param": "steps", "to": [{"target": "osc.unison",
          "map": {"curve": "linear", "from": [1, 8], "to": [1, 7]}}]})"));
    f.set("dsp/graph.json", "/voice/nodes/-",
          Json::parse(R"({"id": "lfo", "type": "lfo@1", "params": {"sync": "1/16", "retrigger": false}})"));
    f.set("dsp/graph.json", "/voice/connections/-", Json::parse(R"({"from": "lfo.out", "to": "osc.pitch",
          "amount": 12})"));
    return f;
}

// Replaces what the file held, so a test can reuse a path.
juce::File writeFile(const juce::File& file, const juce::MemoryBlock& bytes) {
    file.getParentDirectory().createDirectory();
    file.replaceWithData(bytes.getData(), bytes.getSize());
    return file;
}

std::unique_ptr<oqhost::InstrumentProcessor> preparedProcessor(double rate, int block) {
    auto p = std::make_unique<oqhost::InstrumentProcessor>();
    // prepareToPlay does not store the rate and block size in the JUCE base class; this call does,
    // so it comes first.
    p->setRateAndBufferSizeDetails(rate, block);
    p->prepareToPlay(rate, block);
    return p;
}

void runBlock(oqhost::InstrumentProcessor& p, int n, juce::MidiBuffer& midi, Rendered& out, int channels) {
    juce::AudioBuffer<float> buffer(channels, n);
    p.processBlock(buffer, midi);
    out.left.insert(out.left.end(), buffer.getReadPointer(0), buffer.getReadPointer(0) + n);
    // With one channel both sides copy channel 0, which keeps left and right equally long.
    const int right = channels > 1 ? 1 : 0;
    out.right.insert(out.right.end(), buffer.getReadPointer(right), buffer.getReadPointer(right) + n);
}

} // namespace oqhosttest
