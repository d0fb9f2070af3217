/*
 * Turns one call's note events into lookup tables in a few linear passes, so later queries and
 * applied() need no searching.
 */
#include "runtime/note_schedule.h"

namespace oq {

void NoteSchedule::plan(int first, int end, std::span<const NoteEvent> notes) {
    // The per-note table holds only the last plan's notes.
    for (std::size_t k = 0; k < noteCount_; ++k) nextOf_[notes_[k].note & 0x7F] = kNone;
    noteCount_ = notes.size() < kMaxNotes ? notes.size() : kMaxNotes;
    for (std::size_t k = 0; k < noteCount_; ++k) notes_[k] = notes[k];
    notes = this->notes();
    applied_ = 0;
    noteOnsLeft_ = 0;
    noteOnsBefore_[0] = 0;
    for (std::size_t k = 0; k < notes.size(); ++k) {
        if (notes[k].on) ++noteOnsLeft_;
        noteOnsBefore_[k + 1] = static_cast<std::uint8_t>(noteOnsLeft_);
    }
    // Walking backwards links each event to the next of its note: notes 60, 64, 60 give nextSame_
    // 2, kNone, kNone.
    for (std::size_t k = notes.size(); k-- > 0;) {
        const std::size_t note = notes[k].note & 0x7F;
        nextSame_[k] = nextOf_[note];
        nextOf_[note] = static_cast<std::uint8_t>(k);
    }
    std::size_t n = 0;
    cuts_[n++] = first;
    for (const NoteEvent& e : notes) {
        // Shared offsets make one cut: first 0, end 32 and offsets 0, 5, 5, 20 give 0, 5, 20, 32.
        if (e.offset > cuts_[n - 1] && e.offset < end) cuts_[n++] = e.offset;
    }
    cuts_[n++] = end;
    count_ = static_cast<int>(n);
    for (std::size_t c = 0; c < n; ++c) cutAt_[static_cast<std::size_t>(cuts_[c])] = static_cast<std::uint8_t>(c);
}

} // namespace oq
