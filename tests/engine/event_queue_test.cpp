#include "runtime/event_queue.h"

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "support/alloc_guard.h"

namespace {

oq::Event midiAt(std::int64_t time, int note) {
    oq::Event e;
    e.time = time;
    e.kind = oq::EventKind::Midi;
    e.midi[0] = 0x90;
    e.midi[1] = static_cast<std::uint8_t>(note);
    e.midi[2] = 100;
    return e;
}

oq::Event presetAt(std::int64_t time, int preset) {
    oq::Event e;
    e.time = time;
    e.kind = oq::EventKind::Preset;
    e.index = preset;
    return e;
}

// Every pending event in order after sorting, as (time, kind, index or note).
struct Seen {
    std::int64_t time;
    oq::EventKind kind;
    int what;
    double value;
};

std::vector<Seen> drainSorted(oq::EventQueue& q) {
    std::vector<Seen> out;
    {
        oqtest::RealtimeScope guard("event queue sort");
        q.sort();
    }
    for (std::size_t i = 0; i < q.rawSize(); ++i) {
        const oq::Event& e = q.at(i);
        if (e.time == oq::Event::kApplied) continue;
        out.push_back({e.time, e.kind, e.kind == oq::EventKind::Midi ? e.midi[1] : e.index, e.a});
    }
    return out;
}

TEST(EventQueue, SortsByTimeAndKeepsQueueOrderOfEqualTimes) {
    auto q = std::make_unique<oq::EventQueue>();
    {
        oqtest::RealtimeScope guard("event queue push");
        // A host's pattern: all MIDI, then all parameter changes, then a
        // transport state; two events share time 40.
        q->push(midiAt(40, 1));
        q->push(midiAt(70, 2));
        q->pushParam(5, 3, 0.5);
        q->pushParam(40, 4, 0.25);
        q->push(presetAt(0, 1));
    }
    const auto seen = drainSorted(*q);
    ASSERT_EQ(seen.size(), 5u);
    const std::int64_t times[] = {0, 5, 40, 40, 70};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(seen[static_cast<std::size_t>(i)].time, times[i]) << i;
    EXPECT_EQ(seen[2].kind, oq::EventKind::Midi); // queued before the parameter at 40
    EXPECT_EQ(seen[3].kind, oq::EventKind::Param);
}

TEST(EventQueue, LargeInterleavedBurstsSortStably) {
    auto q = std::make_unique<oq::EventQueue>();
    // 4096 MIDI events in time order, then 4096 parameter changes in time
    // order over the same span: two sorted runs, merged in one pass.
    oqtest::RealtimeScope guard("event queue burst");
    for (int i = 0; i < 4096; ++i) ASSERT_TRUE(q->push(midiAt(i, i % 128)));
    for (int i = 0; i < 4096; ++i) ASSERT_TRUE(q->pushParam(i * 32, i % 64, i)); // distinct ticks
    EXPECT_TRUE(q->full());
    q->sort();
    std::int64_t last = -1;
    int midiSeen = 0;
    for (std::size_t i = 0; i < q->rawSize(); ++i) {
        const oq::Event& e = q->at(i);
        ASSERT_GE(e.time, last);
        if (e.time == last && e.kind == oq::EventKind::Midi) {
            ADD_FAILURE() << "a MIDI event follows a parameter event of equal time at " << i;
        }
        if (e.kind == oq::EventKind::Midi) ++midiSeen;
        last = e.time;
    }
    EXPECT_EQ(midiSeen, 4096);
}

TEST(EventQueue, ReverseOrderStillSortsWithoutAllocating) {
    auto q = std::make_unique<oq::EventQueue>();
    oqtest::RealtimeScope guard("event queue reverse");
    for (int i = 0; i < 1000; ++i) q->push(midiAt(1000 - i, i % 128));
    q->sort();
    for (std::size_t i = 1; i < q->rawSize(); ++i) ASSERT_LE(q->at(i - 1).time, q->at(i).time);
}

TEST(EventQueue, FullQueueDropsNewEventsButMergesParameterValues) {
    auto q = std::make_unique<oq::EventQueue>();
    oqtest::RealtimeScope guard("event queue full");
    ASSERT_TRUE(q->pushParam(10, 7, 0.1));
    for (std::size_t i = 1; i < oq::EventQueue::kCapacity; ++i) ASSERT_TRUE(q->push(midiAt(50, 1)));
    ASSERT_TRUE(q->full());
    EXPECT_FALSE(q->push(midiAt(60, 2)));
    EXPECT_FALSE(q->pushParam(10, 8, 0.3)); // another parameter: no room
    EXPECT_FALSE(q->pushParam(40, 7, 0.3)); // same parameter, later tick: no room
    EXPECT_TRUE(q->pushParam(20, 7, 0.9));  // same parameter, same tick start (32)
    EXPECT_EQ(q->size(), oq::EventQueue::kCapacity);
    q->sort();
    const oq::Event* e = q->peekTimed();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->index, 7);
    EXPECT_EQ(e->a, 0.9); // the newest value survives
}

TEST(EventQueue, MergingKeepsThePresetOrder) {
    auto q = std::make_unique<oq::EventQueue>();
    {
        oqtest::RealtimeScope guard("event queue merge");
        q->pushParam(3, 2, 0.1);
        q->pushParam(4, 2, 0.2); // merged in place: same tick, no preset between
        q->push(presetAt(5, 1));
        q->pushParam(6, 2, 0.3); // a preset in between: must apply after it
        q->pushParam(6, 5, 0.4);
        q->pushParam(33, 5, 0.5); // next tick start: a separate event
        EXPECT_EQ(q->size(), 4u);
    }
    const auto seen = drainSorted(*q);
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].kind, oq::EventKind::Preset);
    EXPECT_EQ(seen[1].what, 2);
    EXPECT_EQ(seen[1].value, 0.3);
    EXPECT_EQ(seen[2].what, 5);
    EXPECT_EQ(seen[2].value, 0.4);
    EXPECT_EQ(seen[3].value, 0.5);
}

TEST(EventQueue, CursorsSplitMidiFromTimedEventsAndRemoveApplied) {
    auto q = std::make_unique<oq::EventQueue>();
    q->push(midiAt(10, 1));
    q->pushParam(2, 0, 1.0);
    q->push(midiAt(90, 2));
    q->pushParam(70, 1, 2.0);
    oqtest::RealtimeScope guard("event queue cursors");
    q->sort();
    ASSERT_NE(q->peekMidi(), nullptr);
    EXPECT_EQ(q->peekMidi()->time, 10);
    q->takeMidi();
    EXPECT_EQ(q->peekMidi()->time, 90);
    ASSERT_NE(q->peekTimed(), nullptr);
    EXPECT_EQ(q->peekTimed()->time, 2);
    q->takeTimed();
    EXPECT_EQ(q->peekTimed()->time, 70);
    q->removeApplied();
    EXPECT_EQ(q->size(), 2u);
    EXPECT_EQ(q->at(0).time, 70);
    EXPECT_EQ(q->at(1).time, 90);
    // A value pending from the last block still merges with a new one.
    EXPECT_TRUE(q->pushParam(80, 1, 3.0));
    EXPECT_EQ(q->size(), 2u);
}

} // namespace
