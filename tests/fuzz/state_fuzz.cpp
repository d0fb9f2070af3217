// libFuzzer target for the plug-in state a DAW project hands the instrument,
// through the processor's own restore, as a DAW calls it.
//
// The first byte picks the layer the rest of the input reaches at once:
// 0 the chunk as the DAW hands it (the framework's binary wrapper, then the
// XML); 1 the XML text, wrapped here; 2 the Base64 text of an embedded
// package, inside a state that names a package. Faults must be refusals,
// never crashes, hangs or unbounded memory. Everything the restore writes
// (library copies, the slot folder) stays in a temporary folder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include <unistd.h>

#include "host/plugin/instrument_processor.h"

namespace {

juce::MemoryBlock wrapped(const std::string& xml) {
    juce::MemoryOutputStream out;
    out.writeInt(0x21324356); // the framework's "VC2!"
    out.writeInt(static_cast<int>(xml.size() + 1));
    out.write(xml.data(), xml.size());
    out.writeByte(0);
    return out.getMemoryBlock();
}

// One processor for the whole run, its library and slot folder in a
// temporary folder that goes with it.
struct Fixture {
    juce::File folder = juce::File::getSpecialLocation(juce::File::tempDirectory)
                            .getChildFile("oq-state-fuzz-" + juce::String(::getpid()));
    std::unique_ptr<oqhost::InstrumentProcessor> processor;

    Fixture() {
        ::setenv("OQ_LIBRARY_DIR", folder.getChildFile("library").getFullPathName().toRawUTF8(), 1);
        ::setenv("OQ_SLOTS_DIR", folder.getChildFile("slots").getFullPathName().toRawUTF8(), 1);
        processor = std::make_unique<oqhost::InstrumentProcessor>();
    }
    ~Fixture() {
        processor.reset();
        folder.deleteRecursively();
    }
};

oqhost::InstrumentProcessor& processor() {
    static Fixture fixture;
    return *fixture.processor;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t mode = data[0] % 3;
    const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
    juce::MemoryBlock chunk;
    if (mode == 0)
        chunk = juce::MemoryBlock(rest.data(), rest.size());
    else if (mode == 1)
        chunk = wrapped(rest);
    else
        chunk = wrapped(R"(<?xml version="1.0" encoding="UTF-8"?><OQHOST format="1" plugin="oqp_fuzzstate" )"
                        R"(version="1.0.0" state="{}"><OQ>)" +
                        rest + "</OQ></OQHOST>");
    processor().setStateInformation(chunk.getData(), static_cast<int>(chunk.getSize()));
    return 0;
}
