// The floating-point mode the engine renders in. Hosts leave the processor's
// flush-to-zero and denormals-are-zero flags in whatever state they like;
// the engine sets both for the length of each audio call and puts the
// caller's mode back afterwards, so a package renders the same bits under
// every host (and never pays for subnormal arithmetic). Reading and writing
// the control register is a plain instruction: no system call.
#pragma once

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#define OQ_HAS_MXCSR 1
#endif

namespace oq {

class ScopedRenderFpMode {
  public:
#ifdef OQ_HAS_MXCSR
    static constexpr unsigned kFlushToZero = 0x8000u;
    static constexpr unsigned kDenormalsAreZero = 0x0040u;
    ScopedRenderFpMode() : saved_(_mm_getcsr()) {
        _mm_setcsr(saved_ | kFlushToZero | kDenormalsAreZero);
    }
    ~ScopedRenderFpMode() {
        _mm_setcsr(saved_);
    }
#else
    ScopedRenderFpMode() = default;
#endif
    ScopedRenderFpMode(const ScopedRenderFpMode&) = delete;
    ScopedRenderFpMode& operator=(const ScopedRenderFpMode&) = delete;

  private:
#ifdef OQ_HAS_MXCSR
    unsigned saved_;
#endif
};

} // namespace oq
