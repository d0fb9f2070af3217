// A full disk for one scope: the kernel refuses every write that would take
// any file of this process past `bytes` (RLIMIT_FSIZE), the way a full disk
// takes part of a write and refuses the rest. The signal such a write raises
// is ignored meanwhile, so the write fails with an error instead of ending
// the process. Everything is put back at the end of the scope.
#pragma once

#include <sys/resource.h>

#include <csignal>

namespace oqtest {

class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        previous_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = saved_;
        limited.rlim_cur = bytes;
        applied_ = setrlimit(RLIMIT_FSIZE, &limited) == 0;
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previous_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

    bool applied() const { return applied_; }

  private:
    rlimit saved_{};
    void (*previous_)(int) = nullptr;
    bool applied_ = false;
};

} // namespace oqtest
