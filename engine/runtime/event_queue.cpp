/*
 * Keeps pending and finished events in one array: taking or replacing an event overwrites its time
 * with kApplied and counts it in dead_, and compact() reclaims the room later. Pushes go to the
 * tail, sort() orders the array, and the peek and take calls then walk it. lastParam_ holds array
 * positions, so steps that move events end by rebuilding it. An event pushed after sort() stays at
 * the tail, whatever its time, until the next sort().
 */
#include "runtime/event_queue.h"

#include <utility>

namespace oq {

EventQueue::EventQueue() : events_(kCapacity), scratch_(kCapacity) {
    for (int i = 0; i < kParamSlots; ++i) {
        lastParam_[i] = -1;
        lastParamPresets_[i] = 0;
    }
}

bool EventQueue::append(const Event& event) {
    if (count_ == kCapacity) {
        if (dead_ == 0) return false;
        // Shifts the pending events down and rewinds both cursors, so array positions read before
        // this call no longer hold.
        compact();
    }
    events_[count_++] = event;
    return true;
}

bool EventQueue::push(const Event& event) {
    if (full()) return false;
    if (!append(event)) return false;
    if (event.kind == EventKind::Preset) ++presets_;
    return true;
}

bool EventQueue::pushParam(std::int64_t time, int index, double value) {
    Event e;
    e.time = time;
    e.kind = EventKind::Param;
    e.index = index;
    e.a = value;
    if (index >= 0 && index < kParamSlots && lastParam_[index] >= 0) {
        // takeTimed() leaves lastParam_ alone, so this entry may already be applied; the tests
        // below rule that out. Times 33 and 60 are both due at 64, so they can merge.
        Event& prior = events_[static_cast<std::size_t>(lastParam_[index])];
        if (prior.time != Event::kApplied && prior.kind == EventKind::Param && prior.index == index &&
            dueTick(prior.time) == dueTick(time)) {
            // Same parameter, same tick start: only the newer value can matter.
            if (lastParamPresets_[index] == presets_ || full()) {
                prior.a = value;
                return true;
            }
            // A preset was queued in between: the newer value must apply
            // after it, so it moves behind the preset.
            prior.time = Event::kApplied;
            ++dead_;
        }
    }
    // Retiring the older value above lowered size(), so its replacement is not refused here.
    if (full()) return false;
    if (!append(e)) return false;
    if (index >= 0 && index < kParamSlots) {
        // Read after append(), which may have compacted the array and changed count_.
        lastParam_[index] = static_cast<long>(count_ - 1);
        lastParamPresets_[index] = presets_;
    }
    return true;
}

std::size_t EventQueue::runEnd(std::size_t from, std::size_t end) const {
    std::size_t i = from + 1;
    while (i < end && events_[i - 1].time <= events_[i].time) ++i;
    return i;
}

// Each pass merges neighbouring runs in pairs until one run spans the array: times 0 64 32 96 hold
// the runs 0 64 and 32 96, and one pass gives 0 32 64 96. Applied entries carry the largest time,
// so they gather at the end.
void EventQueue::sort() {
    midiCursor_ = 0;
    timedCursor_ = 0;
    if (count_ < 2) return;
    for (;;) {
        std::size_t first = runEnd(0, count_);
        if (first == count_) break; // one run: sorted
        std::size_t out = 0;
        std::size_t i = 0;
        while (i < count_) {
            const std::size_t mid = (i == 0) ? first : runEnd(i, count_);
            if (mid == count_) {
                // A last run without a partner must still be copied, because the swap below
                // replaces the whole array.
                for (std::size_t k = i; k < count_; ++k) scratch_[out++] = events_[k];
                break;
            }
            const std::size_t end = runEnd(mid, count_);
            std::size_t a = i;
            std::size_t b = mid;
            // Stable: on equal times the left run (queued earlier) goes first.
            while (a < mid && b < end) {
                if (events_[b].time < events_[a].time) {
                    scratch_[out++] = events_[b++];
                } else {
                    scratch_[out++] = events_[a++];
                }
            }
            while (a < mid) scratch_[out++] = events_[a++];
            while (b < end) scratch_[out++] = events_[b++];
            i = end;
        }
        events_.swap(scratch_);
    }
    rebuildParamIndex();
}

const Event* EventQueue::peekMidi() {
    while (midiCursor_ < count_) {
        const Event& e = events_[midiCursor_];
        if (e.time != Event::kApplied && e.kind == EventKind::Midi) return &e;
        ++midiCursor_;
    }
    return nullptr;
}

const Event* EventQueue::peekTimed() {
    while (timedCursor_ < count_) {
        const Event& e = events_[timedCursor_];
        if (e.time != Event::kApplied && e.kind != EventKind::Midi) return &e;
        ++timedCursor_;
    }
    return nullptr;
}

const Event* EventQueue::scanMidi(std::size_t& pos) const {
    for (std::size_t i = pos > midiCursor_ ? pos : midiCursor_; i < count_; ++i) {
        const Event& e = events_[i];
        if (e.time != Event::kApplied && e.kind == EventKind::Midi) {
            pos = i + 1;
            return &e;
        }
    }
    pos = count_;
    return nullptr;
}

void EventQueue::takeMidi() {
    if (peekMidi() == nullptr) return;
    events_[midiCursor_++].time = Event::kApplied;
    ++dead_;
}

void EventQueue::takeTimed() {
    if (peekTimed() == nullptr) return;
    events_[timedCursor_++].time = Event::kApplied;
    ++dead_;
}

void EventQueue::compact() {
    std::size_t out = 0;
    for (std::size_t i = 0; i < count_; ++i) {
        if (events_[i].time == Event::kApplied) continue;
        if (out != i) events_[out] = events_[i];
        ++out;
    }
    count_ = out;
    dead_ = 0;
    // The taken events are gone, so scanning from 0 cannot return one twice.
    midiCursor_ = 0;
    timedCursor_ = 0;
    rebuildParamIndex();
}

void EventQueue::removeApplied() {
    compact();
}

void EventQueue::rebuildParamIndex() {
    // A pending preset that follows a parameter's event in queue order must
    // make a later value of that parameter queue behind it: mark such
    // parameters as "a preset came in between".
    for (int i = 0; i < kParamSlots; ++i) lastParam_[i] = -1;
    bool presetAfter = false;
    for (std::size_t i = count_; i-- > 0;) {
        const Event& e = events_[i];
        if (e.time == Event::kApplied) continue;
        if (e.kind == EventKind::Preset) presetAfter = true;
        if (e.kind != EventKind::Param || e.index < 0 || e.index >= kParamSlots) continue;
        if (lastParam_[e.index] >= 0) continue;
        lastParam_[e.index] = static_cast<long>(i);
        // pushParam() only tests this for equality with presets_. With presets_ at 5, a parameter
        // that has a pending preset behind it gets 4. That preset was counted when pushed, so the
        // subtraction cannot wrap.
        lastParamPresets_[e.index] = presetAfter ? presets_ - 1 : presets_;
    }
}

} // namespace oq
