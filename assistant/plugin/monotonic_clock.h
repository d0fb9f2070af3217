// The one clock behind "the host has stopped calling us" and "the preview
// fallback may try its device again": 64-bit milliseconds from the steady
// clock. A 32-bit millisecond counter wraps after 49.7 days, and a session
// left running that long would then see the host go silent (or never) at
// the wrap; 64 bits never wrap in practice and the steady clock never jumps
// with the wall clock.
//
// Threads: any. monotonicMilliseconds reads the vDSO clock: no allocation,
// lock or system call, so the audio thread stamps its blocks with it.
#pragma once

#include <cstdint>

namespace oq {

// Where a reader takes "now" from; tests hand in a clock they move by hand.
using MillisecondClock = std::int64_t (*)() noexcept;

std::int64_t monotonicMilliseconds() noexcept;

// How long the host may leave the processor uncalled before previews move to
// the computer's own output (and the page shows them as playing there).
inline constexpr std::int64_t kHostSilenceMs = 200;

// True once `nowMs` is kHostSilenceMs or more after the last audio callback.
constexpr bool hostCallbacksStopped(std::int64_t lastCallbackMs, std::int64_t nowMs) noexcept {
    return nowMs - lastCallbackMs >= kHostSilenceMs;
}

} // namespace oq
