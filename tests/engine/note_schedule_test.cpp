// The note events of a render call: boundaries at distinct offsets, each
// note's next event as events are applied, the note-ons still to come, and
// a new plan that forgets the last one.
#include "runtime/note_schedule.h"

#include <vector>

#include <gtest/gtest.h>

namespace {

oq::NoteEvent on(int offset, int note) {
    return {offset, true, static_cast<std::uint8_t>(note), 100, 0};
}
oq::NoteEvent off(int offset, int note) {
    return {offset, false, static_cast<std::uint8_t>(note), 0, 0};
}

TEST(NoteSchedule, BoundariesAndNextEventsFollowTheAppliedEvents) {
    oq::NoteSchedule s;
    // Two events share offset 9; one lies on the first sample.
    const std::vector<oq::NoteEvent> notes = {on(4, 60), on(9, 62), off(9, 60), on(20, 60), off(27, 62)};
    s.plan(4, 32, notes);
    std::vector<int> cuts;
    for (int c = 0; c < s.boundaries(); ++c) cuts.push_back(s.boundary(c));
    EXPECT_EQ(cuts, (std::vector<int>{4, 9, 20, 27, 32}));
    EXPECT_EQ(s.boundaryAt(20), 2);
    EXPECT_EQ(s.end(), 32);

    EXPECT_EQ(s.nextOf(60), 0);
    EXPECT_EQ(s.nextAfter(0), 2);
    EXPECT_EQ(s.nextAfter(2), 3);
    EXPECT_EQ(s.nextAfter(3), oq::NoteSchedule::kNone);
    EXPECT_EQ(s.nextOf(61), oq::NoteSchedule::kNone);
    EXPECT_EQ(s.noteOnsLeft(), 3);
    EXPECT_EQ(s.noteOnsBefore(3), 2); // events 0 and 1

    s.applied(0);
    s.applied(1);
    EXPECT_EQ(s.nextOf(60), 2);
    EXPECT_EQ(s.nextOf(62), 4);
    EXPECT_EQ(s.noteOnsLeft(), 1);
    EXPECT_EQ(s.noteOnsBefore(3), 0);
    EXPECT_EQ(s.noteOnsBefore(4), 1);

    // A new plan of other notes: nothing of the last one is left.
    s.plan(0, 16, std::vector<oq::NoteEvent>{off(3, 50)});
    EXPECT_EQ(s.nextOf(60), oq::NoteSchedule::kNone);
    EXPECT_EQ(s.nextOf(62), oq::NoteSchedule::kNone);
    EXPECT_EQ(s.nextOf(50), 0);
    EXPECT_EQ(s.boundaries(), 3);
    EXPECT_EQ(s.noteOnsLeft(), 0);

    // No notes: one stretch.
    s.plan(8, 20, {});
    EXPECT_EQ(s.boundaries(), 2);
    EXPECT_EQ(s.nextOf(50), oq::NoteSchedule::kNone);
}

TEST(NoteSchedule, KeepsAtMostItsLimitOfEvents) {
    std::vector<oq::NoteEvent> notes;
    for (int k = 0; k < 70; ++k) notes.push_back(on(1 + k / 3, 40 + k % 20));
    oq::NoteSchedule s;
    s.plan(0, 32, notes);
    EXPECT_EQ(s.notes().size(), oq::NoteSchedule::kMaxNotes);
    EXPECT_EQ(s.noteOnsLeft(), static_cast<int>(oq::NoteSchedule::kMaxNotes));
}

} // namespace
