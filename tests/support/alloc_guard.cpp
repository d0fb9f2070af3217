/*
 * Counts heap use and pthread lock calls on a thread while a RealtimeScope is open there, by
 * replacing global operator new/delete and defining the lock functions in front of the real ones.
 * The new forms go through allocate and the delete forms through release; the lock functions
 * count, then forward to the definition nextLock finds. Depth counters decide whether a call is
 * recorded. All counters are thread-local, so work handed to another thread is not charged to the
 * scope that started it.
 */
#include "support/alloc_guard.h"

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>

#include <cstdlib>
#include <new>

#include <gtest/gtest.h>

namespace {

// Plain thread-locals of trivial type: touching them never allocates.
thread_local int tDepth = 0;
thread_local std::size_t tAllocs = 0;
thread_local std::size_t tFrees = 0;
thread_local std::size_t tLocks = 0;
thread_local std::size_t tTryLocks = 0;
thread_local int tLargestDepth = 0;
thread_local std::size_t tLargest = 0;

void* allocate(std::size_t size, std::size_t align) {
    if (tDepth > 0) ++tAllocs;
    if (tLargestDepth > 0 && size > tLargest) tLargest = size;
    // malloc(0) may return null, which the throwing forms would report as bad_alloc, so an empty
    // request takes one byte. It is counted above, but can't raise the recorded maximum.
    if (size == 0) size = 1;
    void* p = nullptr;
    // posix_memalign serves alignments above malloc's guarantee, and its memory also goes back
    // through free, which lets one release serve the aligned and the plain deletes.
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

namespace {

// The next definition of a lock function (the C library's, or a sanitizer's
// interceptor), found on first use. dlsym takes the loader's own locks, not
// these functions, and allocates with malloc, which the guard does not count.
template <typename Fn> Fn nextLock(std::atomic<Fn>& slot, const char* name) {
    // Two threads may both find the slot empty on first use; each looks up the same name and
    // stores the result, so no lock is needed. Taking a mutex here would re-enter the wrappers.
    Fn fn = slot.load(std::memory_order_acquire);
    if (fn == nullptr) {
        fn = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
        slot.store(fn, std::memory_order_release);
    }
    return fn;
}

using MutexFn = int (*)(pthread_mutex_t*);
using RwFn = int (*)(pthread_rwlock_t*);
std::atomic<MutexFn> gLock{nullptr};
std::atomic<MutexFn> gTryLock{nullptr};
std::atomic<RwFn> gRdLock{nullptr};
std::atomic<RwFn> gWrLock{nullptr};

} // namespace

void* operator new(std::size_t n) {
    void* p = allocate(n, alignof(std::max_align_t));
    if (p == nullptr) throw std::bad_alloc();
    return p;
}
void* operator new[](std::size_t n) {
    return operator new(n);
}
void* operator new(std::size_t n, std::align_val_t a) {
    void* p = allocate(n, static_cast<std::size_t>(a));
    if (p == nullptr) throw std::bad_alloc();
    return p;
}
void* operator new[](std::size_t n, std::align_val_t a) {
    return operator new(n, a);
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    return allocate(n, alignof(std::max_align_t));
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
    return allocate(n, alignof(std::max_align_t));
}
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    return allocate(n, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    return allocate(n, static_cast<std::size_t>(a));
}
void operator delete(void* p) noexcept {
    release(p);
}
void operator delete[](void* p) noexcept {
    release(p);
}
void operator delete(void* p, std::size_t) noexcept {
    release(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    release(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
    release(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
    release(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
    release(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
    release(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    release(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    release(p);
}

extern "C" {

int pthread_mutex_lock(pthread_mutex_t* m) {
    if (tDepth > 0) ++tLocks;
    return nextLock(gLock, "pthread_mutex_lock")(m);
}

int pthread_mutex_trylock(pthread_mutex_t* m) {
    if (tDepth > 0) {
        // A try-lock adds to both counters, and does so before the attempt, so a failed one counts
        // too.
        ++tLocks;
        ++tTryLocks;
    }
    return nextLock(gTryLock, "pthread_mutex_trylock")(m);
}

int pthread_rwlock_rdlock(pthread_rwlock_t* l) {
    if (tDepth > 0) ++tLocks;
    return nextLock(gRdLock, "pthread_rwlock_rdlock")(l);
}

int pthread_rwlock_wrlock(pthread_rwlock_t* l) {
    if (tDepth > 0) ++tLocks;
    return nextLock(gWrLock, "pthread_rwlock_wrlock")(l);
}

} // extern "C"

namespace oqtest {

RealtimeScope::RealtimeScope(const char* what) : what_(what) {
    // The counters restart when the outermost scope opens, so a nested scope reports totals since
    // then: 2 allocations before it and 1 inside give 3.
    if (tDepth++ == 0) {
        tAllocs = 0;
        tFrees = 0;
        tLocks = 0;
        tTryLocks = 0;
    }
}

RealtimeViolations RealtimeScope::release() {
    RealtimeViolations v = currentViolations();
    // Clearing active_ keeps a second call, or the destructor after an early release, from
    // lowering tDepth twice.
    if (active_) {
        active_ = false;
        --tDepth;
    }
    return v;
}

RealtimeScope::~RealtimeScope() {
    if (!active_) return;
    // Closes the scope before reporting, so with tDepth back at 0 the message's own allocations go
    // uncounted. Inside an outer scope they still count.
    const RealtimeViolations v = release();
    if (v.any()) {
        ADD_FAILURE() << what_ << " allocated " << v.allocations << " time(s), freed " << v.deallocations
                      << " time(s) and took " << v.locks << " lock(s)";
    }
}

RealtimeViolations currentViolations() {
    return {tAllocs, tFrees, tLocks, tTryLocks};
}

// Saves the enclosing record's maximum and starts from 0, so bytes() covers this record's own
// lifetime. The destructor keeps the larger value: with 4096 outside, an inner 100 restores 4096,
// while an inner 9000 stays.
LargestAllocation::LargestAllocation() : outer_(tLargest) {
    ++tLargestDepth;
    tLargest = 0;
}

LargestAllocation::~LargestAllocation() {
    --tLargestDepth;
    if (outer_ > tLargest) tLargest = outer_;
}

std::size_t LargestAllocation::bytes() const {
    return tLargest;
}

} // namespace oqtest
