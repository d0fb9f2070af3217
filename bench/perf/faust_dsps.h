// The Faust peers of the performance benchmark, each compiled from its .dsp
// (faust -double) in a translation unit of its own and handed out through
// Faust's own dsp interface.
#pragma once

#include <memory>

class dsp;

namespace oqbench {

std::unique_ptr<dsp> makeFaustSub16();    // sub16.dsp, one saw per voice
std::unique_ptr<dsp> makeFaustSub16Uni(); // sub16.dsp, seven saws per voice
std::unique_ptr<dsp> makeFaustFx5();      // fx5.dsp

} // namespace oqbench
