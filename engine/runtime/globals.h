// The engine-wide per-tick arrays that the current and the fading program
// both read: MIDI controller curves, the audio input, a silent output and the
// tick's transport. Written by the engine on the audio thread at every tick
// start and sub-block start, for the positions being rendered; programs only
// read them (a cv source reads its row, an audio input reads `input`).
#pragma once

#include "dsp/node.h"

namespace oq {

struct Globals {
    float bend[kTickSize] = {};     // -1 .. 1
    float modwheel[kTickSize] = {}; // 0 .. 1
    float pressure[kTickSize] = {}; // 0 .. 1
    float cc[128][kTickSize] = {};  // 0 .. 1, one row per controller number
    Out input;                      // the engine's audio input
    Out silence;                    // always zero, never written
    TickInfo tick;
};

} // namespace oq
