// Waits on a condition another thread makes true: polls it every 10 ms for
// up to 20 s, a guard against a hang rather than a timing check.
#pragma once

#include <chrono>
#include <thread>

namespace oqtest {

template <typename F> bool eventually(F condition) {
    for (int i = 0; i < 2000; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

} // namespace oqtest
