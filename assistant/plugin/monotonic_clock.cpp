/*
 * Reads the steady clock's time since its epoch, truncated to whole milliseconds.
 */
#include "monotonic_clock.h"

#include <chrono>

namespace oq {

std::int64_t monotonicMilliseconds() noexcept {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

} // namespace oq
