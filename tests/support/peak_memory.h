// The process's peak resident memory over a stretch of a test, from the
// kernel's own count: the peak is reset when the stretch starts (writing 5
// to /proc/self/clear_refs) and read back (VmHWM) at its end. Everything the
// process holds counts, whichever thread or library allocated it.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>

namespace oqtest {

class PeakMemory {
  public:
    // Resets the peak to what the process holds now.
    PeakMemory() {
        std::ofstream("/proc/self/clear_refs") << "5";
        base_ = statusKiB("VmRSS:");
    }

    // False when this system keeps no such count (the test must then skip).
    bool available() const { return base_ > 0 && statusKiB("VmHWM:") > 0; }

    // How far the peak since the start rose above what was held then.
    std::int64_t peakAboveStartMiB() const { return (statusKiB("VmHWM:") - base_) / 1024; }

  private:
    static std::int64_t statusKiB(const std::string& key) {
        std::ifstream status("/proc/self/status");
        std::string word;
        while (status >> word) {
            if (word == key) {
                std::int64_t value = 0;
                status >> value;
                return value;
            }
        }
        return 0;
    }

    std::int64_t base_ = 0;
};

} // namespace oqtest
