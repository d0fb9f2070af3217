// The engine's queue of timed audio-thread changes: parameter values, preset
// loads, MIDI messages and transport states, each due at an engine sample.
//
// Contract (audio thread only, after construction):
// - At most kCapacity (8192) events are pending; a change that finds the
//   queue full is dropped (push answers false).
// - A parameter event that meets a pending parameter event of the same index
//   due at the same tick start is merged into it, keeping the newer value, so
//   a burst of automation never crowds out the latest value. The merge keeps
//   the order of application exact: when a preset event was queued in between,
//   the older event is dropped and the newer one queued behind the preset
//   (only a full queue with no applied entries to reclaim merges it in place).
// - sort() orders the pending events by time, keeping queue order among equal
//   times. It is a natural merge sort into a buffer reserved at construction:
//   linear when the events arrive as a few sorted runs (a host's MIDI, then
//   its parameter changes), n log n at worst, never quadratic.
// - After sort(), two cursors walk the sorted events: one over MIDI events,
//   one over the others (parameter, preset, transport), which apply at tick
//   starts. Taking an event marks it applied; removeApplied() drops applied
//   events and keeps the rest in order.
// Nothing here allocates after construction.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace oq {

enum class EventKind : std::uint8_t { Param = 0, Preset = 1, Midi = 2, Transport = 3 };

struct Event {
    static constexpr std::int64_t kApplied = std::numeric_limits<std::int64_t>::max();

    std::int64_t time = 0; // engine sample at which it is due
    EventKind kind = EventKind::Param;
    std::uint8_t midi[3] = {0, 0, 0}; // Midi: the message, missing bytes 0
    int index = 0;                    // Param: parameter index; Preset: preset index
    int flag = 0;                     // Transport: playing
    double a = 0.0;                   // Param: value; Transport: bpm
    double b = 0.0;                   // Transport: ppq
};

class EventQueue {
  public:
    static constexpr std::size_t kCapacity = 8192;
    static constexpr int kParamSlots = 64;

    // Reserves all storage (not on the audio thread).
    EventQueue();

    // The first tick start at or after `time`: when a non-MIDI event applies.
    static std::int64_t dueTick(std::int64_t time) { return (time + 31) / 32 * 32; }

    std::size_t size() const { return count_ - dead_; }
    bool full() const { return size() >= kCapacity; }

    // Queues a parameter change (index 0..63), merging as described above.
    // False when it was dropped because the queue is full.
    bool pushParam(std::int64_t time, int index, double value);
    // Queues any other event. False when dropped.
    bool push(const Event& event);

    // Orders the queue and rewinds both cursors.
    void sort();

    // The next pending MIDI event in sorted order, or null.
    const Event* peekMidi();
    // The next pending parameter, preset or transport event, or null.
    const Event* peekTimed();
    // The pending MIDI events from the next one on, in sorted order, without
    // taking them: start with pos = 0 and pass it back; null at the end.
    const Event* scanMidi(std::size_t& pos) const;
    // Marks the event returned by the matching peek applied.
    void takeMidi();
    void takeTimed();

    // Drops applied events, keeping the rest in order.
    void removeApplied();

    // Read access for tests: the pending event at position i in queue order.
    const Event& at(std::size_t i) const { return events_[i]; }
    std::size_t rawSize() const { return count_; }

  private:
    bool append(const Event& event);
    void compact();
    void rebuildParamIndex();
    std::size_t runEnd(std::size_t from, std::size_t end) const;

    std::vector<Event> events_;  // kCapacity entries, count_ used
    std::vector<Event> scratch_; // merge buffer, kCapacity entries
    std::size_t count_ = 0;      // used entries, applied/merged ones included
    std::size_t dead_ = 0;       // entries marked applied or merged away
    std::size_t midiCursor_ = 0;
    std::size_t timedCursor_ = 0;
    // Per parameter index: position of its newest pending event (or -1) and
    // the preset counter when it was queued.
    long lastParam_[kParamSlots];
    std::uint64_t lastParamPresets_[kParamSlots];
    std::uint64_t presets_ = 0; // preset events queued so far
};

} // namespace oq
