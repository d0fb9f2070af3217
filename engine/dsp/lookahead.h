// What the engine knows of the rest of a tick when it hands the program a
// stretch to render: from the stretch's end up to `horizon` (a tick offset)
// nothing happens but note-ons and note-offs of the listed notes, and the
// globals (bend, controllers, input) are already filled to the horizon.
//
// A voice whose note is not listed therefore renders exactly the same
// samples whether it stops at the stretch's end or runs on to the horizon
// (a listed note's voices up to its first event), provided no note-on in
// the window can steal it in a way it would hear; the program checks that.
// Running on saves splitting every voice at every other voice's note.
#pragma once

#include <cstdint>

namespace oq {

struct Lookahead {
    static constexpr int kMaxNotes = 32;

    int horizon = 0; // tick offset; not past the stretch's end: no lookahead
    int noteOns = 0; // note-ons among the listed events
    int count = 0;
    std::uint8_t notes[kMaxNotes] = {};
    std::uint8_t offsets[kMaxNotes] = {}; // tick offset of each listed event, in order

    // Where the first listed event of `note` applies; the horizon if none.
    int touchAt(int note) const {
        for (int i = 0; i < count; ++i) {
            if (notes[i] == note) return offsets[i];
        }
        return horizon;
    }
};

} // namespace oq
