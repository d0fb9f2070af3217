// The Faust peers of the performance benchmark, each compiled from its .dsp
// (faust -double) in a translation unit of its own and handed out through
// Faust's own dsp interface.
#pragma once

#include <memory>
#include <vector>

class dsp;

namespace oqbench {

std::unique_ptr<dsp> makeFaustSub16();    // sub16.dsp, one saw per voice
std::unique_ptr<dsp> makeFaustSub16Uni(); // sub16.dsp, seven saws per voice
std::unique_ptr<dsp> makeFaustFx5();      // fx5.dsp
std::unique_ptr<dsp> makeFaustVoice1();   // voice.dsp, one saw
std::unique_ptr<dsp> makeFaustVoice7();   // voice.dsp, seven saws
// Faust's voice allocator (mydsp_poly) with one voice per note, the notes
// held from init() on.
std::unique_ptr<dsp> makeFaustPoly(std::unique_ptr<dsp> voice, const std::vector<int>& notes);
// Releases the held notes: through the allocator's note-offs for
// makeFaustPoly's patch, by every control labelled "gate..." to 0 for a
// patch that writes its voices out.
void releaseNotes(dsp& d);

} // namespace oqbench
