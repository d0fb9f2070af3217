#include "support/alloc_guard.h"

#include <pthread.h>

#include <cstdlib>
#include <new>

#include <gtest/gtest.h>

namespace {

// Plain thread-locals of trivial type: touching them never allocates.
thread_local int tDepth = 0;
thread_local std::size_t tAllocs = 0;
thread_local std::size_t tFrees = 0;
thread_local std::size_t tLocks = 0;

void* allocate(std::size_t size, std::size_t align) {
    if (tDepth > 0) ++tAllocs;
    if (size == 0) size = 1;
    void* p = nullptr;
    if (align <= alignof(std::max_align_t)) {
        p = std::malloc(size);
    } else if (posix_memalign(&p, align, size) != 0) {
        p = nullptr;
    }
    return p;
}

void release(void* p) {
    if (p == nullptr) return;
    if (tDepth > 0) ++tFrees;
    std::free(p);
}

} // namespace

// glibc also exports each lock function under an internal name (only as a
// non-default symbol version); forwarding to it avoids dlsym, which may itself
// lock or allocate.
extern "C" int oqRealMutexLock(pthread_mutex_t*);
extern "C" int oqRealMutexTrylock(pthread_mutex_t*);
extern "C" int oqRealRwlockRdlock(pthread_rwlock_t*);
extern "C" int oqRealRwlockWrlock(pthread_rwlock_t*);
__asm__(".symver oqRealMutexLock, __pthread_mutex_lock@GLIBC_2.2.5");
__asm__(".symver oqRealMutexTrylock, __pthread_mutex_trylock@GLIBC_2.2.5");
__asm__(".symver oqRealRwlockRdlock, __pthread_rwlock_rdlock@GLIBC_2.2.5");
__asm__(".symver oqRealRwlockWrlock, __pthread_rwlock_wrlock@GLIBC_2.2.5");

void* operator new(std::size_t n) {
    void* p = allocate(n, alignof(std::max_align_t));
    if (p == nullptr) throw std::bad_alloc();
    return p;
}
void* operator new[](std::size_t n) { return operator new(n); }
void* operator new(std::size_t n, std::align_val_t a) {
    void* p = allocate(n, static_cast<std::size_t>(a));
    if (p == nullptr) throw std::bad_alloc();
    return p;
}
void* operator new[](std::size_t n, std::align_val_t a) { return operator new(n, a); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return allocate(n, alignof(std::max_align_t)); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return allocate(n, alignof(std::max_align_t)); }
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    return allocate(n, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    return allocate(n, static_cast<std::size_t>(a));
}
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }

extern "C" {

int pthread_mutex_lock(pthread_mutex_t* m) {
    if (tDepth > 0) ++tLocks;
    return oqRealMutexLock(m);
}

int pthread_mutex_trylock(pthread_mutex_t* m) {
    if (tDepth > 0) ++tLocks;
    return oqRealMutexTrylock(m);
}

int pthread_rwlock_rdlock(pthread_rwlock_t* l) {
    if (tDepth > 0) ++tLocks;
    return oqRealRwlockRdlock(l);
}

int pthread_rwlock_wrlock(pthread_rwlock_t* l) {
    if (tDepth > 0) ++tLocks;
    return oqRealRwlockWrlock(l);
}

} // extern "C"

namespace oqtest {

RealtimeScope::RealtimeScope(const char* what) : what_(what) {
    if (tDepth++ == 0) {
        tAllocs = 0;
        tFrees = 0;
        tLocks = 0;
    }
}

RealtimeViolations RealtimeScope::release() {
    RealtimeViolations v = currentViolations();
    if (active_) {
        active_ = false;
        --tDepth;
    }
    return v;
}

RealtimeScope::~RealtimeScope() {
    if (!active_) return;
    const RealtimeViolations v = release();
    if (v.any()) {
        ADD_FAILURE() << what_ << " allocated " << v.allocations << " time(s), freed " << v.deallocations
                      << " time(s) and took " << v.locks << " lock(s)";
    }
}

RealtimeViolations currentViolations() { return {tAllocs, tFrees, tLocks}; }

} // namespace oqtest
