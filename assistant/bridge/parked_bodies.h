// Large API answers parked for the page: an answer too large to travel
// through the bridge is kept here under a random reference, and the page
// fetches it once from its own origin (/__body/<ref>, page_resources.h).
//
// An entry leaves in two ways only: taken (once), or found more than
// kMaxAgeMs old by a later park. One store per process, shared by every
// assistant instance, made on first use and kept until the bundle unloads.
//
// Threads: any; one lock, held for the map work only.
#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>

namespace oq {

class ParkedBodies {
  public:
    static constexpr std::int64_t kMaxAgeMs = 60000;
    // Wall-clock milliseconds.
    using Clock = std::function<std::int64_t()>;

    explicit ParkedBodies(Clock clock = {});

    static ParkedBodies& shared();

    // Parks `body` and answers its reference (32 lower-case hex digits from
    // the kernel's random source); first drops every entry parked more than
    // kMaxAgeMs ago.
    juce::String park(juce::String body);
    // The body parked under `reference`, removed from the store; nothing
    // when unknown (never parked, already taken or swept).
    std::optional<juce::String> take(const juce::String& reference);
    int size() const;

  private:
    struct Entry {
        juce::String body;
        std::int64_t parkedAt = 0;
    };
    Clock clock_;
    mutable std::mutex mutex_;
    std::map<juce::String, Entry> bodies_;
};

} // namespace oq
