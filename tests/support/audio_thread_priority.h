// The priority a DAW gives its audio thread, for the harnesses that stand in
// for one. At a normal priority their block thread competes with everything
// else on a loaded machine (Chromium raises its own processes above it), and
// a starved thread leaves the processor uncalled for long enough that the
// plug-in rightly takes the host's audio to have stopped: a fault of the
// stand-in, not of the plug-in. SCHED_FIFO at the lowest real-time level is
// above every normal thread; the thread sleeps between blocks, and the
// kernel's real-time throttling bounds it if it ever spins.
#pragma once

#include <pthread.h>
#include <sched.h>

#include <iostream>

namespace oqtest {

// Raises the calling thread. Where the system does not allow it (no
// CAP_SYS_NICE and no RLIMIT_RTPRIO) the thread is left as it was and stderr
// says so, for whoever reads a failed run's output.
inline void raiseToAudioPriority() {
    sched_param param{};
    param.sched_priority = sched_get_priority_min(SCHED_FIFO);
    if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) != 0)
        std::cerr << "harness: the audio thread runs at normal priority; a loaded machine may starve it\n";
}

} // namespace oqtest
