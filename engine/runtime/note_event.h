// A note-on or note-off that falls inside a program's render call: the
// engine lists them so that the program plays them at their samples without
// the engine cutting the call there.
#pragma once

#include <cstdint>

namespace oq {

struct NoteEvent {
    int offset = 0; // tick offset of the sample at which it applies
    bool on = false;
    std::uint8_t note = 0;     // 0..127
    std::uint8_t velocity = 0; // note-on velocity 0..127
    std::uint32_t noteId = 0;  // the engine's note id of a note-on
};

} // namespace oq
