// The note events of one render call and the stretches between them: the
// boundaries (the call's first sample, every distinct event offset, its
// end), and, as the events are applied in order, the next event of each
// note still to come and the note-ons still to come. The program plays a
// call's events from it and lets a voice render ahead up to the next event
// that could change it.
//
// Audio thread; fixed storage, nothing allocated.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "dsp/node.h"
#include "runtime/note_event.h"

namespace oq {

class NoteSchedule {
  public:
    // The most note events one call takes.
    static constexpr std::size_t kMaxNotes = 64;
    // "No event" in the per-note tables.
    static constexpr std::uint8_t kNone = 0xFF;

    NoteSchedule() { nextOf_.fill(kNone); }

    // Plans a call over tick offsets first .. end-1 with a copy of `notes`
    // (at most kMaxNotes are kept; in time order, offsets in first ..
    // end-1); the previous plan is forgotten.
    void plan(int first, int end, std::span<const NoteEvent> notes);

    std::span<const NoteEvent> notes() const { return {notes_.data(), noteCount_}; }
    int boundaries() const { return count_; }
    int boundary(int c) const { return cuts_[static_cast<std::size_t>(c)]; }
    // Boundaries c .. boundaries()-1 from c on, for mixing stretch by stretch.
    const int* boundariesFrom(int c) const { return cuts_.data() + c; }
    int end() const { return cuts_[static_cast<std::size_t>(count_) - 1]; }
    // The index of the boundary at a tick offset that is one.
    int boundaryAt(int offset) const { return cutAt_[static_cast<std::size_t>(offset)]; }

    // Event `index` has been applied (events are applied in order).
    void applied(std::size_t index) {
        applied_ = index + 1;
        if (notes_[index].on) --noteOnsLeft_;
        nextOf_[notes_[index].note & 0x7F] = nextSame_[index];
    }
    // The next event of `note` not yet applied, or kNone; the one after
    // event `index` of the same note, or kNone.
    std::uint8_t nextOf(int note) const { return nextOf_[static_cast<std::size_t>(note & 0x7F)]; }
    std::uint8_t nextAfter(std::size_t index) const { return nextSame_[index]; }
    // Note-ons not yet applied: all of them, and those before event `index`.
    int noteOnsLeft() const { return noteOnsLeft_; }
    int noteOnsBefore(std::size_t index) const { return noteOnsBefore_[index] - noteOnsBefore_[applied_]; }

  private:
    std::array<NoteEvent, kMaxNotes> notes_{};
    std::size_t noteCount_ = 0;
    std::array<int, kMaxNotes + 2> cuts_{};
    int count_ = 0;
    std::array<std::uint8_t, kTickSize + 1> cutAt_{};
    std::array<std::uint8_t, 128> nextOf_{};
    std::array<std::uint8_t, kMaxNotes> nextSame_{};
    std::array<std::uint8_t, kMaxNotes + 1> noteOnsBefore_{}; // among events 0 .. i-1
    std::size_t applied_ = 0;
    int noteOnsLeft_ = 0;
};

} // namespace oq
