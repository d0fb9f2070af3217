// Large API answers parked for the page: an answer too large to travel
// through the bridge is kept here under a random reference, and the page
// fetches it once from its own origin (/__body/<ref>, page_resources.h).
//
// An entry leaves in two ways only: taken (once), or found more than
// kMaxAgeMs old by a later park or take (each sweeps first). Memory is
// bounded: one body holds at most kMaxBodyBytes and the store at most
// kMaxTotalBytes; a body that would pass either is refused, not parked, so
// a page that never fetches what it asked for cannot make the DAW grow. One
// store per process, shared by every assistant instance, made on first use
// and kept until the bundle unloads.
//
// Threads: any; one lock, held for the map work only.
#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>

namespace oq {

class ParkedBodies {
  public:
    static constexpr std::int64_t kMaxAgeMs = 60000;
    static constexpr std::size_t kMaxBodyBytes = std::size_t{32} << 20;
    static constexpr std::size_t kMaxTotalBytes = std::size_t{64} << 20;
    // Wall-clock milliseconds.
    using Clock = std::function<std::int64_t()>;

    explicit ParkedBodies(Clock clock = {});

    static ParkedBodies& shared();

    // Parks `body` and answers its reference (32 lower-case hex digits from
    // the kernel's random source); nothing, and nothing parked, when the
    // body's UTF-8 bytes pass kMaxBodyBytes or, after the sweep, the store's
    // would pass kMaxTotalBytes.
    std::optional<juce::String> park(juce::String body);
    // The body parked under `reference`, removed from the store; nothing
    // when unknown (never parked, already taken or swept).
    std::optional<juce::String> take(const juce::String& reference);
    int size() const;
    // UTF-8 bytes of the bodies parked now.
    std::size_t totalBytes() const;

  private:
    struct Entry {
        juce::String body;
        std::size_t bytes = 0;
        std::int64_t parkedAt = 0;
    };
    void sweepLocked(std::int64_t now);

    Clock clock_;
    mutable std::mutex mutex_;
    std::map<juce::String, Entry> bodies_;
    std::size_t totalBytes_ = 0;
};

} // namespace oq
