// The packages the engine side of the performance benchmark plays, built in
// memory as entry maps so the benchmark needs no files:
//   sub16       16-voice saw -> low-pass (cutoff swept +2 octaves by an
//               envelope) -> gain under an amplitude envelope; `unison` 7
//               gives every voice seven detuned saws
//   fx5         effect: eq -> saturate (2x oversampled) -> chorus -> delay
//               -> reverb
//   longSample  a sampler instrument whose default asset is `seconds` of
//               stereo 16-bit noise at 44.1 kHz (also returned as WAV bytes
//               for the peer decoder)
#pragma once

#include <cstdint>
#include <vector>

#include "package/package.h"

namespace oqbench {

oq::EntryMap sub16(int unison);
oq::EntryMap fx5();
// A stereo 16-bit PCM WAV file of seeded noise.
std::vector<std::uint8_t> noiseWav(double seconds, int rate);
oq::EntryMap longSample(const std::vector<std::uint8_t>& wav);

} // namespace oqbench
