// The real-time guard must see what it is there to catch, and nothing else.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "support/alloc_guard.h"

namespace {

using oqtest::RealtimeScope;

TEST(RealtimeGuard, CountsAllocationsFreesAndLocksInsideTheScopeOnly) {
    // The bodies are plain function pointers, so their lambdas cannot capture; that is why the
    // objects they share are static.
    struct Case {
        const char* name;
        void (*body)();
        std::size_t allocs, frees, locks;
    };
    static std::mutex mutex;
    static std::shared_mutex shared;
    // Carries the allocation from the "new" case to the "delete" case, so those two must stay in
    // this order.
    static int* kept = nullptr;
    const Case cases[] = {
        {"arithmetic",
         [] {
             volatile int x = 2;
             x = x * 3;
         },
         0, 0, 0},
        {"new", [] { kept = new int(3); }, 1, 0, 0},
        {"delete",
         [] {
             delete kept;
             kept = nullptr;
         },
         0, 1, 0},
        {"vector growth",
         [] {
             std::vector<int> v;
             v.push_back(1);
         },
         1, 1, 0},
        {"mutex", [] { std::lock_guard<std::mutex> lock(mutex); }, 0, 0, 1},
        {"try_lock",
         [] {
             // A successful try_lock counts both as a lock and as a try-lock; the unlock adds
             // nothing.
             if (mutex.try_lock()) mutex.unlock();
         },
         0, 0, 1},
        {"shared lock", [] { std::shared_lock<std::shared_mutex> lock(shared); }, 0, 0, 1},
        {"exclusive rwlock", [] { std::unique_lock<std::shared_mutex> lock(shared); }, 0, 0, 1},
    };
    for (const Case& c : cases) {
        auto outside = std::make_unique<int>(1); // allocations outside a scope are not counted
        RealtimeScope scope(c.name);
        c.body();
        // The counts are copied out before the expectations run, as those build strings of their
        // own.
        const auto v = scope.release();
        EXPECT_EQ(v.allocations, c.allocs) << c.name;
        EXPECT_EQ(v.deallocations, c.frees) << c.name;
        EXPECT_EQ(v.locks, c.locks) << c.name;
        EXPECT_EQ(v.tryLocks, std::string(c.name) == "try_lock" ? 1u : 0u) << c.name;
    }
}

TEST(RealtimeGuard, ScopeEndingWithAViolationFailsTheTest) {
    // The scope reports from its destructor, so it has to end inside this block for the macro to
    // catch the failure. The volatile pointer keeps the compiler from removing the new/delete
    // pair, which it may otherwise do.
    EXPECT_NONFATAL_FAILURE(
        {
            oqtest::RealtimeScope scope("guarded block");
            static int* volatile sink = nullptr;
            sink = new int(4);
            delete sink;
        },
        "guarded block allocated 1 time(s), freed 1 time(s)");
}

} // namespace
