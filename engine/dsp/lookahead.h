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
#include <cstring>

namespace oq {

struct Lookahead {
    // The engine lists at most this many events (it scans them at every
    // stretch); the horizon stops at the next one.
    static constexpr int kMaxNotes = 32;
    static constexpr std::uint8_t kNone = 0xFF;

    int horizon = 0; // tick offset; not past the stretch's end: no lookahead
    int noteOns = 0; // note-ons among the listed events
    int count = 0;   // listed events
    // Per note number, the tick offset of its first listed event (kNone).
    std::uint8_t firstAt[128];

    Lookahead() { std::memset(firstAt, kNone, sizeof firstAt); }

    // Lists a note event due at tick offset `at` (events come in time order).
    void add(int note, int at, bool noteOn) {
        ++count;
        if (noteOn) ++noteOns;
        std::uint8_t& first = firstAt[note & 0x7F];
        if (first == kNone) first = static_cast<std::uint8_t>(at);
    }

    // Where the first listed event of `note` applies; the horizon if none.
    int touchAt(int note) const {
        const std::uint8_t first = firstAt[note & 0x7F];
        return first == kNone ? horizon : first;
    }
};

} // namespace oq
